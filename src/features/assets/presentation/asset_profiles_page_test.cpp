/*
 * Runs the asset profiles page against a real database and checks both what it shows and what a
 * save leaves in the tables. The fixture stores three assets and one sector assignment, opens the
 * page and waits for its rows; its helpers then find the open dialog or read the stored records
 * afresh. Loading and saving are asynchronous, so each step waits for a visible or stored effect
 * before the next one relies on it. Separate tests cover the row subtitle, the empty state and the
 * demo ledger in both themes.
 */
#include "features/assets/presentation/asset_profiles_page.h"

#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/state_message.h"
#include "kernel/aggregate.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "portfolio/presentation/asset_profile_dialog.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/ledger_page_fixture.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qv {
namespace {

// The sector is unset and leaves no gap between class and country. Without a strike the option
// part is the type and its space, and an asset with no fields at all gives an empty text.
TEST(AssetProfileRows, SubtitleShowsPresentFieldsAndTheOption) {
    AssetRecord call;
    call.assetClass = "Option";
    call.country = "US";
    call.optionType = "call";
    call.strike = Decimal(150);
    EXPECT_EQ(assetProfileSubtitle(call), "Option · US · call 150");
    call.strike.reset();
    EXPECT_EQ(assetProfileSubtitle(call), "Option · US · call ");
    EXPECT_EQ(assetProfileSubtitle(AssetRecord{}), "");
}

// Three assets; NVDA has a sector and an assignment in the sector taxonomy.
class AssetProfilesPageTest : public test::LedgerPageTest {
protected:
    // The order matters: the default taxonomies must exist before the sector and its first
    // category can be read, and both ids are needed for the assignment. The page is opened last,
    // so its first load already finds everything.
    void SetUp() override {
        await(database->run([](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            auto nvda = AssetRecordsCompanion::insert("nvda", "NVDA", "Nvidia", "USD", t0, t0);
            nvda.sector = std::string("Semis");
            nvda.underlyingAssetId = std::string("spy");
            ex.insert(nvda);
            ex.insert(AssetRecordsCompanion::insert("spy", "SPY", "S&P 500 ETF", "USD", t0, t0));
            ex.insert(AssetRecordsCompanion::insert("qqq", "QQQ", "Nasdaq ETF", "USD", t0, t0));
        }));
        TaxonomyRepository repo(*database, *clock);
        await(repo.ensureDefaults());
        // front() needs at least one row, which ensureDefaults() has just provided.
        sector = await(database->run([](db::Executor& ex) {
            return ex.selectRows<TaxonomyRecord>("WHERE kind = 'sector' AND deleted_at IS NULL").front();
        }));
        tech = await(database->run([id = sector.id](db::Executor& ex) {
            return ex.selectRows<TaxonomyCategoryRecord>("WHERE taxonomy_id = ? ORDER BY sort_order", {id}).front();
        }));
        await(database->run([id = sector.id, cat = tech.id](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            auto a = AssetTaxonomyAssignmentRecordsCompanion::insert("as-1", "nvda", id, cat, t0, t0);
            // Stored as "auto" so that the test can tell a rewritten assignment from an untouched
            // one: a save through the dialog makes it "manual".
            a.source = std::string("auto");
            ex.insert(a);
        }));
        // The page invalidates both providers after a save. Fixed values keep the portfolio
        // calculation out of these tests.
        attachContainer({portfolioSummaryProvider.overrideWithValue(PortfolioSummary{}),
                         kernelResultProvider.overrideWithValue(nullptr)});
        page = PageTest::open(host, new AssetProfilesPage([this](const std::string& id) { opened = id; }));
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("assetProfileRow").size() == 3; }));
    }
    AppDialog* dialog() { return test::openDialog(host); }
    QString snackbar() { return test::snackbarText(host); }
    // Reads the database and not the page's copy, so it proves what was saved. The id must exist,
    // as front() is taken unchecked.
    AssetRecord stored(const char* id) {
        return await(database->run([id](db::Executor& ex) {
            return ex.selectRows<AssetRecord>("WHERE id = ?", {std::string(id)}).front();
        }));
    }
    // Removed assignments are marked with deleted_at, so only rows without it count as present.
    std::vector<AssetTaxonomyAssignmentRecord> assignments() {
        return await(database->run([](db::Executor& ex) {
            return ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE asset_id = 'nvda' AND deleted_at IS NULL");
        }));
    }
    // The taxonomy dropdowns share one object name and are told apart by their taxonomyId
    // property. The result is null until the sector's dropdown exists, which lets the waits below
    // poll it; a dialog must be open.
    LabelledDropdown* sectorBox() {
        for (auto* box : dialog()->findChildren<LabelledDropdown*>("assetProfileTaxonomy"))
            if (box->property("taxonomyId").toString().toStdString() == sector.id) return box;
        return nullptr;
    }

    TaxonomyRecord sector;
    TaxonomyCategoryRecord tech;
    AssetProfilesPage* page = nullptr;
    std::string opened;
};

TEST_F(AssetProfilesPageTest, SavingKeepsBlankFieldsAndRewritesAssignments) {
    auto rows = page->findChildren<ListRow*>("assetProfileRow");
    EXPECT_EQ(rows[0]->title(), "NVDA · Nvidia");
    // Emits the row's signal directly, without a mouse event, to check that the id reaches the
    // callback.
    rows[0]->clicked();
    EXPECT_EQ(opened, "nvda");
    rows[0]->findChild<QToolButton*>("assetProfileEdit")->click();
    ASSERT_NE(dialog(), nullptr);
    // The loaded assignment shows; the underlying list never holds the edited asset.
    ASSERT_TRUE(waitUntil([&] { return sectorBox() && sectorBox()->value() == QString::fromStdString(tech.id); }));
    auto* underlying = dialog()->findChild<LabelledDropdown*>("assetProfileUnderlying");
    QStringList offered;
    for (int i = 0; i < underlying->count(); ++i) offered << underlying->textAt(i);
    EXPECT_EQ(offered, (QStringList{"None", "QQQ · Nasdaq ETF", "SPY · S&P 500 ETF"}));
    // The dropdown shows symbol and name but its value is the asset id.
    EXPECT_EQ(underlying->value(), "spy");
    host.save("asset_profile_dialog");
    // Emptying the sector and choosing "None" keep the stored values; the country is new.
    dialog()->findChild<FormTextField*>("assetProfileSector")->input()->clear();
    // The blanks around the text must be gone in the stored country.
    dialog()->findChild<FormTextField*>("assetProfileCountry")->input()->setText("  US ");
    // setCurrentIndex() alone does not emit activated(), which Qt sends only for a user's choice,
    // so the test emits it too.
    underlying->combo()->setCurrentIndex(0);
    underlying->combo()->activated(0);
    dialog()->findChild<QPushButton*>("assetProfileSave")->click();
    // The message appears only once the dialog has reported a successful save, so the reads that
    // follow see the new data.
    ASSERT_TRUE(waitUntil([&] { return snackbar() == "Asset saved"; }));
    const AssetRecord nvda = stored("nvda");
    EXPECT_EQ(nvda.sector, std::optional<std::string>("Semis"));
    EXPECT_EQ(nvda.country, std::optional<std::string>("US"));
    EXPECT_EQ(nvda.underlyingAssetId, std::optional<std::string>("spy"));
    // Untouched, the loaded assignment was written again as a manual one.
    ASSERT_EQ(assignments().size(), 1u);
    EXPECT_EQ(assignments().front().source, "manual");
    EXPECT_EQ(assignments().front().categoryId, tech.id);

    // "Not classified" removes the assignment.
    page->edit(stored("nvda"));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return sectorBox() && sectorBox()->value() == QString::fromStdString(tech.id); }));
    sectorBox()->combo()->setCurrentIndex(0);
    sectorBox()->combo()->activated(0);
    dialog()->findChild<QPushButton*>("assetProfileSave")->click();
    // Waits for the table and not for the message, since "Asset saved" may still be showing from
    // the first save.
    EXPECT_TRUE(waitUntil([&] { return assignments().empty(); }));
}

TEST(AssetProfilesEmpty, NoAssetsShowTheEmptyState) {
    // The declaration order matters: locals are destroyed in reverse, so the host with its page
    // goes before the container, and the container before the database and its directory.
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("none.sqlite"));
    ProviderContainer container(std::vector<ProviderOverride>{databaseStateProvider.overrideWithValue(database)});
    test::ThemedHost host(Brightness::light, QStringLiteral("en"), QSize(1280, 820));
    ProviderScope::attach(&host, &container);
    auto* page = test::PageTest::open(host, new AssetProfilesPage);
    auto* view = page->findChild<AsyncValueViewBase*>("assetProfilesView");
    // Waits for the empty state itself, because the view has no result to show right after
    // opening.
    ASSERT_TRUE(db::testing::waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    QStringList texts;
    // The texts may sit in any label of the current state widget, so all of them are collected and
    // searched.
    for (auto* l : view->current()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Asset profiles"));
    EXPECT_TRUE(texts.contains(l10nOrEnglish(nullptr).assetsProfileSubtitle()));
}

// The demo ledger's assets and one profile, in both themes.
TEST(AssetProfilesDemo, DemoAssetsAndDialogInBothThemes) {
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    // One container serves both themes, so the ledger is set up once, while each theme gets a host
    // and page of its own.
    ProviderContainer container(ledger.overrides());
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(&host, &container);
        auto* page = test::PageTest::open(host, new AssetProfilesPage);
        ASSERT_TRUE(db::testing::waitUntil([&] { return !page->findChildren<ListRow*>("assetProfileRow").isEmpty(); }, 10000));
        host.save("asset_profiles_page_demo");
        page->findChildren<ListRow*>("assetProfileRow")[0]->findChild<QToolButton*>("assetProfileEdit")->click();
        // The taxonomy dropdowns appear after the dialog has loaded its data; saving the picture
        // before that would catch it incomplete.
        ASSERT_TRUE(db::testing::waitUntil([&] { return !host.findChildren<LabelledDropdown*>("assetProfileTaxonomy").isEmpty(); }, 10000));
        host.save("asset_profile_dialog_demo");
    }
}

}  // namespace
}  // namespace qv
