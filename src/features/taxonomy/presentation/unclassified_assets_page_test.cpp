/*
 * Drives the page against a real database, first with four small assets and then with the demo
 * ledger in both themes. The fixture seeds the data before the page opens, and the tests act
 * through clicks, dropdown signals and the page's own methods. Loading and writing are
 * asynchronous, so each test waits for rows, a view state or a snackbar before it checks the
 * outcome. Along the way the host saves named views of the page and the dialog.
 */
#include "features/taxonomy/presentation/unclassified_assets_page.h"

#include "core/database/tables/asset_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "kernel/aggregate.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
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
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Four assets; one is classified only in a custom taxonomy, so three are pending.
class UnclassifiedAssetsPageTest : public test::LedgerPageTest {
protected:
    // The order matters: the assets and assignments are written first, then the container is
    // attached, and the page opens last, so its first load already finds everything.
    void SetUp() override {
        await(database->run([](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            auto a = AssetRecordsCompanion::insert("a1", "AAA", "Alpha", "USD", t0, t0);
            a.assetClass = std::string("Equity");
            // A sector of blanks only, which has to vanish from the subtitle without leaving a
            // separator behind.
            a.sector = std::string("  ");
            a.country = std::string("US");
            ex.insert(a);
            ex.insert(AssetRecordsCompanion::insert("a2", "BBB", "Beta", "USD", t0, t0));
            ex.insert(AssetRecordsCompanion::insert("a3", "CCC", "Gamma", "USD", t0, t0));
            ex.insert(AssetRecordsCompanion::insert("a4", "DDD", "Delta", "USD", t0, t0));
        }));
        TaxonomyRepository repo(*database, *clock);
        // The default taxonomies must exist before the dialog is used: the tests pick entries 0
        // and 1 of its taxonomy list.
        await(repo.ensureDefaults());
        themes = await(repo.saveTaxonomy(std::nullopt, "Themes", TaxonomyKind::custom, 99));
        ai = await(repo.saveCategory(TaxonomyCategoryInput{std::nullopt, themes.id, std::nullopt, "AI", {}, 0, false}));
        // This single assignment, in a custom taxonomy, is enough to keep a4 off the list.
        await(repo.setAssignment("a4", themes.id, ai.id));
        // Fixed values stand in for the summary and the kernel result, which the page invalidates
        // after a change, so no valuation has to be computed here.
        attachContainer({portfolioSummaryProvider.overrideWithValue(PortfolioSummary{}),
                         kernelResultProvider.overrideWithValue(nullptr)});
        page = PageTest::open(host, new UnclassifiedAssetsPage);
    }
    // One string for each row, as "title | subtitle"; an asset without fields ends in "| " with
    // nothing after it.
    QStringList rows() {
        QStringList out;
        for (auto* r : page->findChildren<ListRow*>("unclassifiedRow")) out << r->title() + " | " + r->subtitle();
        return out;
    }
    AppDialog* dialog() { return test::openDialog(host); }
    QString snackbar() { return test::snackbarText(host); }
    // Null when the list has not been built or has been destroyed, so a caller that may meet the
    // empty state checks it first.
    QWidget* bar() { return page->findChild<QWidget*>("unclassifiedSelectionBar"); }

    TaxonomyRecord themes;
    TaxonomyCategoryRecord ai;
    UnclassifiedAssetsPage* page = nullptr;
};

// Follows one selection from the toolbar to the database and back: select all, clear, pick two
// rows, choose a category, and see only the unselected asset remain.
TEST_F(UnclassifiedAssetsPageTest, SelectAllAssignAndLeaveTheList) {
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
    // Blank fields make no part of the subtitle; an asset classified only in a custom taxonomy is not listed.
    EXPECT_EQ(rows(), (QStringList{"AAA · Alpha | Equity · US", "BBB · Beta | ", "CCC · Gamma | "}));
    auto* selectAll = page->findChild<QToolButton*>("unclassifiedSelectAll");
    EXPECT_EQ(selectAll->toolTip(), "Select all");
    selectAll->click();
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(page->findChild<QLabel*>("unclassifiedSelectionText")->text(), "3 assets selected");
    EXPECT_EQ(selectAll->toolTip(), "Clear selection");
    // The same button now clears, because the selection is not empty.
    selectAll->click();
    EXPECT_TRUE(page->selection().empty());
    EXPECT_FALSE(bar()->isVisible());

    // Two rows by tapping them, then one category of the asset-class taxonomy for both.
    page->findChildren<ListRow*>("unclassifiedRow")[1]->clicked();
    // Rows 1 and 2 are a2 and a3. The selection lists them in the order they were clicked.
    page->findChildren<ListRow*>("unclassifiedRow")[2]->clicked();
    EXPECT_EQ(page->selection(), (std::vector<std::string>{"a2", "a3"}));
    host.save("unclassified_assets_page_selection");
    page->assignSelected();
    ASSERT_NE(dialog(), nullptr);
    auto* assign = dialog()->findChild<QPushButton*>("bulkAssign");
    auto* taxonomy = dialog()->findChild<LabelledDropdown*>("bulkTaxonomy");
    auto* category = dialog()->findChild<LabelledDropdown*>("bulkCategory");
    // A taxonomy is preselected but no category is, so the button starts disabled.
    EXPECT_FALSE(assign->isEnabled());
    category->combo()->setCurrentIndex(0);
    // setCurrentIndex() doesn't emit activated, which Qt reserves for a choice by the user, so the
    // test emits it itself to imitate one.
    category->combo()->activated(0);
    EXPECT_TRUE(assign->isEnabled());
    // Another taxonomy clears the category again.
    taxonomy->combo()->setCurrentIndex(1);
    taxonomy->combo()->activated(1);
    EXPECT_FALSE(assign->isEnabled());
    taxonomy->combo()->setCurrentIndex(0);
    taxonomy->combo()->activated(0);
    // Going back to the first taxonomy has refilled the categories, so the category has to be
    // chosen a second time before the button works.
    category->combo()->setCurrentIndex(0);
    category->combo()->activated(0);
    host.save("unclassified_bulk_assign_dialog");
    assign->click();
    ASSERT_TRUE(waitUntil([&] { return snackbar() == "Assigned 2 assets"; }));
    EXPECT_TRUE(page->selection().empty());
    // The snackbar appears right after the providers are invalidated, and the reload follows in
    // its own time, so the shorter list is waited for.
    EXPECT_TRUE(waitUntil([&] { return rows() == QStringList{"AAA · Alpha | Equity · US"}; }));
}

TEST_F(UnclassifiedAssetsPageTest, AutoClassifyEmptiesTheList) {
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
    page->findChild<QToolButton*>("unclassifiedAutoClassify")->click();
    ASSERT_TRUE(waitUntil([&] { return snackbar().startsWith("Updated "); }));
    EXPECT_NE(snackbar(), "Updated 0 classifications");
    auto* view = page->findChild<AsyncValueViewBase*>("unclassifiedView");
    // The assets still exist; the view turns empty because none is pending any more. That includes
    // a2 and a3, which have no class, sector or country of their own.
    ASSERT_TRUE(waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    // The bar may have been destroyed along with the list or merely hidden, and either is
    // accepted.
    EXPECT_FALSE(bar() && bar()->isVisible());
    host.save("unclassified_assets_page_empty");
    // Nothing more to derive.
    page->autoClassify();
    // The expected text differs from the first run's message, so the wait can't be satisfied by a
    // snackbar left over from it.
    EXPECT_TRUE(waitUntil([&] { return snackbar() == "Updated 0 classifications"; }));
}

// The demo ledger's assets before any classification, in both themes.
TEST(UnclassifiedAssetsDemo, DemoAssetsInBothThemes) {
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    // Adds the taxonomies and their categories, without which the bulk dialog would not open.
    db::testing::await(TaxonomyRepository(*ledger.database, *ledger.clock).ensureDefaults());
    // One container serves both themes, so the second pass works on the same ledger and on
    // providers already read by the first.
    ProviderContainer container(ledger.overrides());
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(1280, 820));
        // The scope is attached before the page opens, so the page finds its container from the
        // start.
        ProviderScope::attach(&host, &container);
        auto* page = test::PageTest::open(host, new UnclassifiedAssetsPage);
        ASSERT_TRUE(db::testing::waitUntil([&] { return !page->findChildren<ListRow*>("unclassifiedRow").isEmpty(); }, 10000));
        page->findChildren<ListRow*>("unclassifiedRow")[0]->clicked();
        host.save("unclassified_assets_page_demo");
        // assignSelected() returns without a dialog while the categories are not loaded, so
        // opening it earlier would make the next wait fail.
        ASSERT_TRUE(db::testing::waitUntil([&] { return container.read(taxonomyCategoriesProvider).valueOrNull() != nullptr; }, 10000));
        page->assignSelected();
        ASSERT_TRUE(db::testing::waitUntil([&] { return host.findChild<QWidget*>("BulkAssignDialog") != nullptr; }));
        host.save("unclassified_bulk_assign_dialog_demo");
        // Closes the dialog without a choice before the host goes out of scope. Nothing is
        // assigned, so the second theme finds the same pending assets.
        for (AppDialog* d : host.findChildren<AppDialog*>()) d->done();
    }
}

}  // namespace
}  // namespace qv
