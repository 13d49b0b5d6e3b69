/*
 * Tests the taxonomy page through real widgets, finding them by object name and calling the page's
 * public actions directly. The tests named TaxonomyPageTree override the providers with fixed
 * lists, so they exercise tree building without a database. The TaxonomyPageTest fixture writes a
 * small ledger through the repository, opens the page over it and then checks outcomes both on
 * screen and in the stored rows. The last test runs the dialogs and the backfill over the demo
 * ledger in both themes. Actions finish asynchronously, so results are polled with waitUntil or
 * read after the event queue is drained.
 */
#include "features/taxonomy/presentation/taxonomy_page.h"

#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/popup_menu.h"
#include "features/taxonomy/presentation/category_rows_view.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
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
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Fills just the fields set here and leaves the rest at the record's defaults, so the tests rely
// on the order of the list they pass in. The name matters for a custom taxonomy; a card of a
// built-in kind is titled by its kind instead.
TaxonomyRecord taxonomyPageTaxonomy(const char* id, const char* kind, bool system, const char* name = "Mine") {
    TaxonomyRecord t;
    t.id = id;
    t.name = name;
    t.kind = kind;
    t.isSystem = system;
    return t;
}

// The id doubles as the visible name ("a" becomes "Cat a"), and without a parent the category is a
// root. The parent id is not checked here, which lets a test pass loops and ids that do not exist.
TaxonomyCategoryRecord taxonomyPageCategory(const std::string& id, const char* taxonomy,
                                            std::optional<std::string> parent = std::nullopt) {
    TaxonomyCategoryRecord c;
    c.id = id;
    c.taxonomyId = taxonomy;
    c.name = "Cat " + id;
    c.parentId = std::move(parent);
    return c;
}

// The page over given lists (no database writes).
struct TaxonomyPageOverValues {
    TaxonomyPageOverValues(std::vector<TaxonomyRecord> taxonomies, std::vector<TaxonomyCategoryRecord> categories)
        : container(std::vector<ProviderOverride>{
              taxonomyBootstrapProvider.overrideWithValue(true),
              taxonomiesProvider.overrideWithValue(std::move(taxonomies)),
              taxonomyCategoriesProvider.overrideWithValue(std::move(categories)),
          }),
          host(Brightness::light, QStringLiteral("en"), QSize(1280, 820)) {
        // The container is attached to the host before the page exists, so it is already in place
        // when the page is built and looks up its providers. The host must also be shown:
        // QWidget::isVisible() is true only while all ancestors are visible, and the card body
        // checks depend on that.
        ProviderScope::attach(&host, &container);
        page = new TaxonomyPage;
        host.setContent(page);
        host.show();
    }
    QList<QWidget*> cards() const { return page->findChildren<QWidget*>("taxonomyCard"); }
    // Declared before the host so that it is destroyed after it: the widgets under the host go
    // away while the providers they use still exist.
    ProviderContainer container;
    test::ThemedHost host;
    TaxonomyPage* page = nullptr;
};

// Five categories go in and three rows come out. "a" and "b" name each other as parent, so no root
// leads to them and they get no row. "orphan" names a parent that is not in the list and is shown
// as a root. "leaf" sits under "root" at depth 1. The header counts the input, 5, not the 3 rows.
TEST(TaxonomyPageTree, CycleAndMissingParentKeepTheTreeUsable) {
    TaxonomyPageOverValues f({taxonomyPageTaxonomy("sys", "sector", true, "x"), taxonomyPageTaxonomy("mine", "custom", false)},
                             {taxonomyPageCategory("a", "sys", "b"), taxonomyPageCategory("root", "sys"),
                              taxonomyPageCategory("b", "sys", "a"), taxonomyPageCategory("orphan", "sys", "gone"),
                              taxonomyPageCategory("leaf", "sys", "root")});
    f.page->ensureBuilt();
    ASSERT_TRUE(db::testing::waitUntil([&] { return f.cards().size() == 2; }));
    QWidget* system = f.cards()[0];
    auto* header = system->findChild<ListRow*>("taxonomyCardHeader");
    EXPECT_EQ(header->title(), "Sector");  // a built-in kind shows its label, whatever it is named
    EXPECT_EQ(header->subtitle(), "System · 5");  // the looping pair still counts
    auto* rows = system->findChild<CategoryRowsView*>("categoryRows");
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->row(0).category->id, "root");
    EXPECT_EQ(rows->row(1).category->id, "leaf");
    EXPECT_EQ(rows->row(1).depth, 1);
    EXPECT_EQ(rows->row(2).category->id, "orphan");
    EXPECT_TRUE(system->findChild<QWidget*>("taxonomyCardBody")->isVisible());
    // A system taxonomy has no delete entry; a custom one starts collapsed and has one.
    EXPECT_EQ(system->findChild<PopupMenuButton*>("taxonomyMenu")->entries().size(), 3u);
    QWidget* custom = f.cards()[1];
    EXPECT_EQ(custom->findChild<ListRow*>("taxonomyCardHeader")->title(), "Mine");
    EXPECT_FALSE(custom->findChild<QWidget*>("taxonomyCardBody")->isVisible());
    EXPECT_EQ(custom->findChild<PopupMenuButton*>("taxonomyMenu")->entries().size(), 4u);
    // Calls the row's clicked() directly instead of sending a mouse event. The custom taxonomy was
    // given no categories, so its opened body must hold the placeholder row.
    custom->findChild<ListRow*>("taxonomyCardHeader")->clicked();
    EXPECT_TRUE(custom->findChild<QWidget*>("taxonomyCardBody")->isVisible());
    EXPECT_TRUE(custom->findChild<ListRow*>("taxonomyNoCategoriesRow") != nullptr);
    f.host.save("taxonomy_page_tree");
}

TEST(TaxonomyPageTree, TwoThousandCategoriesOpenQuickly) {
    std::vector<TaxonomyCategoryRecord> categories;
    // Builds 40 roots, c0 to c39, and spreads the other 1960 under them by i % 40, which is 49
    // children per root; c40 and c80 both go under c0, for example. A parent always precedes its
    // children in the list.
    for (int i = 0; i < 2000; ++i)
        categories.push_back(taxonomyPageCategory("c" + intText(i), "sys",
                                                  i < 40 ? std::nullopt : std::optional<std::string>("c" + intText(i % 40))));
    {
        // The first page of the process loads fonts and styles; that is not the tree's work.
        TaxonomyPageOverValues warm({taxonomyPageTaxonomy("sys", "sector", true)}, {taxonomyPageCategory("c", "sys")});
        warm.page->ensureBuilt();
        test::drainEvents();
    }
    // The warm-up page has left its scope by now, so it is gone before the timer starts.
    TaxonomyPageOverValues f({taxonomyPageTaxonomy("sys", "sector", true)}, std::move(categories));
    QElapsedTimer timer;
    timer.start();
    f.page->ensureBuilt();
    // Keeps the layout work queued by the build inside the measured time. The card is then
    // expected at once, without polling, since the lists are overridden values.
    QApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("taxonomy page with 2000 categories: %.1f ms to build and lay out\n", ms);
    ASSERT_EQ(f.cards().size(), 1);
    // All 2000 rows must be present, so a fast result cannot come from leaving part of the tree
    // out.
    EXPECT_EQ(f.cards()[0]->findChild<CategoryRowsView*>("categoryRows")->rowCount(), 2000);
    EXPECT_LT(ms, 1000);  // under 50 ms on an idle machine; generous for loaded CI runners
}

// The page over a database, writing through the repository.
class TaxonomyPageTest : public test::LedgerPageTest {
protected:
    // Creates "Themes" with the roots "AI" and "Energy" and with "Chips" under "AI", in that order
    // because a child needs its parent's id. The asset is assigned to "AI" alone, so "Energy" can
    // be deleted straight away while "AI" needs a migration first. All of this is written before
    // the container is attached and the page opened.
    void SetUp() override {
        TaxonomyRepository repo(*database, *clock);
        mine = await(repo.saveTaxonomy(std::nullopt, "Themes", TaxonomyKind::custom, 0));
        parent = await(repo.saveCategory(TaxonomyCategoryInput{std::nullopt, mine.id, std::nullopt, "AI", {}, 0, false}));
        child = await(repo.saveCategory(TaxonomyCategoryInput{std::nullopt, mine.id, parent.id, "Chips", {}, 1, false}));
        other = await(repo.saveCategory(TaxonomyCategoryInput{std::nullopt, mine.id, std::nullopt, "Energy", {}, 2, false}));
        await(database->run([](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            ex.insert(AssetRecordsCompanion::insert("nvda", "NVDA", "Nvidia", "USD", t0, t0));
        }));
        await(repo.setAssignment("nvda", mine.id, parent.id));
        attachContainer();
        page = PageTest::open(host, new TaxonomyPage);
        // SetUp creates one taxonomy itself, so six cards mean that at least five others have
        // arrived too. If this assertion fails, GoogleTest skips the test body.
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<QWidget*>("taxonomyCard").size() >= 6; }, 10000));
    }
    AppDialog* dialog() { return test::openDialog(host); }
    // Drains the event queue first, so a close that is still pending has taken effect. For the
    // same reason, EXPECT_FALSE(noDialog()) shows that a dialog really stayed open.
    bool noDialog() {
        test::drainEvents();
        return test::shownDialog(host) == nullptr;
    }
    QString snackbar() { return test::snackbarText(host); }
    // Counts rows whose deleted_at is null, so a category marked as deleted yields 0 just like one
    // that is absent.
    int liveCategories(const std::string& id) {
        return await(database->run([id](db::Executor& ex) {
            return static_cast<int>(ex.selectRows<TaxonomyCategoryRecord>("WHERE id = ? AND deleted_at IS NULL", {id}).size());
        }));
    }
    // Returns the category of the asset's live assignment, or an empty string if it has none.
    std::string assignedCategory() {
        return await(database->run([](db::Executor& ex) {
            const auto rows = ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE asset_id = 'nvda' AND deleted_at IS NULL");
            return rows.empty() ? std::string() : rows.front().categoryId;
        }));
    }

    TaxonomyRecord mine;
    TaxonomyCategoryRecord parent;
    TaxonomyCategoryRecord child;
    TaxonomyCategoryRecord other;
    TaxonomyPage* page = nullptr;
};

TEST_F(TaxonomyPageTest, DeletingACategoryWithAssetsMigratesFirst) {
    // Cancelling the picker deletes nothing.
    page->deleteCategory(other);  // no assets: gone at once
    // No picker has to be answered here, but the write is asynchronous, so the row is polled until
    // it is gone.
    EXPECT_TRUE(waitUntil([&] { return liveCategories(other.id) == 0; }));
    page->deleteCategory(parent);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_NE(dialog()->findChild<QWidget*>("MigrationTargetPicker"), nullptr);
    host.save("taxonomy_migration_picker");
    dialog()->findChild<QPushButton*>("migrationCancel")->click();
    EXPECT_TRUE(noDialog());
    EXPECT_EQ(liveCategories(parent.id), 1);
    // Choosing the child moves the asset, then the deletion is refused: the category still has a child.
    page->deleteCategory(parent);
    ASSERT_NE(dialog(), nullptr);
    auto candidates = dialog()->findChildren<ListRow*>("migrationCandidate");
    // "Energy" was deleted above and a category is not offered as its own target, which leaves
    // "Chips" as the one candidate.
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates[0]->title(), "Chips");
    candidates[0]->clicked();
    ASSERT_TRUE(waitUntil([&] { return snackbar().startsWith("Delete child categories or reassign assets first. "); }));
    // The migration is kept although the deletion after it was refused: the asset is now on
    // "Chips" while "AI" is still live.
    EXPECT_EQ(assignedCategory(), child.id);
    EXPECT_EQ(liveCategories(parent.id), 1);
}

TEST_F(TaxonomyPageTest, DialogsSaveAndShowRefusals) {
    // A descendant as the new parent is refused with the repository's text; the dialog stays open.
    page->editCategory(mine, parent);
    ASSERT_NE(dialog(), nullptr);
    auto* parentBox = dialog()->findChild<LabelledDropdown*>("categoryParent");
    EXPECT_EQ(parentBox->textAt(0), "Not classified");
    // "Chips" lies under "AI", so saving this would make the two each other's parent.
    parentBox->setValue(QString::fromStdString(child.id));
    auto* color = dialog()->findChild<FormTextField*>("categoryColor");
    color->input()->setText("#2563eb");  // lower case still rings its swatch
    QStringList ringed;
    // The ring is read from the swatch's "ringed" property and the colour from its tooltip.
    // Comparing the whole list also proves that no second swatch is ringed.
    for (auto* s : dialog()->findChildren<QAbstractButton*>("taxonomySwatch"))
        if (s->property("ringed").toBool()) ringed << s->toolTip();
    EXPECT_EQ(ringed, QStringList{"#2563EB"});
    host.save("taxonomy_category_dialog");
    dialog()->findChild<QPushButton*>("taxonomyDialogSave")->click();
    ASSERT_TRUE(waitUntil([&] { return !snackbar().isEmpty(); }));
    EXPECT_FALSE(noDialog());
    dialog()->findChild<QPushButton*>("taxonomyDialogCancel")->click();
    EXPECT_TRUE(noDialog());

    // A new taxonomy of a built-in kind shows the kind's label; a blank name saves nothing.
    page->editTaxonomy();
    ASSERT_NE(dialog(), nullptr);
    auto* kind = dialog()->findChild<LabelledDropdown*>("taxonomyKind");
    EXPECT_EQ(kind->value(), "custom");
    EXPECT_TRUE(kind->isEnabled());
    host.save("taxonomy_dialog");
    dialog()->findChild<QPushButton*>("taxonomyDialogSave")->click();
    // The name is still blank, so Save must leave the dialog open; the same dialog is then filled
    // in and saved.
    EXPECT_FALSE(noDialog());
    dialog()->findChild<FormTextField*>("taxonomyName")->input()->setText("Regions of mine");
    kind->setValue("region");
    // A sort order that is not a number must not stop the save.
    dialog()->findChild<FormTextField*>("taxonomySortOrder")->input()->setText("x");
    dialog()->findChild<QPushButton*>("taxonomyDialogSave")->click();
    EXPECT_TRUE(waitUntil([&] {
        // Headers are looked up again on each poll because the save refreshes the page. The card
        // is titled "Region" rather than "Regions of mine", and the "Custom" subtitle tells it
        // from a system taxonomy of the same kind.
        for (auto* h : page->findChildren<ListRow*>("taxonomyCardHeader"))
            if (h->title() == "Region" && h->subtitle().startsWith("Custom")) return true;
        return false;
    }));
    // A system taxonomy's kind cannot be changed.
    const auto taxonomies = await(database->run([](db::Executor& ex) {
        return ex.selectRows<TaxonomyRecord>("WHERE is_system = 1 ORDER BY sort_order");
    }));
    ASSERT_FALSE(taxonomies.empty());
    page->editTaxonomy(taxonomies.front());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->findChild<LabelledDropdown*>("taxonomyKind")->isEnabled());
}

// The seeded taxonomies of the demo ledger, in both themes.
TEST(TaxonomyPageDemo, SeededTaxonomiesInBothThemes) {
    // Declared first, so the time zone is in force before the ledger is created and until after it
    // is destroyed.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    ProviderContainer container(ledger.overrides());
    // Both passes share one ledger and container, so the dark pass sees the data as the light
    // pass's backfill left it. The host and page are new in each pass.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(1280, 1400));
        ProviderScope::attach(&host, &container);
        auto* page = test::PageTest::open(host, new TaxonomyPage);
        ASSERT_TRUE(db::testing::waitUntil([&] { return page->findChildren<QWidget*>("taxonomyCard").size() >= 5; }, 10000));
        host.save("taxonomy_page_demo");
        const auto closeDialogs = [&] {
            // Skips dialogs that are closed but still among the host's children, then drains
            // events so the next screenshot does not show the old dialog.
            for (AppDialog* d : host.findChildren<AppDialog*>())
                if (!d->isClosed()) d->done();
            test::drainEvents();
        };
        page->editTaxonomy();
        host.save("taxonomy_dialog_demo");
        closeDialogs();
        const auto seeded = db::testing::await(ledger.database->run([](db::Executor& ex) {
            return std::pair{ex.selectRows<TaxonomyRecord>("WHERE kind = 'sector' AND deleted_at IS NULL").front(),
                             ex.selectRows<TaxonomyCategoryRecord>("WHERE deleted_at IS NULL AND name = 'Technology'")};
        }));
        ASSERT_FALSE(seeded.second.empty());
        page->editCategory(seeded.first, seeded.second.front());
        host.save("taxonomy_category_dialog_demo");
        closeDialogs();
        page->migrateCategory(seeded.second.front());
        ASSERT_TRUE(db::testing::waitUntil([&] { return host.findChild<QWidget*>("MigrationTargetPicker") != nullptr; }));
        host.save("taxonomy_migration_picker_demo");
        closeDialogs();
        page->backfill();
        // Matches just the start of the message, since the text after it depends on the data; the
        // second pass runs the backfill over assets already handled once.
        ASSERT_TRUE(db::testing::waitUntil([&] { return test::snackbarText(host).startsWith("Updated "); }));
    }
}

}  // namespace
}  // namespace qv
