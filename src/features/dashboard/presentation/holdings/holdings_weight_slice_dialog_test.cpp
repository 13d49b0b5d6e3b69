/*
 * Drives the slice dialog through real widgets and key events inside a themed window, and checks
 * what it shows, what it writes and how it closes. The fixture builds a database in a temporary
 * directory and a repository over it, opens the dialog through its public show function and finds
 * the controls by object name. Tests type into one target field, read the other field and the
 * derived lines, then save and wait for the saveFinished signal. Results are checked in two
 * places: the dialog's own target map and the record read back from the database. The future
 * returned on opening tells how the dialog closed, so it is looked at only after a close action
 * and a drain of the event queue.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_slice_dialog.h"

#include "core/database/executor.h"
#include "core/database/tables/widget_target_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using db::testing::await;

// Builds a slice from text amounts, so the decimals are parsed from their digits and not from a
// binary floating-point number. Leaving the price out keeps the slice's default price, as the cash
// and other slices here do.
HoldingsWeightSlice weightDialogSlice(std::string id, HoldingsWeightSliceKind kind, std::string label, const char* value,
                                      std::optional<const char*> price = std::nullopt) {
    HoldingsWeightSlice s;
    s.id = std::move(id);
    s.kind = kind;
    s.label = std::move(label);
    s.value = Decimal(value);
    if (price) s.price = Decimal(*price);
    return s;
}

// Four slices worth 10,000 in all: two assets, an account-less cash slice and a small one.
HoldingsWeightMetrics weightDialogMetrics() {
    // One percent of the total is 100, which makes the expected texts easy to derive: the shares
    // are 25, 45, 20 and 10 percent in slice order.
    HoldingsWeightMetrics m;
    m.displayCurrency = "USD";
    m.accountCount = 1;
    auto a = weightDialogSlice("asset:north", HoldingsWeightSliceKind::asset, "Northwind Energy", "2500", "40");
    // The two members add up to the slice's 2,500. Change them together with the slice value,
    // since the breakdown rows are compared as text in the screens test.
    a.members = {{"Brokerage", Decimal("1500"), false}, {"Retirement", Decimal("1000"), false}};
    // The order matters: the tests step by position, so harbor has to follow north, and cash has
    // to stay at index 2, where it is also read directly.
    m.slices = {a, weightDialogSlice("asset:harbor", HoldingsWeightSliceKind::asset, "Harbor Logistics", "4500", "90"),
                weightDialogSlice("cash", HoldingsWeightSliceKind::cash, "", "2000"),
                weightDialogSlice("asset:tiny", HoldingsWeightSliceKind::asset, "Tiny Robotics", "1000", "10")};
    return m;
}

// Holds one database per test and one open dialog at a time. Opening again replaces the window,
// the dialog pointer and the future but keeps the database, so records written through an earlier
// dialog are still there.
class HoldingsWeightSliceDialogTest : public ::testing::Test {
protected:
    // Targets given here go into the dialog's setup only and are not written to the database. A
    // test can therefore start from a used budget and still expect no stored record.
    void open(const std::string& tappedId, std::vector<HoldingsWeightSlice> shown = {}, bool readOnly = false,
              Brightness brightness = Brightness::light, HoldingsWeightTargetMap targets = {}) {
        if (shown.empty()) shown = metrics.slices;
        // Assigning a new host destroys the earlier one with its content, so widget pointers
        // fetched before a second call must not be used after it.
        host = std::make_unique<test::ThemedHost>(brightness, "en", QSize(560, 820));
        host->setContent(new QWidget);
        host->show();
        test::drainEvents();
        // The tapped slice is looked up in the metrics and not in the shown list, which lets a
        // test tap a slice that the list leaves out. An id that matches nothing would leave a
        // default slice.
        HoldingsWeightSlice tapped;
        for (const auto& s : metrics.slices)
            if (s.id == tappedId) tapped = s;
        HoldingsWeightSliceDialogSetup setup;
        setup.accent = QColor("#2e7d6b");
        setup.logicalId = "holdings_weight|asset|g1";
        setup.metrics = metrics;
        setup.targets = std::move(targets);
        setup.readOnly = readOnly;
        setup.repository = withOwnRepository ? repo : nullptr;
        setup.push = [this](const std::string& location) { pushed.push_back(location); };
        // The future is replaced on each call, so it follows the latest dialog.
        closed = showHoldingsWeightSliceDetailDialog(host->content(), tapped, shown, std::move(setup));
        test::drainEvents();
        dialog = host->findChild<HoldingsWeightSliceDetailDialog*>("holdings_weight_slice_dialog");
        // A failed assertion in a helper returns from the helper alone and the test body runs on.
        // That is why the lookup below checks the dialog pointer first.
        ASSERT_NE(dialog, nullptr);
    }
    template <class T = QWidget>
    T* part(const char* name) {
        return dialog ? dialog->findChild<T*>(name) : nullptr;
    }
    // Gives the same marker for a label that does not exist and for one that is hidden. Visibility
    // is asked relative to the dialog, so the answer does not depend on whether the window itself
    // is on screen.
    QString text(const char* name) {
        auto* label = part<QLabel>(name);
        return label && label->isVisibleTo(dialog) ? label->text() : QStringLiteral("<hidden>");
    }
    // Goes through the named form field because both inner inputs carry the same object name,
    // formFieldInput. The name must exist: the result is dereferenced without a check.
    QLineEdit* field(const char* name) { return part<FormTextField>(name)->input(); }
    // Types as a user would: replaces the text key by key.
    void type(const char* name, const QString& value) {
        // Backspace removes the selected text first, then each key changes the text once more.
        // Typing 30 over 25 passes through empty, 3 and 30, so the other field has to follow the
        // intermediate values too.
        auto* input = field(name);
        input->setFocus();
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, value);
    }
    void saveAndWait() {
        // The spy is connected before the save because the signal may come during the call, for
        // example when there is nothing to write. The count is tested before waiting, since wait()
        // only notices signals that arrive after it starts.
        QSignalSpy finished(dialog, &HoldingsWeightSliceDetailDialog::saveFinished);
        dialog->save();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
        test::drainEvents();
    }
    std::optional<WidgetTargetRecord> stored(const std::string& sliceId) {
        // Reads the database by target group, slice id and the weight key, independently of the
        // map the dialog keeps in memory. The group has to equal the logicalId set when opening.
        return await(repo->getByKey("holdings_weight|asset|g1", sliceId, "weight"));
    }

    // Members are built in this order and destroyed in reverse. The directory must exist before
    // the database file, and the database and clock before the repository; the window, declared
    // later, goes away before them.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("weights.sqlite"));
    testing::FakeClock clock{DateTime::utc(2026, 3, 2, 9)};
    std::shared_ptr<WidgetTargetRepository> repo = std::make_shared<WidgetTargetRepository>(*database, clock);
    HoldingsWeightMetrics metrics = weightDialogMetrics();
    std::unique_ptr<test::ThemedHost> host;
    HoldingsWeightSliceDetailDialog* dialog = nullptr;
    QFuture<QVariant> closed;
    std::vector<std::string> pushed;
    // When false, the setup carries no repository and the dialog has to find one through the
    // provider scope of its anchor. Set it before opening.
    bool withOwnRepository = true;
};

TEST_F(HoldingsWeightSliceDialogTest, OpensOnTheTappedSliceAndStepsThroughTheShownOnesWrapping) {
    auto other = weightDialogSlice("other", HoldingsWeightSliceKind::other, "", "1000");
    // The list leaves out the tiny slice and adds one of kind other, while the metrics stay the
    // same. Harbor's share is therefore still 4,500 of 10,000.
    const std::vector<HoldingsWeightSlice> shown{metrics.slices[0], metrics.slices[1], metrics.slices[2], other};
    open("asset:harbor", shown);
    EXPECT_EQ(text("holdings_weight_detail_title"), "Harbor Logistics");
    EXPECT_EQ(text("holdings_weight_detail_grouping"), "Holdings weight");
    EXPECT_EQ(text("holdings_weight_detail_value_value"), "$4,500.00");
    EXPECT_EQ(text("holdings_weight_detail_share_value"), "45.0%");
    // The other slice is never stepped to: three slices, wrapping both ways.
    ASSERT_EQ(dialog->cursor().slices.size(), 3u);
    auto* next = part<QPushButton>("holdings_nav_next");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), "Cash");
    EXPECT_EQ(next->toolTip(), "Next: Cash");
    // Stepping rebuilds the navigation, so the button pointer is not used again after this click;
    // the next steps call the dialog directly.
    QTest::mouseClick(next, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(text("holdings_weight_detail_title"), "Cash");
    // Cash has no page of its own.
    EXPECT_FALSE(part("holdings_weight_detail_open")->isVisibleTo(dialog));
    dialog->switchSlice(1);
    EXPECT_EQ(dialog->currentSlice().id, "asset:north");
    dialog->switchSlice(-1);
    EXPECT_EQ(dialog->currentSlice().id, "cash");

    // Unsaved input is dropped when stepping, and the breakdown closes.
    dialog->switchSlice(1);
    // The step before this one wrapped from cash to north, which has members to expand. Stepping
    // away and back then returns to the same slice, so an empty field shows that the typed 12 was
    // dropped and not merely that another slice is displayed.
    dialog->toggleMembers();
    EXPECT_TRUE(dialog->membersExpanded());
    type("holdings_weight_target_percent_field", "12");
    dialog->switchSlice(1);
    dialog->switchSlice(-1);
    EXPECT_EQ(dialog->percentText(), "");
    EXPECT_FALSE(dialog->membersExpanded());

    // A tapped slice the pie does not show comes first.
    open("asset:tiny", shown);
    // The tapped slice is put in front of the three that can be stepped to, which gives four; the
    // slice of kind other stays out here as well.
    EXPECT_EQ(dialog->cursor().index, 0);
    EXPECT_EQ(dialog->cursor().slices.size(), 4u);
    EXPECT_EQ(dialog->cursor().slices[1].id, "asset:north");
}

TEST_F(HoldingsWeightSliceDialogTest, EachFieldFollowsTheOtherWithoutEchoingBack) {
    open("asset:north");
    // The rows run on one open dialog, each starting from the state the row before left. For 33.33
    // the target is 3,333, which is 833 above the value, and 833 / 40 = 20.825 gives 21 shares.
    // For 1234.5 the exact share is 12.345 %, but the percent field shows 12.3, so the target is
    // 1,230, the distance 1,270 and 31.75 becomes 32 shares.
    const struct {
        const char* field;
        const char* typed;
        const char* other;
        const char* delta;
    } cases[] = {
        {"holdings_weight_target_percent_field", "30", "3000.00", "Add $500.00 ≈ 13 shares"},
        // The percent field keeps what was typed: the amount does not write a rounded form back.
        {"holdings_weight_target_percent_field", "33.33", "3333.00", "Add $833.00 ≈ 21 shares"},
        {"holdings_weight_target_amount_field", "2,500", "25", "At target"},
        // The percent field wins: 12.3 % of 10,000.
        {"holdings_weight_target_amount_field", "1234.5", "12.3", "Reduce $1,270.00 ≈ 32 shares"},
        {"holdings_weight_target_percent_field", "abc", "", "<hidden>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(c.field, c.typed);
        const bool percentTyped = QString(c.field).contains("percent");
        // The typed field must still hold its exact text, including the comma in 2,500. A write
        // back from the field that follows would reformat it and disturb the user's typing.
        EXPECT_EQ(field(c.field)->text(), c.typed);
        EXPECT_EQ(percentTyped ? dialog->amountText() : dialog->percentText(), c.other);
        EXPECT_EQ(text("holdings_weight_target_delta"), c.delta);
    }
    // The budget line turns to the error colour once the typed target passes 100 %.
    type("holdings_weight_target_percent_field", "100");
    // Exactly 100 % is still within the budget, so the exceeded property stays false at the limit.
    EXPECT_EQ(text("holdings_weight_target_budget"), "Allocated 100.0% · Remaining 0.0%");
    EXPECT_FALSE(part("holdings_weight_target_budget")->property("exceeded").toBool());
    // Harbor's 50 % and the typed 60 % add up to 110 %. The remaining part is shown as 0.0 % and
    // does not go negative.
    open("asset:north", {}, false, Brightness::light, {{"asset:harbor", Decimal("0.5")}});
    type("holdings_weight_target_percent_field", "60");
    EXPECT_EQ(text("holdings_weight_target_budget"), "Allocated 110.0% · Remaining 0.0%");
    EXPECT_TRUE(part("holdings_weight_target_budget")->property("exceeded").toBool());
}

TEST_F(HoldingsWeightSliceDialogTest, SavesAndClearsTheSliceTargetRecord) {
    open("asset:north");
    type("holdings_weight_target_percent_field", "30");
    // Enter in the field saves through the dialog's default button.
    QSignalSpy finished(dialog, &HoldingsWeightSliceDetailDialog::saveFinished);
    // The spy already exists when Return is pressed, and its count is compared with one after the
    // events are drained, so a key press that saved twice would fail the test.
    QTest::keyClick(field("holdings_weight_target_percent_field"), Qt::Key_Return);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    test::drainEvents();
    EXPECT_EQ(finished.count(), 1);
    auto record = stored("asset:north");
    ASSERT_TRUE(record.has_value());
    // The record holds the weight as a ratio, 0.3 for 30 %, and has no currency even when the
    // target could have been typed as an amount.
    EXPECT_EQ(record->targetValue, Decimal("0.3"));
    EXPECT_EQ(record->valueKind, std::optional<std::string>("ratio"));
    EXPECT_FALSE(record->currency.has_value());
    EXPECT_TRUE(dialog->changed());
    EXPECT_FALSE(dialog->isSaving());
    EXPECT_EQ(dialog->targets().at("asset:north"), Decimal("0.3"));
    EXPECT_EQ(dialog->amountText(), "3000.00");
    EXPECT_EQ(dialog->percentText(), "30");

    // Saving the stored target again writes nothing.
    clock.advanceSeconds(60);
    type("holdings_weight_target_amount_field", "3000");
    saveAndWait();
    EXPECT_EQ(stored("asset:north")->updatedAt, record->updatedAt);

    // The clear button only empties the fields; the save then removes the record.
    QTest::mouseClick(part<QToolButton>("holdings_weight_target_clear"), Qt::LeftButton);
    EXPECT_EQ(dialog->amountText(), "");
    EXPECT_TRUE(stored("asset:north").has_value());
    // Saving with both fields empty is what removes the target: the record disappears from the
    // database and its entry from the dialog's map.
    saveAndWait();
    EXPECT_FALSE(stored("asset:north").has_value());
    EXPECT_EQ(dialog->targets().count("asset:north"), 0u);
    EXPECT_EQ(text("holdings_weight_target_error"), "<hidden>");

    // The close button closes with the changed flag.
    QTest::mouseClick(part<QAbstractButton>("holdings_weight_detail_close"), Qt::LeftButton);
    test::drainEvents();
    ASSERT_TRUE(closed.isFinished());
    // The flag tells that a write went through, not that the target differs from the start: here a
    // target was set and removed again, and the result is still true.
    EXPECT_EQ(closed.result(), QVariant(true));
}

TEST_F(HoldingsWeightSliceDialogTest, RefusedTargetsShowWhyAndWriteNothing) {
    // Other slices already hold 80 %; a target of a slice the metrics lack does not count.
    const HoldingsWeightTargetMap targets{{"asset:harbor", Decimal("0.5")}, {"cash", Decimal("0.3")},
                                          {"asset:gone", Decimal("0.4")}};
    // Harbor and cash add up to 0.8, which leaves 20 % for north. Counting asset:gone as well
    // would give 1.2 and leave nothing to assign.
    open("asset:north", {}, false, Brightness::light, targets);
    // An empty string means the field is not typed into. The rows with 100.5 and 20000 (200 % of
    // the total) are over the free 20 % too, yet expect the range message, so the range is checked
    // before the budget.
    const struct {
        const char* amount;
        const char* percent;
        const char* error;
    } cases[] = {
        {"", "30", "Target total cannot exceed 100%; up to 20.0% can be assigned."},
        {"", "-1", "Enter a target between 0% and 100%."},
        {"", "100.5", "Enter a target between 0% and 100%."},
        {"x", "", "Enter a target between 0% and 100%."},
        {"20000", "", "Enter a target between 0% and 100%."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.amount) + "|" + c.percent);
        // From the second row on, the percent field starts with the 1 typed at the end of the row
        // before. In the row with x, the amount that cannot be read has to empty that percent, or
        // the save would accept 1 %.
        if (*c.percent) type("holdings_weight_target_percent_field", c.percent);
        if (*c.amount) type("holdings_weight_target_amount_field", c.amount);
        saveAndWait();
        EXPECT_EQ(text("holdings_weight_target_error"), c.error);
        EXPECT_FALSE(stored("asset:north").has_value());
        // Any change clears the message.
        type("holdings_weight_target_percent_field", "1");
        EXPECT_EQ(text("holdings_weight_target_error"), "<hidden>");
    }
    // The limit is inclusive: 0.8 held by the others plus 0.2 makes exactly 1, and the save goes
    // through.
    type("holdings_weight_target_percent_field", "20");
    saveAndWait();
    EXPECT_EQ(stored("asset:north")->targetValue, Decimal("0.2"));
}

TEST_F(HoldingsWeightSliceDialogTest, AFailedWriteKeepsTheEarlierOnesAndShowsTheError) {
    open("asset:north");
    type("holdings_weight_target_percent_field", "25");
    saveAndWait();
    ASSERT_TRUE(stored("asset:north").has_value());
    // The next write of the harbor slice fails inside the database.
    await(database->run([](db::Executor& ex) {
        // Both kinds of statement get a trigger, so the write fails whether it inserts or updates
        // the row. The condition names harbor alone, which leaves north's earlier record
        // untouched.
        for (const char* when : {"INSERT", "UPDATE"})
            ex.execute(std::string("CREATE TRIGGER weight_dialog_fail_") + when + " BEFORE " + when +
                       " ON widget_target_records WHEN NEW.subject_key = 'asset:harbor' "
                       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    }));
    dialog->switchSlice(1);
    ASSERT_EQ(dialog->currentSlice().id, "asset:harbor");
    type("holdings_weight_target_percent_field", "40");
    QSignalSpy finished(dialog, &HoldingsWeightSliceDetailDialog::saveFinished);
    // Calls save directly instead of the waiting helper because the state during the write is
    // checked first. The result is picked up only once the event loop runs in the wait below.
    dialog->save();
    // While the write runs nothing can step away from it.
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_TRUE(part<BusyButton>("holdings_weight_detail_Save")->isBusy());
    EXPECT_FALSE(part("holdings_weight_detail_Cancel")->isEnabled());
    EXPECT_FALSE(part("holdings_nav_next")->isEnabled());
    // The disabled button is not the only guard: a direct call to step is ignored too while
    // saving, so the result cannot land on another slice.
    dialog->switchSlice(1);
    EXPECT_EQ(dialog->currentSlice().id, "asset:harbor");
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    test::drainEvents();

    EXPECT_FALSE(dialog->isSaving());
    EXPECT_TRUE(text("holdings_weight_target_error").contains("disk is full"));
    EXPECT_EQ(dialog->percentText(), "40");  // the input stays for another try
    EXPECT_FALSE(stored("asset:harbor").has_value());
    EXPECT_EQ(stored("asset:north")->targetValue, Decimal("0.25"));
    // The map takes a target only after its write succeeded, so after the failure it agrees with
    // the database: north is there and harbor is not. The changed flag stays true because of
    // north.
    EXPECT_EQ(dialog->targets().count("asset:harbor"), 0u);
    EXPECT_EQ(dialog->targets().at("asset:north"), Decimal("0.25"));
    EXPECT_TRUE(dialog->changed());
    EXPECT_TRUE(part("holdings_nav_next")->isEnabled());
    // Tab reaches the controls in reading order, also after stepping rebuilt some of them.
    dialog->switchSlice(-1);
    test::drainEvents();
    ASSERT_EQ(dialog->currentSlice().id, "asset:north");
    std::vector<std::string> order;
    // Goes back to north for this check because it has both a page to open and a breakdown, so
    // those two controls take part in the order. The two equal names are the amount and percent
    // inputs.
    for (auto* w : AppDialog::of(dialog)->focusTargets()) order.push_back(w->objectName().toStdString());
    const std::vector<std::string> expected{"holdings_weight_detail_open", "holdings_weight_detail_close",
                                            "holdings_weight_target_clear", "formFieldInput", "formFieldInput",
                                            "holdings_weight_detail_members", "holdings_weight_detail_Cancel",
                                            "holdings_weight_detail_Save", "holdings_nav_previous", "holdings_nav_next"};
    EXPECT_EQ(order, expected);
    // Esc dismisses without a result.
    QTest::keyClick(field("holdings_weight_target_percent_field"), Qt::Key_Escape);
    test::drainEvents();
    ASSERT_TRUE(closed.isFinished());
    // A dismissal gives an invalid value although north's target was written. A caller cannot take
    // the lack of a result as a sign that nothing changed.
    EXPECT_FALSE(closed.result().isValid());
}

TEST_F(HoldingsWeightSliceDialogTest, ReadOnlyOnlyShowsAndOpensTheSubject) {
    open("asset:north", {}, true, Brightness::light, {{"asset:north", Decimal("0.3")}});
    // In read-only mode the clear and save buttons are not created at all, so the lookup gives
    // null; a hidden button would still be found.
    EXPECT_EQ(part("holdings_weight_target_clear"), nullptr);
    EXPECT_EQ(part("holdings_weight_detail_Save"), nullptr);
    EXPECT_TRUE(field("holdings_weight_target_percent_field")->isReadOnly());
    EXPECT_EQ(dialog->percentText(), "30");
    ASSERT_NE(part("holdings_weight_detail_close_action"), nullptr);
    dialog->save();
    EXPECT_FALSE(stored("asset:north").has_value());
    // The open button leaves for the asset's page, with no result.
    auto* openButton = part<QToolButton>("holdings_weight_detail_open");
    EXPECT_EQ(openButton->toolTip(), "View asset details");
    QTest::mouseClick(openButton, Qt::LeftButton);
    test::drainEvents();
    // The page address uses the slice id without its asset: prefix.
    EXPECT_EQ(pushed, std::vector<std::string>{"/assets/north"});
    ASSERT_TRUE(closed.isFinished());
    EXPECT_FALSE(closed.result().isValid());

    // The id is percent-encoded, the space as %20 and the slash as %2F, so an id containing a
    // slash stays a single path segment.
    HoldingsWeightSlice account = weightDialogSlice("account:a b/1", HoldingsWeightSliceKind::account, "Joint", "1");
    EXPECT_EQ(holdingsWeightSubjectLocation(account), "/accounts/a%20b%2F1");
    EXPECT_EQ(holdingsWeightSubjectLocation(metrics.slices[2]), "");
}

TEST_F(HoldingsWeightSliceDialogTest, WithoutAWriterItWritesThroughTheDatabaseOfItsPlace) {
    withOwnRepository = false;
    // The container overrides the database with the fixture's own, so the fixture's repository can
    // read what the dialog writes through the scope. It is local to the test body and would be
    // destroyed before the fixture's window, which is why the window is reset by hand at the end.
    ProviderContainer container({
        appDatabaseProvider.overrideWithValue(database),
        clockProvider.overrideWithValue(std::shared_ptr<const Clock>(std::make_shared<testing::FakeClock>(clock.nowUtc()))),
    });
    open("asset:harbor");
    ProviderScope::attach(host.get(), &container);
    // The dialog was opened before the scope existed: it finds the writer when it writes.
    type("holdings_weight_target_percent_field", "45");
    saveAndWait();
    EXPECT_EQ(text("holdings_weight_target_error"), "<hidden>");
    ASSERT_TRUE(stored("asset:harbor").has_value());
    EXPECT_EQ(stored("asset:harbor")->targetValue, Decimal("0.45"));
    host.reset();  // before the container it is attached to
}

TEST_F(HoldingsWeightSliceDialogTest, Screens) {
    // Pairs labels with values by position, which relies on both lookups returning the rows in the
    // same order. Rows that are not visible are left out, so a collapsed breakdown would give an
    // empty list.
    const auto memberRows = [this] {
        std::vector<std::string> rows;
        const auto labels = dialog->findChildren<QLabel*>("holdings_weight_member_label");
        const auto values = dialog->findChildren<QLabel*>("holdings_weight_member_value");
        for (qsizetype i = 0; i < labels.size() && i < values.size(); ++i)
            if (labels[i]->isVisibleTo(dialog))
                rows.push_back(labels[i]->text().toStdString() + " " + values[i]->text().toStdString());
        return rows;
    };
    // Both passes share one database. Nothing is written in either, so the second starts from the
    // same state as the first.
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Northwind: 2,500 of 10,000 at 40 a unit; Harbor already has a target of 45 %.
        open("asset:north", {}, false, brightness, {{"asset:harbor", Decimal("0.45")}});
        type("holdings_weight_target_percent_field", "30");
        dialog->toggleMembers();
        test::drainEvents();
        EXPECT_EQ(text("holdings_weight_detail_title"), "Northwind Energy");
        EXPECT_EQ(text("holdings_weight_detail_value_value"), "$2,500.00");
        EXPECT_EQ(text("holdings_weight_detail_share_value"), "25.0%");
        EXPECT_EQ(dialog->amountText(), "3000.00") << "30 % of 10,000";
        EXPECT_EQ(text("holdings_weight_target_delta"), "Add $500.00 ≈ 13 shares") << "12.5 units at 40, rounded";
        EXPECT_EQ(text("holdings_weight_target_budget"), "Allocated 75.0% · Remaining 25.0%");
        EXPECT_EQ(text("holdings_weight_target_error"), "<hidden>");
        EXPECT_EQ(memberRows(), (std::vector<std::string>{"Brokerage $1,500.00", "Retirement $1,000.00"}));
        EXPECT_TRUE(part("holdings_weight_detail_open")->isVisibleTo(dialog));
        host->save("holdings_weight_slice_dialog_editing");

        // With harbor's 45 % the total becomes 115 %, and 55 % is the most that north could take.
        // The distance is 7,000 - 2,500 = 4,500, and 112.5 units at 40 are shown as 113.
        type("holdings_weight_target_percent_field", "70");
        // Draining the events is enough here, with no wait for the signal, because a refused
        // target starts no database write.
        dialog->save();
        test::drainEvents();
        EXPECT_EQ(text("holdings_weight_target_error"), "Target total cannot exceed 100%; up to 55.0% can be assigned.");
        EXPECT_EQ(text("holdings_weight_target_budget"), "Allocated 115.0% · Remaining 0.0%");
        EXPECT_EQ(text("holdings_weight_target_delta"), "Add $4,500.00 ≈ 113 shares");
        EXPECT_FALSE(stored("asset:north").has_value()) << "a refused target writes nothing";
        host->save("holdings_weight_slice_dialog_error");

        // The target of 20 % of 10,000 equals the cash value of 2,000, so the distance line reads
        // as on target and 80 % of the budget remains.
        open("cash", {}, true, brightness, {{"cash", Decimal("0.2")}});
        EXPECT_EQ(text("holdings_weight_detail_title"), "Cash");
        EXPECT_EQ(text("holdings_weight_detail_value_value"), "$2,000.00");
        EXPECT_EQ(dialog->amountText(), "2000.00");
        EXPECT_EQ(text("holdings_weight_target_delta"), "At target");
        EXPECT_EQ(text("holdings_weight_target_budget"), "Allocated 20.0% · Remaining 80.0%");
        EXPECT_EQ(text("holdings_weight_detail_members_empty"), "No breakdown available");
        EXPECT_FALSE(part("holdings_weight_detail_open")->isVisibleTo(dialog)) << "cash has no page of its own";
        EXPECT_EQ(part("holdings_weight_target_clear"), nullptr) << "read-only: nothing to clear";
        host->save("holdings_weight_slice_dialog_read_only");
    }
}

}  // namespace
}  // namespace qv
