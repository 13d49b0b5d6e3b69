/*
 * Exercises the holding dialog through its public methods, its named child widgets and the target
 * records it writes. HoldingDialogFixture supplies a temporary database, a settable clock, a
 * provider container whose target repository is the fixture's own, and a host window. Some tests
 * construct the dialog directly to read fields and labels, while those about saving and closing
 * open it through showHoldingDetailDialog, so that its result can be checked too. The expected
 * numbers come from the holding made by holdingDialogEntry: unit cost 400, price 500, market value
 * 10,000.
 */
#include "features/dashboard/presentation/holdings/holding_detail_dialog.h"

#include "core/database/tables/widget_target_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/forms/form_text_field.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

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

// 20 units at a cost of 400 each, now worth 500 each.
HoldingDetailDialogEntry holdingDialogEntry(const std::string& id, const std::string& symbol, const std::string& name,
                                            std::map<HoldingTargetKind, Decimal> targets = {}) {
    HoldingDetailDialogEntry e;
    e.item.assetId = id;
    e.item.symbol = symbol;
    e.item.name = name;
    // The figures are set by hand and must agree: 20 × 400 = 8,000 cost, 20 × 500 = 10,000 value,
    // a gain of 2,000, and 2,000 / 8,000 = 0.25. Changing one means changing the others and the
    // numbers expected in the tests.
    e.item.quantity = Decimal("20");
    e.item.costBasis = Decimal("8000");
    e.item.marketValue = Decimal("10000");
    e.item.unrealizedPnl = Decimal("2000");
    e.item.unrealizedRatio = Decimal("0.25");
    e.item.price = Decimal("500");
    e.targets = std::move(targets);
    e.volatility = 0.22;
    e.riskTier = HoldingRiskTier::medium;
    return e;
}

// Everything a dialog needs to run against a real repository. The member order matters: the
// container's override takes the repository, which needs the database and the clock, and those
// need the directory. Destruction runs backwards, so the host and its widgets go before the
// container, and the database before its directory.
struct HoldingDialogFixture {
    explicit HoldingDialogFixture(Brightness brightness = Brightness::light)
        : container({widgetTargetRepositoryProvider.overrideWithValue(repository)}),
          host(brightness, "en", QSize(900, 860)) {
        // The container is attached before content is set, so widgets placed under the host can
        // find the overridden repository.
        ProviderScope::attach(&host, &container);
        host.setContent(new QWidget);
        host.show();
        test::drainEvents();
    }

    // Opens the dialog as the application does and keeps the future in `result`, where a test
    // reads how the dialog was closed. Returns null when no dialog appeared, so callers assert on
    // it first.
    HoldingDetailDialog* open(HoldingDetailDialogOptions options) {
        result = showHoldingDetailDialog(host.content(), std::move(options));
        test::drainEvents();
        return host.findChild<HoldingDetailDialog*>();
    }
    HoldingDetailDialogOptions pnlOptions(std::vector<HoldingDetailDialogEntry> entries = {}) {
        HoldingDetailDialogOptions o;
        // The front entry is copied before the next line moves the vector away; swapped, this
        // would read an emptied vector. With no entries the dialog gets a tapped holding alone.
        o.tapped = entries.empty() ? holdingDialogEntry("asset-aapl", "AAPL", "Apple") : entries.front();
        o.entries = std::move(entries);
        o.logicalId = "holdings_pnl|w1";
        o.displayCurrency = "USD";
        o.accent = QColor("#3f6fd8");
        o.editableKinds = {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
        return o;
    }
    // Looks up under the same group id that pnlOptions sets, so the two strings must stay equal. A
    // target that was cleared and saved comes back as empty.
    std::optional<WidgetTargetRecord> stored(const std::string& asset, const std::string& key) {
        return await(repository->getByKey("holdings_pnl|w1", asset, key));
    }
    std::size_t rowCount() {
        return await(database->run([](db::Executor& ex) { return ex.selectRows<WidgetTargetRecord>("").size(); }));
    }
    // Starts a save and returns once the dialog reports its end, written or failed. It returns
    // void because ASSERT_TRUE can only leave a void function; a failure here does not stop the
    // calling test.
    static void saveAndWait(HoldingDetailDialog* dialog) {
        // The spy must exist before save() is called, or a signal sent during that call would be
        // missed.
        QSignalSpy finished(dialog, &HoldingDetailDialog::saveFinished);
        dialog->save();
        // The count is tested first because wait() only answers to a further signal: if the save
        // had already finished, it would sit out the five seconds and fail.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
        test::drainEvents();
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("targets.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 2, 1, 9)};
    std::shared_ptr<WidgetTargetRepository> repository = std::make_shared<WidgetTargetRepository>(*database, clock);
    ProviderContainer container;
    test::ThemedHost host;
    QFuture<QVariant> result;
};

// Replaces a field's whole text through its line edit, as an edit rather than a fill by the
// dialog, so the paired field has to follow. Selecting first makes the insert overwrite instead of
// adding to the old text.
void holdingDialogType(FormTextField* field, const QString& text) {
    field->input()->setFocus();
    field->input()->selectAll();
    field->input()->insert(text);
}

TEST(HoldingDetailDialogTest, EntriesPutTheTappedHoldingFirstWhenMissingAndStepWithWrapping) {
    HoldingDialogFixture f;
    const auto a = holdingDialogEntry("a", "AAA", "Alpha");
    const auto b = holdingDialogEntry("b", "BBB", "");
    const auto c = holdingDialogEntry("c", "CCC", "Gamma");
    // One opening of the dialog: the tapped holding and the chart's entries going in, the ids in
    // stepping order and the starting index expected out.
    struct Case {
        HoldingDetailDialogEntry tapped;
        std::vector<HoldingDetailDialogEntry> entries;
        std::vector<std::string> order;
        int index;
    };
    // A tapped holding found in the list keeps the list as it is and starts at its own place, b at
    // 1. One that is not in the list goes in front, x at 0 before a, b, c. With an empty list it
    // is the only entry.
    const Case cases[] = {
        {b, {a, b, c}, {"a", "b", "c"}, 1},
        {holdingDialogEntry("x", "XXX", "Other"), {a, b, c}, {"x", "a", "b", "c"}, 0},
        {c, {}, {"c"}, 0},
    };
    for (const Case& k : cases) {
        auto options = f.pnlOptions();
        options.tapped = k.tapped;
        options.entries = k.entries;
        HoldingDetailDialog dialog(options, f.host.content());
        std::vector<std::string> order;
        for (const auto& e : dialog.entries()) order.push_back(e.item.assetId);
        EXPECT_EQ(order, k.order);
        EXPECT_EQ(dialog.index(), k.index);
        // The dialog is never shown here, so isVisible() would be false in each case;
        // isVisibleTo() tells whether the row would appear along with the dialog.
        EXPECT_EQ(dialog.findChild<QWidget*>("holding_detail_navigation")->isVisibleTo(&dialog), k.order.size() > 1);
    }
    auto options = f.pnlOptions({a, b, c});
    // pnlOptions took a as the tapped holding; c moves the start to the last index, where a step
    // forward has to wrap.
    options.tapped = c;
    HoldingDetailDialog dialog(options, f.host.content());
    EXPECT_EQ(dialog.findChild<ClampedLabel*>("holding_detail_title")->fullText(), "CCC · Gamma");
    dialog.step(1);  // from the last to the first
    EXPECT_EQ(dialog.current().item.assetId, "a");
    dialog.step(-1);
    EXPECT_EQ(dialog.current().item.assetId, "c");
    dialog.step(-1);
    EXPECT_EQ(dialog.findChild<ClampedLabel*>("holding_detail_title")->fullText(), "BBB");  // blank name: symbol alone
    // Two steps back from index 0 went through 2 to 1, so b is shown and the next one is c, named
    // Gamma.
    EXPECT_EQ(dialog.findChild<QPushButton*>("holding_detail_next")->toolTip(), "Next: Gamma");
}

TEST(HoldingDetailDialogTest, FieldsFillFromTargetsAndFollowEachOtherWithoutFeedback) {
    HoldingDialogFixture f;
    // Both targets have more digits than a round number: the build target is an amount and is
    // shown with two decimals, while the take-profit target is a unit price and is shown as it is.
    auto entry = holdingDialogEntry("a", "AAA", "Alpha",
                                    {{HoldingTargetKind::build, Decimal("1234.567")},
                                     {HoldingTargetKind::takeProfit, Decimal("1083.33")}});
    auto options = f.pnlOptions({entry});
    options.editableKinds = {HoldingTargetKind::build, HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    HoldingDetailDialog dialog(options, f.host.content());
    auto* buildValue = dialog.valueField(HoldingTargetKind::build);
    auto* buildPercent = dialog.percentField(HoldingTargetKind::build);
    auto* tpValue = dialog.valueField(HoldingTargetKind::takeProfit);
    auto* tpPercent = dialog.percentField(HoldingTargetKind::takeProfit);
    auto* slValue = dialog.valueField(HoldingTargetKind::stopLoss);
    auto* slPercent = dialog.percentField(HoldingTargetKind::stopLoss);
    EXPECT_EQ(buildValue->text(), "1234.57");
    EXPECT_EQ(tpValue->text(), "1083.33");
    EXPECT_EQ(slValue->text(), "");
    EXPECT_EQ(slPercent->text(), "");

    // For the build kind the percentage is taken of the market value: 12,000 / 10,000 gives 120.
    // The hint turns the difference of 2,000 into units at the price of 500, which makes 4.
    holdingDialogType(buildValue, "12,000");  // a thousands comma is read
    EXPECT_EQ(buildPercent->text(), "120");
    EXPECT_EQ(dialog.hintLabel(HoldingTargetKind::build)->text(), "Add $2,000.00 ≈ 4 shares");
    // The target now equals the market value, so there is nothing to buy or sell and the hint says
    // so.
    holdingDialogType(buildValue, "10000");
    EXPECT_EQ(dialog.hintLabel(HoldingTargetKind::build)->text(), "No adjustment");

    // Typed percentages stay as typed: the value written in answer must not write the percent back.
    holdingDialogType(tpPercent, "25.00");
    EXPECT_EQ(tpValue->text(), "500");
    EXPECT_EQ(tpPercent->text(), "25.00");
    // 400 × 1.5 = 600. The hint measures from the price instead of the cost, so it reads 600 / 500
    // − 1 = 20 %.
    holdingDialogType(tpPercent, "50");
    EXPECT_EQ(tpValue->text(), "600");
    EXPECT_EQ(dialog.hintLabel(HoldingTargetKind::takeProfit)->text(), "+20.0% from current price");
    // Stop-loss percentages count downwards from the cost, without a sign: 400 × 0.9 = 360.
    holdingDialogType(slPercent, "10");
    EXPECT_EQ(slValue->text(), "360");
    // A full 100 % below the cost would be a price of 0, which is no valid target. The value field
    // is emptied while the typed percentage stays.
    holdingDialogType(slPercent, "100");
    EXPECT_EQ(slValue->text(), "");
    EXPECT_EQ(slPercent->text(), "100");
    // Text that is not a number empties the other field, so no percentage from an earlier value is
    // left standing beside it.
    holdingDialogType(slValue, "abc");
    EXPECT_EQ(slPercent->text(), "");

    dialog.clearTarget(HoldingTargetKind::takeProfit);
    EXPECT_EQ(tpValue->text(), "");
    EXPECT_EQ(tpPercent->text(), "");
    // With both fields empty there is no target to compare with the price, so the hint is hidden
    // as well.
    EXPECT_FALSE(dialog.hintLabel(HoldingTargetKind::takeProfit)->isVisibleTo(&dialog));
}

// Takes one target through its life in a single dialog: written, saved again unchanged, cleared,
// then the dialog closed. Each step relies on the state the one before it left.
TEST(HoldingDetailDialogTest, SaveWritesChangedTargetsAndClearSoftDeletesThem) {
    HoldingDialogFixture f;
    auto* dialog = f.open(f.pnlOptions({holdingDialogEntry("asset-aapl", "AAPL", "Apple")}));
    ASSERT_NE(dialog, nullptr);
    holdingDialogType(dialog->valueField(HoldingTargetKind::takeProfit), "500");
    {
        // Enter in a field saves.
        QSignalSpy finished(dialog, &HoldingDetailDialog::saveFinished);
        // The save is started by the key press instead of saveAndWait, but the spy is again set up
        // before it and checked in the same way.
        QTest::keyClick(dialog->valueField(HoldingTargetKind::takeProfit)->input(), Qt::Key_Return);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
        test::drainEvents();
    }
    EXPECT_EQ(dialog->errorText(), "");
    EXPECT_TRUE(dialog->changed());
    auto tp = f.stored("asset-aapl", "take_profit");
    ASSERT_TRUE(tp.has_value());
    EXPECT_EQ(tp->targetValue, Decimal("500"));
    // A take-profit target is stored as a price per unit, together with the display currency the
    // dialog was given.
    EXPECT_EQ(tp->valueKind, std::optional<std::string>("price"));
    EXPECT_EQ(tp->currency, std::optional<std::string>("USD"));
    EXPECT_FALSE(f.stored("asset-aapl", "stop_loss").has_value());  // empty and none before: nothing written
    // The dialog's own entry has taken over the saved target, and the next save is compared with
    // that.
    EXPECT_EQ(dialog->current().target(HoldingTargetKind::takeProfit), Decimal("500"));
    EXPECT_EQ(f.rowCount(), 1u);

    // The same values again: nothing is written.
    const DateTime written = tp->updatedAt;
    // The clock is moved on by a minute so that a needless rewrite would show as a later
    // updatedAt.
    f.clock.advanceSeconds(60);
    HoldingDialogFixture::saveAndWait(dialog);
    EXPECT_EQ(f.stored("asset-aapl", "take_profit")->updatedAt, written);

    // Clearing only empties the fields; the record goes with the save that follows, and the
    // dialog's entry loses its target too.
    dialog->clearTarget(HoldingTargetKind::takeProfit);
    HoldingDialogFixture::saveAndWait(dialog);
    EXPECT_FALSE(f.stored("asset-aapl", "take_profit").has_value());
    EXPECT_FALSE(dialog->current().target(HoldingTargetKind::takeProfit).has_value());

    // The close icon reports that targets changed.
    dialog->findChild<QToolButton*>("holding_detail_close")->click();
    test::drainEvents();
    ASSERT_TRUE(f.result.isFinished());
    // The holding ends without a target, just as it started, yet the result is true: the flag
    // tells that a save went through, not that the targets differ from the start.
    EXPECT_EQ(f.result.result(), QVariant(true));
}

// Tells two failures apart: a value that does not pass the check stops the save before its first
// write, while a write refused by the database leaves the writes before it in place.
TEST(HoldingDetailDialogTest, InvalidValueBlocksTheWholeSaveAndAFailedWriteKeepsTheEarlierOne) {
    HoldingDialogFixture f;
    auto* dialog = f.open(f.pnlOptions({holdingDialogEntry("asset-aapl", "AAPL", "Apple")}));
    ASSERT_NE(dialog, nullptr);
    // Zero, a negative number and text that does not parse. The take-profit field holds a valid
    // 520 each time, so a save that wrote row by row while checking would leave a record behind.
    for (const char* bad : {"0", "-5", "1.2.3"}) {
        holdingDialogType(dialog->valueField(HoldingTargetKind::takeProfit), "520");
        holdingDialogType(dialog->valueField(HoldingTargetKind::stopLoss), bad);
        dialog->save();
        // Readable straight after save() without waiting, because the check refuses the values
        // within the call itself.
        EXPECT_FALSE(dialog->isSaving()) << bad;
        EXPECT_EQ(dialog->errorText(), "Enter a target amount greater than 0.") << bad;
    }
    test::drainEvents();
    EXPECT_EQ(f.rowCount(), 0u);

    // The trigger aborts only inserts with the stop_loss key. Take-profit comes first in
    // editableKinds and is written first, so the save fails halfway.
    await(f.database->run([](db::Executor& ex) {
        ex.execute("CREATE TRIGGER refuse_stop_loss BEFORE INSERT ON widget_target_records "
                   "WHEN NEW.target_key = 'stop_loss' BEGIN SELECT RAISE(ABORT, 'stop-loss refused'); END");
    }));
    // The take-profit field still holds 520 from the loop, so this save has two targets to write.
    holdingDialogType(dialog->valueField(HoldingTargetKind::stopLoss), "350");
    HoldingDialogFixture::saveAndWait(dialog);
    EXPECT_FALSE(dialog->isSaving());
    EXPECT_TRUE(dialog->errorText().contains("stop-loss refused")) << dialog->errorText().toStdString();
    EXPECT_TRUE(dialog->findChild<QLabel*>("holding_detail_error")->isVisible());
    // One target did reach the database, but the flag stays false because the save as a whole
    // failed.
    EXPECT_FALSE(dialog->changed());
    ASSERT_TRUE(f.stored("asset-aapl", "take_profit").has_value());  // the first write stays
    EXPECT_EQ(f.stored("asset-aapl", "take_profit")->targetValue, Decimal("520"));
    EXPECT_FALSE(f.stored("asset-aapl", "stop_loss").has_value());
    // The typed values stay for another try, and the buttons are back.
    EXPECT_EQ(dialog->valueField(HoldingTargetKind::stopLoss)->text(), "350");
    EXPECT_TRUE(dialog->findChild<QPushButton*>("holding_detail_Cancel")->isEnabled());
    f.host.save("holding_detail_dialog_error");

    // Escape dismisses without a value.
    QTest::keyClick(dialog->valueField(HoldingTargetKind::stopLoss)->input(), Qt::Key_Escape);
    test::drainEvents();
    ASSERT_TRUE(f.result.isFinished());
    // An invalid QVariant marks a dismissal, as opposed to the bool that the close and cancel
    // controls deliver.
    EXPECT_FALSE(f.result.result().isValid());
}

TEST(HoldingDetailDialogTest, ReadOnlyOffersNoEditingButStillSteps) {
    HoldingDialogFixture f;
    auto options = f.pnlOptions({holdingDialogEntry("a", "AAA", "Alpha", {{HoldingTargetKind::takeProfit, Decimal("600")}}),
                                 holdingDialogEntry("b", "BBB", "Beta")});
    // With readOnly the clear buttons and Save are not created at all and a Done button takes
    // their place. The value field stays enabled but read-only, while the percentage field is
    // disabled.
    options.readOnly = true;
    auto* dialog = f.open(options);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QToolButton*>("holding_target_clear_take_profit"), nullptr);
    EXPECT_TRUE(dialog->valueField(HoldingTargetKind::takeProfit)->input()->isReadOnly());
    EXPECT_FALSE(dialog->percentField(HoldingTargetKind::takeProfit)->input()->isEnabled());
    EXPECT_EQ(dialog->findChild<QPushButton*>("holding_detail_Save"), nullptr);
    ASSERT_NE(dialog->findChild<QPushButton*>("holding_detail_done"), nullptr);
    // Stepping changes which holding is shown and no target, so it stays available.
    dialog->step(1);
    EXPECT_EQ(dialog->current().item.assetId, "b");
    dialog->save();
    test::drainEvents();
    EXPECT_EQ(f.rowCount(), 0u);
}

TEST(HoldingDetailDialogTest, SummaryGridHasThreeColumnsFrom360AndZeroMarketValueDisablesTheEntryPercent) {
    HoldingDialogFixture f;
    auto entry = holdingDialogEntry("a", "AAA", "Alpha");
    HoldingSummaryGrid grid(entry, "USD", f.host.content());
    grid.show();
    grid.resize(360, 200);
    // The drain lets the resize reach the grid before its column count is read. The limit itself
    // counts as wide: 360 gives three columns, 359 gives two.
    test::drainEvents();
    EXPECT_EQ(grid.columns(), 3);
    grid.resize(359, 200);
    test::drainEvents();
    EXPECT_EQ(grid.columns(), 2);
    // In two columns, index 3 is the right-hand tile of the second row, next to index 2.
    EXPECT_EQ(holdingSummaryOrder(2)[3], HoldingSummaryTile::ratio);  // the ratio beside the unrealized amount
    EXPECT_EQ(grid.valueOf(HoldingSummaryTile::quantity)->fullText(), "20");
    // Derived from the entry: 8,000 cost over 20 units is 400 each.
    EXPECT_EQ(grid.valueOf(HoldingSummaryTile::averagePrice)->fullText(), "$400.00");
    EXPECT_EQ(grid.valueOf(HoldingSummaryTile::unrealized)->fullText(), "+$2,000.00");
    // The fraction 0.22 is shown as a percentage, with the risk tier joined to it in one tile.
    EXPECT_EQ(grid.valueOf(HoldingSummaryTile::volatility)->fullText(), "22%·Medium");

    // Changed before the options are built, since those take a copy of the entry. The build
    // percentage is a share of the market value, and with a market value of 0 there is no base to
    // take it from.
    entry.item.marketValue = Decimal("0");
    auto options = f.pnlOptions({entry});
    options.editableKinds = {HoldingTargetKind::build};
    HoldingDetailDialog dialog(options, f.host.content());
    EXPECT_FALSE(dialog.percentField(HoldingTargetKind::build)->input()->isEnabled());
}

// Checks the dialog as it appears on screen and saves pictures of it: first with the two price
// targets in both brightnesses, then with a single build target.
TEST(HoldingDetailDialogTest, Screens) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        // A new fixture for each brightness gives every dialog its own host and database, so
        // nothing carries over from one round to the next.
        HoldingDialogFixture f(b);
        auto entry = holdingDialogEntry("asset-aapl", "AAPL", "Apple Inc.",
                                        {{HoldingTargetKind::takeProfit, Decimal("620")},
                                         {HoldingTargetKind::stopLoss, Decimal("360")}});
        auto options = f.pnlOptions({holdingDialogEntry("asset-msft", "MSFT", "Microsoft"), entry,
                                     holdingDialogEntry("asset-nvda", "NVDA", "NVIDIA")});
        // pnlOptions picked the front entry, MSFT. Tapping the middle one instead gives a starting
        // index of 1 with a neighbour on either side.
        options.tapped = entry;
        // An empty function is enough: the asset button depends on whether a push is set, not on
        // what it does.
        options.push = [](const std::string&) {};
        auto* dialog = f.open(options);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        // The dialog's corner is mapped into host coordinates first, as its own position is
        // relative to its parent.
        EXPECT_TRUE(f.host.rect().contains(QRect(dialog->mapTo(&f.host, QPoint()), dialog->size())))
            << "the whole dialog within the window";
        EXPECT_EQ(dialog->index(), 1);
        EXPECT_EQ(dialog->findChild<ClampedLabel*>("holding_detail_title")->fullText(), "AAPL · Apple Inc.");
        EXPECT_TRUE(dialog->findChild<QWidget*>("holding_detail_navigation")->isVisible());
        EXPECT_EQ(dialog->findChild<QPushButton*>("holding_detail_next")->toolTip(), "Next: NVIDIA");
        EXPECT_TRUE(dialog->findChild<QWidget*>("holding_detail_open_asset")->isVisible());
        EXPECT_EQ(dialog->summary()->valueOf(HoldingSummaryTile::quantity)->fullText(), "20");
        EXPECT_EQ(dialog->summary()->valueOf(HoldingSummaryTile::averagePrice)->fullText(), "$400.00");
        EXPECT_EQ(dialog->summary()->valueOf(HoldingSummaryTile::unrealized)->fullText(), "+$2,000.00");
        // Cost 400 and price 500 a unit: 620 is 55 % over the cost and 24 % over the price, 360 10 % under
        // the cost and 28 % under the price.
        struct Shown {
            HoldingTargetKind kind;
            const char *value, *percent, *hint;
        };
        for (const auto& k : {Shown{HoldingTargetKind::takeProfit, "620", "55", "+24.0% from current price"},
                              Shown{HoldingTargetKind::stopLoss, "360", "10", "-28.0% from current price"}}) {
            ASSERT_NE(dialog->valueField(k.kind), nullptr);
            // isVisible() is meaningful here, unlike in the tests that construct the dialog
            // directly, because open() shows it inside a visible host.
            EXPECT_TRUE(dialog->valueField(k.kind)->isVisible());
            EXPECT_EQ(dialog->valueField(k.kind)->input()->text(), k.value);
            // The stop-loss percentage is shown without a sign although it lies below the cost;
            // only the hint carries the minus.
            EXPECT_EQ(dialog->percentField(k.kind)->input()->text(), k.percent);
            ASSERT_NE(dialog->hintLabel(k.kind), nullptr);
            EXPECT_EQ(dialog->hintLabel(k.kind)->text(), k.hint);
        }
        EXPECT_EQ(dialog->valueField(HoldingTargetKind::build), nullptr) << "only the card's kinds";
        EXPECT_TRUE(dialog->errorText().isEmpty());
        f.host.save("holding_detail_dialog_pnl");
    }
    HoldingDialogFixture f;
    auto entry = holdingDialogEntry("asset-aapl", "AAPL", "Apple Inc.", {{HoldingTargetKind::build, Decimal("12000")}});
    auto options = f.pnlOptions({entry});
    options.editableKinds = {HoldingTargetKind::build};
    auto* dialog = f.open(options);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->findChild<QWidget*>("holding_detail_navigation")->isVisible()) << "one holding: no steps";
    ASSERT_NE(dialog->valueField(HoldingTargetKind::build), nullptr);
    // A position of 12,000 against 10,000 held: 120 %, 2,000 more, 4 units at 500.
    EXPECT_EQ(dialog->valueField(HoldingTargetKind::build)->input()->text(), "12000.00");
    EXPECT_EQ(dialog->percentField(HoldingTargetKind::build)->input()->text(), "120");
    EXPECT_TRUE(dialog->percentField(HoldingTargetKind::build)->input()->isEnabled());
    ASSERT_NE(dialog->hintLabel(HoldingTargetKind::build), nullptr);
    EXPECT_EQ(dialog->hintLabel(HoldingTargetKind::build)->text(), "Add $2,000.00 ≈ 4 shares");
    EXPECT_EQ(dialog->valueField(HoldingTargetKind::takeProfit), nullptr);
    f.host.save("holding_detail_dialog_entry");
}

}  // namespace
}  // namespace qv
