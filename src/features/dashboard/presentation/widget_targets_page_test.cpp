/*
 * Drives WidgetTargetsPage in a themed host window over a database file in a temporary directory,
 * with a fake clock, in-memory preferences and a fixed asset list. A test builds a
 * TargetsPageFixture, may seed two targets through the repository, and opens the page. It then
 * finds controls by object name, clicks or types, and reads the labels that result. Loading and
 * saving finish later through the event loop, so steps that depend on them poll for a visible
 * change instead of checking at once. Each test runs once in light and once in dark, with new
 * fixtures each time, and saves pictures on the way.
 */
#include "features/dashboard/presentation/widget_targets_page.h"

#include "core/database/tables/asset_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "features/dashboard/presentation/widget_targets_view_model.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <memory>

namespace qv {
namespace {

// The callers assert the result, so a condition that is not met within the default five seconds
// fails there and not at a later null pointer.
bool targetsPagePump(const std::function<bool()>& done, int ms = 5000) { return test::pumpUntil(done, ms); }

// Two holdings widgets share "core"; the landscape one stands alone.
std::string targetsPageWorkspace() {
    // b is copied from a after the type and logical id are set, which is how both come to share
    // "core"; anything b should inherit has to be set on a before the copy. c has no logical id,
    // so its own id "w_c" stands in for it, and the three widgets form two groups.
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    auto home = *ws.findTab("home");
    DashboardWidgetInstance a;
    a.id = "w_a";
    a.type = "holdings_detail";
    a.logicalId = "core";
    DashboardWidgetInstance b = a;
    b.id = "w_b";
    b.y = 4;
    DashboardWidgetInstance c;
    c.id = "w_c";
    c.type = "holdings_weight";
    home.portrait.configured = true;
    home.portrait.widgets = {a, b};
    home.landscape.configured = true;
    home.landscape.widgets = {c};
    return ws.withTab(home, DateTime()).encode();
}

// Holds everything one page needs to run. Call seed() before open() when a test expects targets,
// because open() also accepts the empty state and returns as soon as that is on screen.
struct TargetsPageFixture {
    explicit TargetsPageFixture(Brightness brightness, bool withAssets = true)
        : db(db::testing::openDatabase(dir.file("targets.sqlite"))),
          clock(std::make_shared<testing::FakeClock>(DateTime::utc(2025, 4, 2, 9, 15))),
          store(std::make_shared<InMemoryPreferencesStore>()),
          host(brightness, "en", QSize(1280, 820)) {
        // The zone applies to the whole process and stays set after the fixture is gone. It makes
        // 09:15 UTC on the fake clock read "09:15" in the tile on any machine; tzset() makes the C
        // library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // Stored before the preferences service is created over this store, so that even the
        // service's first read finds the workspace.
        store->setString("dashboard_workspace_v1", targetsPageWorkspace());
        AssetRecord apple;
        apple.id = "asset-apple";
        apple.symbol = "AAPL";
        apple.name = "Apple Inc.";
        apple.quoteCurrency = "USD";
        // The quote currency differs from the dialog's USD default on purpose: with USD here, the
        // add test could not tell a currency taken from the asset from one that was never changed.
        AssetRecord sap;
        sap.id = "asset-sap";
        sap.symbol = "SAP";
        sap.name = "SAP SE";
        sap.quoteCurrency = "EUR";
        // Four providers are pinned and the code above them runs as it is. The assets come
        // straight from this list, so no asset rows are written to the database. No base currency
        // is stored either, which the add test relies on when it expects USD.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferencesServiceProvider.overrideWithValue(std::shared_ptr<PreferencesService>(
                PreferencesService::create(store, AppLogger("Quenval.test")).release())),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
            appDatabaseProvider.overrideWithValue(db),
            assetsProvider.overrideWithValue(withAssets ? std::vector<AssetRecord>{apple, sap}
                                                        : std::vector<AssetRecord>{}),
        });
        // The page is given no container directly; this scope on the host is the one it runs
        // under, so it is attached here, ahead of open().
        ProviderScope::attach(&host, container.get());
    }
    // Leaves two contrasting targets. The first is priced, belongs to the shared "core" widgets
    // and names an asset. The second has a logical id that no placed widget carries, an empty
    // subject and no value kind. Both writes are awaited, so the rows exist when the function
    // returns.
    void seed() {
        WidgetTargetRepository repo(*db, *clock);
        db::testing::await(repo.save("core", "asset-apple", "take_profit", Decimal::fromText("220"), "price", "USD"));
        // Gives the second save a time one minute after the first, 09:16 against 09:15.
        clock->advanceSeconds(60);
        db::testing::await(repo.save("orphan", "", "weight", Decimal::fromText("0.25"), std::nullopt));
    }
    void open() {
        page = new WidgetTargetsPage;
        host.setContent(page);
        // tiles() counts visible widgets, and a child is not visible until its window is shown, so
        // without this call the wait below could not see a tile.
        host.show();
        // Either outcome ends the wait: tiles when there are targets, the empty label when there
        // are none.
        ASSERT_TRUE(targetsPagePump([this] { return tiles().size() > 0 || host.findChild<QLabel*>("widgetTargetsEmpty"); }));
    }
    // findChildren() also returns hidden widgets, so the visibility test keeps tiles that are not
    // on show out of the counts.
    QList<QWidget*> tiles() {
        QList<QWidget*> out;
        for (auto* w : host.findChildren<QWidget*>("widgetTargetTile"))
            if (w->isVisible()) out << w;
        return out;
    }
    // Matches by the start of the title, which reads "take_profit · 220 USD", so no key used in a
    // test may be the beginning of another. Null means no such tile is visible, and the tests wait
    // on that to see a target disappear.
    QWidget* tile(const std::string& targetKey) {
        for (auto* t : tiles())
            if (t->findChild<QLabel*>("widgetTargetTitle")->text().startsWith(QString::fromStdString(targetKey))) return t;
        return nullptr;
    }
    // The editor and the confirmation are both AppDialogs and are told apart by object name. Null
    // means none is open, which the tests use to detect closing.
    AppDialog* dialog(const char* name = "WidgetTargetDialogHost") { return host.findChild<AppDialog*>(name); }
    // Compares the whole text with each label of the message now showing; with no current message
    // the answer is false.
    bool snackbar(const QString& text) {
        if (!host.messenger()->current()) return false;
        for (auto* l : host.messenger()->current()->findChildren<QLabel*>())
            if (l->text() == text) return true;
        return false;
    }
    // Picks an entry by its stored value, not by its label or position, as a user would.
    static void choose(LabelledDropdown* dropdown, const QString& value) {
        for (int i = 0; i < dropdown->count(); ++i)
            if (dropdown->valueAt(i) == value) {
                dropdown->combo()->setCurrentIndex(i);
                // QComboBox sends activated() for a user's choice but not for setCurrentIndex(),
                // so the signal is emitted by hand to reach handlers connected to it. The events
                // are then drained so that the page has reacted before the caller looks.
                emit dropdown->combo()->activated(i);
                test::drainEvents();
                return;
            }
        // Records the failure without stopping the test, so a missing entry is named here and the
        // checks after it still run.
        ADD_FAILURE() << "no entry " << value.toStdString();
    }

    // Members are built in this order and destroyed in reverse. The database opens a file inside
    // dir, so dir has to come first, and the host comes last of the owning members so that it goes
    // before the container attached to it.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db;
    std::shared_ptr<testing::FakeClock> clock;
    std::shared_ptr<InMemoryPreferencesStore> store;
    std::unique_ptr<ProviderContainer> container;
    test::ThemedHost host;
    WidgetTargetsPage* page = nullptr;
};

TEST(WidgetTargetsPageTest, ListsTargetsAgainstTheirWidgetsAndFilters) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        // A second fixture with its own directory and database, so the empty page is not affected
        // by the seeded one below.
        TargetsPageFixture empty(b);
        empty.open();
        ASSERT_NE(empty.host.findChild<QLabel*>("widgetTargetsEmpty"), nullptr);
        EXPECT_EQ(empty.host.findChild<QLabel*>("widgetTargetsEmpty")->text(), "No widget targets yet.");
        // The counter reads targets shown, then targets in total; see "1 / 2" after the key
        // filter.
        EXPECT_EQ(empty.host.findChild<QLabel*>("widgetTargetsCounter")->text(), "0 / 0");
        empty.host.save("widget_targets_page_empty");

        TargetsPageFixture f(b);
        f.seed();
        f.open();
        ASSERT_EQ(f.tiles().size(), 2);
        QWidget* price = f.tile("take_profit");
        ASSERT_NE(price, nullptr);
        EXPECT_EQ(price->findChild<QLabel*>("widgetTargetTitle")->text(), "take_profit · 220 USD");
        const QString lines = price->findChild<QLabel*>("widgetTargetLines")->text();
        EXPECT_TRUE(lines.contains("Subject: AAPL · Apple Inc. (asset-apple)")) << lines.toStdString();
        EXPECT_TRUE(lines.contains("Value kind: Price"));
        // w_a comes before w_b because the refs are sorted by tab, orientation and instance id.
        // The landscape widget w_c belongs to another group and is not listed.
        EXPECT_TRUE(lines.contains("home/portrait/holdings_detail/w_a\nhome/portrait/holdings_detail/w_b"));
        EXPECT_EQ(price->findChild<QLabel*>("widgetTargetShared")->text(), "2 widgets share this target");
        EXPECT_EQ(price->findChild<QLabel*>("widgetTargetUpdated")->text(), "Updated 4/2/2025 09:15");
        QWidget* orphan = f.tile("weight");
        // The record has no value kind; the percentage comes from the key "weight", which is read
        // as a ratio when the kind is absent.
        EXPECT_EQ(orphan->findChild<QLabel*>("widgetTargetTitle")->text(), "weight · 0.25 (25%)");
        EXPECT_TRUE(orphan->findChild<QLabel*>("widgetTargetLines")->text().contains("No matching widget"));
        EXPECT_TRUE(orphan->findChild<QLabel*>("widgetTargetLines")->text().contains("Subject: Widget-level"));
        // The label is missing altogether, not just blank, for a target that no widget uses.
        EXPECT_EQ(orphan->findChild<QLabel*>("widgetTargetShared"), nullptr);
        f.host.save("widget_targets_page_list");

        auto* keys = f.host.findChild<LabelledDropdown*>("widgetTargetsKeyFilter");
        // "all" plus the two distinct keys, take_profit and weight.
        EXPECT_EQ(keys->count(), 3);
        EXPECT_EQ(keys->textAt(0), "All keys");
        TargetsPageFixture::choose(keys, "weight");
        EXPECT_EQ(f.tiles().size(), 1);
        EXPECT_EQ(f.host.findChild<QLabel*>("widgetTargetsCounter")->text(), "1 / 2");
        // The filters are combined, so the key goes back to "all" first; with "weight" still
        // chosen, the search for "apple" would leave nothing.
        TargetsPageFixture::choose(keys, "all");
        // The word occurs in the subject key asset-apple and in the asset's name, and nowhere in
        // the orphan target.
        QTest::keyClicks(f.host.findChild<QLineEdit*>("widgetTargetsSearch"), "apple");
        test::drainEvents();
        ASSERT_EQ(f.tiles().size(), 1);
        EXPECT_NE(f.tile("take_profit"), nullptr);
        f.host.findChild<QLineEdit*>("widgetTargetsSearch")->clear();
        test::drainEvents();
        // The filter looks at the stored kind, not the one inferred for display. The weight target
        // has none and take_profit is a price, so neither passes, and the empty label also serves
        // a list that was filtered down to nothing.
        TargetsPageFixture::choose(f.host.findChild<LabelledDropdown*>("widgetTargetsKindFilter"), "ratio");
        EXPECT_EQ(f.tiles().size(), 0);
        EXPECT_NE(f.host.findChild<QLabel*>("widgetTargetsEmpty"), nullptr);
    }
}

TEST(WidgetTargetsPageTest, AddValidatesInTheDialogThenSaves) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        TargetsPageFixture f(b);
        f.seed();
        f.open();
        f.host.findChild<QPushButton*>("widgetTargetsAddButton")->click();
        ASSERT_TRUE(targetsPagePump([&] { return f.dialog() != nullptr; }));
        AppDialog* dialog = f.dialog();
        auto* widgetPicker = dialog->findChild<LabelledDropdown*>("widgetTargetWidgetPicker");
        ASSERT_NE(widgetPicker, nullptr);
        // "core" is also the first group in text order, ahead of "w_c".
        EXPECT_EQ(widgetPicker->value(), "core");
        // The label describes the first ref of the group, w_a, and "+1" counts the other one, w_b.
        EXPECT_EQ(widgetPicker->textAt(0), "core · holdings_detail · home/portrait +1");
        EXPECT_EQ(widgetPicker->textAt(widgetPicker->count() - 1), "Enter logicalId manually");
        // The manual field exists from the start but stays hidden while a listed id is picked, so
        // the check is on visibility and not on null.
        EXPECT_FALSE(dialog->findChild<FormTextField*>("widgetTargetLogicalId")->isVisible());
        auto* currency = dialog->findChild<FormTextField*>("widgetTargetCurrency");
        EXPECT_EQ(currency->text(), "USD");  // no base currency stored
        EXPECT_EQ(dialog->findChild<LabelledDropdown*>("widgetTargetKindPicker")->value(), "amount");

        // Kind changes drop and refill the currency; an asset fills its quote currency.
        TargetsPageFixture::choose(dialog->findChild<LabelledDropdown*>("widgetTargetKindPicker"), "ratio");
        EXPECT_EQ(currency->text(), "");
        EXPECT_FALSE(currency->isVisible());
        TargetsPageFixture::choose(dialog->findChild<LabelledDropdown*>("widgetTargetKindPicker"), "price");
        EXPECT_EQ(currency->text(), "USD");
        TargetsPageFixture::choose(dialog->findChild<LabelledDropdown*>("widgetTargetSubjectPicker"), "asset-sap");
        EXPECT_EQ(currency->text(), "EUR");
        EXPECT_FALSE(dialog->findChild<FormTextField*>("widgetTargetSubject")->isVisible());

        // The key is filled in before saving because a blank key is reported ahead of a bad value
        // and would hide the error wanted here.
        QTest::keyClicks(dialog->findChild<FormTextField*>("widgetTargetKey")->input(), "stop_loss");
        // Zero parses as a number but a price must be above zero. The currency already holds EUR,
        // so the value is the one rule that fails, and the dialog stays open with the message.
        QTest::keyClicks(dialog->findChild<FormTextField*>("widgetTargetValue")->input(), "0");
        dialog->findChild<QPushButton*>("widgetTargetSave")->click();
        test::drainEvents();
        auto* error = dialog->findChild<QLabel*>("widgetTargetError");
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), "The target value is invalid.");
        f.host.save("widget_target_dialog_error");

        auto* value = dialog->findChild<FormTextField*>("widgetTargetValue")->input();
        // Selecting first lets the typing replace the "0" left from the failed attempt instead of
        // adding to it.
        value->selectAll();
        QTest::keyClicks(value, "150");
        currency->input()->clear();
        QTest::keyClicks(currency->input(), "chf");
        // The field itself shows capitals while typing, before the draft check upper-cases
        // anything.
        EXPECT_EQ(currency->text(), "CHF");
        // Return in the value field submits just as the save button does.
        QTest::keyClick(value, Qt::Key_Return);
        // The new tile is the last effect of a save, so once it appears the dialog must be closed
        // and the message up.
        ASSERT_TRUE(targetsPagePump([&] { return f.tile("stop_loss") != nullptr; }));
        EXPECT_EQ(f.dialog(), nullptr);
        EXPECT_TRUE(f.snackbar("Target saved."));
        EXPECT_EQ(f.tile("stop_loss")->findChild<QLabel*>("widgetTargetTitle")->text(), "stop_loss · 150 CHF")
            << f.tile("stop_loss")->findChild<QLabel*>("widgetTargetLines")->text().toStdString();
        EXPECT_TRUE(f.tile("stop_loss")->findChild<QLabel*>("widgetTargetLines")->text().contains("Value kind: Price"));
        EXPECT_TRUE(f.tile("stop_loss")->findChild<QLabel*>("widgetTargetLines")->text().contains("SAP · SAP SE (asset-sap)"));
    }
}

TEST(WidgetTargetsPageTest, EditKeepsTheIdentityAndClearsWithOrWithoutAsking) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        TargetsPageFixture f(b);
        f.seed();
        f.open();
        f.tile("take_profit")->findChild<QPushButton*>("widgetTargetEdit")->click();
        ASSERT_TRUE(targetsPagePump([&] { return f.dialog() != nullptr; }));
        AppDialog* dialog = f.dialog();
        EXPECT_EQ(dialog->findChild<QLabel*>("widgetTargetDialogTitle")->text(), "Edit target");
        // An existing target keeps its logical id, so there is no picker; the id sits in a plain
        // field that is read-only like the subject and the key.
        EXPECT_EQ(dialog->findChild<LabelledDropdown*>("widgetTargetWidgetPicker"), nullptr);
        for (const char* name : {"widgetTargetLogicalId", "widgetTargetSubject", "widgetTargetKey"})
            EXPECT_TRUE(dialog->findChild<FormTextField*>(name)->input()->isReadOnly()) << name;
        EXPECT_EQ(dialog->findChild<FormTextField*>("widgetTargetValue")->text(), "220");
        f.host.save("widget_target_dialog_edit");
        // Escape closes the editor without an answer, and both targets have to survive it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(targetsPagePump([&] { return f.dialog() == nullptr; }));
        EXPECT_EQ(f.tiles().size(), 2);

        // From the dialog: cleared at once.
        f.tile("take_profit")->setFocus();
        // A focused tile opens the editor with Return, the keyboard's counterpart to the edit
        // button. The earlier dialog has closed by now, so it is looked up afresh below.
        QTest::keyClick(f.tile("take_profit"), Qt::Key_Return);
        ASSERT_TRUE(targetsPagePump([&] { return f.dialog() != nullptr; }));
        f.dialog()->findChild<QPushButton*>("widgetTargetClear")->click();
        ASSERT_TRUE(targetsPagePump([&] { return f.tile("take_profit") == nullptr; }));
        EXPECT_TRUE(f.snackbar("Target cleared."));
        // A cleared target leaves the total as well as the shown count; otherwise this would read
        // "1 / 2".
        EXPECT_EQ(f.host.findChild<QLabel*>("widgetTargetsCounter")->text(), "1 / 1");

        // From the list: after the question.
        f.tile("weight")->findChild<QPushButton*>("widgetTargetClearButton")->click();
        ASSERT_TRUE(targetsPagePump([&] { return f.dialog("ConfirmDialog") != nullptr; }));
        // The empty subject is written as "-" so that the sentence has no gap.
        EXPECT_EQ(f.dialog("ConfirmDialog")->findChild<QLabel*>("confirmDialogMessage")->text(),
                  "This soft-deletes the target for logicalId orphan, subject - and key weight, and syncs the change "
                  "to other devices.");
        f.host.save("widget_targets_page_clear_confirm");
        f.dialog("ConfirmDialog")->findChild<QPushButton*>("confirmDialogConfirm")->click();
        ASSERT_TRUE(targetsPagePump([&] { return f.tiles().isEmpty(); }));
        EXPECT_NE(f.host.findChild<QLabel*>("widgetTargetsEmpty"), nullptr);
    }
}

}  // namespace
}  // namespace qv
