/*
 * Opens the day detail dialog in a real host window and checks what it shows, how it steps between
 * days, how it loads and fails, and how it closes. A small ledger is run into a kernel result, a
 * loader reads the chosen day from that result, and the dialog calls the loader off the UI thread.
 * Because of that, a test waits with settle() before it reads the contents, which it finds by
 * object name. The last test leaves the fixture aside and reaches the dialog through the calendar
 * widget instead.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_day_detail_dialog.h"

#include "core/widgets/app_dialog.h"
#include "core/widgets/data_table.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

LocalDate dayDetailDialogDay(int dayOfMarch) { return LocalDate::fromYmd(2026, 3, dayOfMarch); }

// One account over the spring clock change (29 March 2026 in Berlin): two assets that move against each
// other, and interest on the 29th that no price move explains. The 27th is the first valued day.
std::shared_ptr<const KernelResult> dayDetailDialogResult() {
    testing::KernelLedger l(dayDetailDialogDay(30));
    l.account("a").asset("X").asset("Y");
    // The assets stand in the order of the asset() calls, so index 0 is X and index 1 is Y. These
    // names become the row labels that the tests compare.
    l.request.input.assets[0].name = "Northwind Energy";
    l.request.input.assets[1].name = "Harbor Logistics";
    // The buys take 1,000 and 1,500 out of the deposit and leave 17,500 in cash. Both are priced
    // at that day's quotes, so the account is worth 20,000 on the 27th.
    l.activity("d", "a", "deposit", dayDetailDialogDay(27), "20000");
    l.activity("bx", "a", "buy", dayDetailDialogDay(27), "1000", "X", "10", "100");
    l.activity("by", "a", "buy", dayDetailDialogDay(27), "1500", "Y", "30", "50");
    l.activity("i", "a", "interest", dayDetailDialogDay(29), "3.25");
    // With 10 X and 30 Y held, the 28th gives +20 and -30, so the account drops by 10 to 19,990.
    // The 29th gives -10 and +90, and the 30th gives +20 and -30. Changing one quote shifts the
    // amounts and shares expected in several tests.
    l.quote("X", dayDetailDialogDay(27), "100").quote("X", dayDetailDialogDay(28), "102");
    l.quote("X", dayDetailDialogDay(29), "101").quote("X", dayDetailDialogDay(30), "103");
    l.quote("Y", dayDetailDialogDay(27), "50").quote("Y", dayDetailDialogDay(28), "49");
    l.quote("Y", dayDetailDialogDay(29), "52").quote("Y", dayDetailDialogDay(30), "51");
    return std::make_shared<const KernelResult>(l.run());
}

class DailyPnlDayDetailDialogTest : public ::testing::Test {
protected:
    // Replaces the host, which destroys the earlier one with its widgets, so dialog must not be
    // used again until openWith() has looked it up in the new host.
    void open(int dayOfMarch, Brightness brightness = Brightness::light) {
        host = std::make_unique<test::ThemedHost>(brightness, "en", QSize(520, 640));
        host->setContent(new QWidget);
        host->show();
        test::drainEvents();
        openWith(dayOfMarch, dailyPnlDayDetailLoader({std::nullopt, std::nullopt}, result));
    }
    // Takes the loader as a parameter so that a test can make loading fail or wait. The host must
    // already have content, as the dialog is opened over it.
    void openWith(int dayOfMarch, DailyPnlDayDetailLoader loader) {
        // The future is kept because it finishes when the dialog closes, which is how the tests
        // tell stepping from closing.
        closed = showDailyPnlDayDetailDialog(QColor("#3a7bd5"), host->content(), DateTime::local(2026, 3, dayOfMarch, 15),
                                             std::move(loader));
        test::drainEvents();
        dialog = host->findChild<DailyPnlDayDetailDialog*>("daily_pnl_detail_dialog");
    }
    // Runs the event loop until the dialog leaves its loading state, for at most five seconds. An
    // error counts as settled too, so callers still check showing(). If no dialog was found, the
    // wait runs out and the result is false.
    bool settle() {
        const bool done = QTest::qWaitFor(
            [this] { return dialog && dialog->showing() != DailyPnlDayDetailDialog::Showing::loading; }, 5000);
        test::drainEvents();
        return done;
    }
    template <class T = QWidget>
    T* part(const char* name) {
        // Null when the dialog is missing or has no child of that name and type. The default type
        // is enough for checks on tool tips, accessible names and the enabled state.
        return dialog ? dialog->findChild<T*>(name) : nullptr;
    }
    QString text(const char* name) { return part<QLabel>(name) ? part<QLabel>(name)->text() : QStringLiteral("<none>"); }
    // The rows as shown: label, amount, share.
    std::vector<std::vector<QString>> rows() {
        std::vector<std::vector<QString>> out;
        auto* table = part<DataTable>("daily_pnl_detail_rows");
        // A missing table gives no rows, so a comparison with expected rows fails instead of
        // crashing.
        if (!table) return out;
        const auto* model = table->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            std::vector<QString> row;
            for (int c = 0; c < model->columnCount(); ++c) row.push_back(model->index(r, c).data().toString());
            out.push_back(row);
        }
        return out;
    }
    void click(const char* name) {
        // A failed assertion below leaves just this helper, and the calling test goes on.
        QTest::mouseClick(part<QAbstractButton>(name), Qt::LeftButton);
        ASSERT_TRUE(settle());
    }

    // The zone is declared first, so it is set before the ledger is run and restored after the
    // host and its widgets are gone.
    testing::ScopedTimeZone zone{"Europe/Berlin"};
    std::shared_ptr<const KernelResult> result = dayDetailDialogResult();
    std::unique_ptr<test::ThemedHost> host;
    DailyPnlDayDetailDialog* dialog = nullptr;
    QFuture<QVariant> closed;
};

TEST_F(DailyPnlDayDetailDialogTest, ShowsTheDayWithItsRowsInAlignedColumns) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        open(29, brightness);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(settle());
        ASSERT_EQ(dialog->showing(), DailyPnlDayDetailDialog::Showing::loaded);
        EXPECT_EQ(text("daily_pnl_detail_title"), "Sun, Mar 29, 2026");
        EXPECT_EQ(text("daily_pnl_detail_currency"), "USD");
        // X moves by 10 x (101 - 102) = -10, Y by 30 x (52 - 49) = +90, and the interest adds
        // 3.25.
        EXPECT_EQ(text("daily_pnl_detail_pnl_value"), "+$83.25");
        EXPECT_EQ(part("daily_pnl_detail_pnl")->accessibleName(), "Daily P&L");
        EXPECT_EQ(part("daily_pnl_detail_change")->accessibleName(), "Change");
        // 83.25 of the previous day's 19,990.
        EXPECT_EQ(text("daily_pnl_detail_change_value"), "+0.42%");
        // Largest first; the residual is named, amounts signed with one decimal, shares of the gross 103.25.
        const std::vector<std::vector<QString>> expected{
            {"Harbor Logistics", "+$90.0", "87.2%"},
            {"Northwind Energy", "-$10.0", "9.7%"},
            {"Cash & other", "+$3.3", "3.1%"},
        };
        // The shares divide by the sum of the absolute amounts, 90 + 10 + 3.25: 90 / 103.25 is
        // 87.2%, 10 / 103.25 is 9.7% and 3.25 / 103.25 is 3.1%. A loss therefore still has a
        // positive share.
        EXPECT_EQ(rows(), expected);
        auto* table = part<DataTable>("daily_pnl_detail_rows");
        EXPECT_EQ(table->columnKind(1), DataTable::Column::gain);
        EXPECT_EQ(table->columnKind(2), DataTable::Column::number);
        EXPECT_EQ(part("daily_pnl_detail_close")->accessibleName(), "Close");
        EXPECT_EQ(part<QAbstractButton>("daily_pnl_detail_prev_day")->text(), "Mar 28");
        EXPECT_EQ(part("daily_pnl_detail_next_day")->toolTip(), "Mon, Mar 30, 2026");
        host->save("daily_pnl_day_detail_loaded");
    }
}

// In Berlin the 29th has just 23 hours, so the steps onto it and off it, in both directions, must
// land on the neighbouring calendar day.
TEST_F(DailyPnlDayDetailDialogTest, StepsOverTheClockChangeOnlyTowardsDaysWithData) {
    open(28);
    ASSERT_TRUE(settle());
    // The first valued day has no detail, so there is nothing to step back to.
    EXPECT_FALSE(part("daily_pnl_detail_prev_day")->isEnabled());
    // The button normally carries the date it leads to, so without a target it is blank as well as
    // disabled.
    EXPECT_TRUE(part<QAbstractButton>("daily_pnl_detail_prev_day")->text().isEmpty());
    EXPECT_EQ(text("daily_pnl_detail_pnl_value"), "-$10.00");
    click("daily_pnl_detail_next_day");
    EXPECT_EQ(dailyPnlDateKey(dialog->date()), 20260329);
    click("daily_pnl_detail_next_day");
    EXPECT_EQ(dailyPnlDateKey(dialog->date()), 20260330);
    EXPECT_EQ(text("daily_pnl_detail_title"), "Mon, Mar 30, 2026");
    // The last valued day: the day after has no detail.
    EXPECT_FALSE(part("daily_pnl_detail_next_day")->isEnabled());
    // Y loses 30 x (52 - 51) = 30 and X gains 10 x (103 - 101) = 20, so the gross is 50. The two
    // explain the whole day, and no "Cash & other" row appears.
    const std::vector<std::vector<QString>> expected{{"Harbor Logistics", "-$30.0", "60.0%"},
                                                     {"Northwind Energy", "+$20.0", "40.0%"}};
    EXPECT_EQ(rows(), expected);
    // Back again by keyboard: Enter on the focused button, the focus staying on it.
    auto* previous = part<QAbstractButton>("daily_pnl_detail_prev_day");
    previous->setFocus();
    QTest::keyClick(previous, Qt::Key_Return);
    // settle() alone would accept a dialog that still shows the loaded 30th, so the date is
    // awaited first.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dailyPnlDateKey(dialog->date()) == 20260329; }, 5000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(dialog->focusWidget(), part("daily_pnl_detail_prev_day"));
    // The key goes to whatever holds the focus after the reload, so this second step works only if
    // the focus stayed on the button.
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return dailyPnlDateKey(dialog->date()) == 20260328; }, 5000));
    ASSERT_TRUE(settle());
    // Enter on a day button steps and must not also close the dialog.
    EXPECT_FALSE(closed.isFinished());
}

// The 27th has no valued day before it to measure a change against. That counts as loaded with no
// detail, not as an error.
TEST_F(DailyPnlDayDetailDialogTest, DayWithoutDetailShowsDashesAndTheEmptyText) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        open(27, brightness);
        ASSERT_TRUE(settle());
        EXPECT_EQ(dialog->showing(), DailyPnlDayDetailDialog::Showing::loaded);
        EXPECT_FALSE(dialog->detail());
        EXPECT_EQ(text("daily_pnl_detail_pnl_value"), "—");
        EXPECT_EQ(text("daily_pnl_detail_change_value"), "—");
        EXPECT_EQ(text("daily_pnl_detail_currency"), "");
        EXPECT_EQ(text("daily_pnl_detail_empty"), "No asset details");
        // The table is absent altogether, not present with zero rows.
        EXPECT_EQ(part("daily_pnl_detail_rows"), nullptr);
        EXPECT_FALSE(part("daily_pnl_detail_prev_day")->isEnabled());
        EXPECT_TRUE(part("daily_pnl_detail_next_day")->isEnabled());
        host->save("daily_pnl_day_detail_empty");
    }
}

TEST_F(DailyPnlDayDetailDialogTest, LoadsOffTheUiThreadAndRetriesAfterAFailure) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Builds the host itself because open() would install the plain loader.
        host = std::make_unique<test::ThemedHost>(brightness, "en", QSize(520, 640));
        host->setContent(new QWidget);
        host->show();
        // The first load fails, and the retry waits until the test lets it go.
        auto failing = std::make_shared<std::atomic<bool>>(true);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto inner = dailyPnlDayDetailLoader({std::nullopt, std::nullopt}, result);
        // The flags are shared and captured by value, so they live as long as the loader does,
        // whichever thread runs it. They are atomic because the test writes them while the worker
        // reads them.
        openWith(29, [failing, release, inner](const DateTime& day) -> std::optional<DailyPnlDayDetail> {
            if (failing->load()) throw std::runtime_error("kernel unavailable");
            while (!release->load()) QThread::msleep(2);
            return inner(day);
        });
        ASSERT_TRUE(settle());
        ASSERT_EQ(dialog->showing(), DailyPnlDayDetailDialog::Showing::error);
        auto* error = part<ErrorState>("daily_pnl_detail_error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->message(), "Failed to load daily P&L");
        // The title still names the day.
        EXPECT_EQ(text("daily_pnl_detail_title"), "Sun, Mar 29, 2026");
        host->save("daily_pnl_day_detail_error");
        ASSERT_NE(error->action(), nullptr);
        // Cleared before the click, or the retry would throw again. release is still false, so the
        // retry stays in its waiting loop and the loading state can be observed.
        failing->store(false);
        QTest::mouseClick(error->action(), Qt::LeftButton);
        test::drainEvents();
        // The UI thread is free while the worker waits.
        EXPECT_EQ(dialog->showing(), DailyPnlDayDetailDialog::Showing::loading);
        EXPECT_NE(part("daily_pnl_detail_loading"), nullptr);
        host->save("daily_pnl_day_detail_loading");
        // Until this is set the worker keeps looping. The checks between the click and this line
        // are EXPECTs, because an ASSERT that returned early would leave the worker waiting for
        // good.
        release->store(true);
        ASSERT_TRUE(settle());
        EXPECT_EQ(dialog->showing(), DailyPnlDayDetailDialog::Showing::loaded);
        EXPECT_EQ(text("daily_pnl_detail_pnl_value"), "+$83.25");
    }
}

TEST_F(DailyPnlDayDetailDialogTest, EscapeAndEnterClose) {
    for (const int key : {Qt::Key_Escape, Qt::Key_Return}) {
        open(29);
        ASSERT_TRUE(settle());
        auto* barrier = AppDialog::of(dialog);
        ASSERT_NE(barrier, nullptr);
        // Escape is sent to the widget that has the focus after opening, as a real key press would
        // be, so it has to work from there.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        // Enter on a day button steps; elsewhere it closes.
        if (key == Qt::Key_Return) {
            part("daily_pnl_detail_close")->setFocus();
            target = part("daily_pnl_detail_close");
        }
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        test::drainEvents();
        EXPECT_TRUE(closed.isFinished()) << key;
    }
}

// The calendar opens the dialog for the tapped day, by mouse and by keyboard, over the kernel result of
// the moment.
TEST(DailyPnlDayDetailFromCalendar, DayCellOpensItsDetail) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    // Declared before the host, so the widgets are destroyed while the container they read from
    // still exists.
    ProviderContainer container({kernelResultProvider.overrideWithValue(dayDetailDialogResult())});
    test::ThemedHost host(Brightness::light, "en", QSize(520, 640));
    ProviderScope::attach(&host, &container);
    DashboardWidgetBuildContext context;
    context.instance.id = "w1";
    context.instance.type = "daily_pnl";
    context.size = DashboardWidgetSize::medium;
    auto* widget = new DailyPnlDashboardWidget(context);
    auto* area = new QWidget;
    widget->setParent(area);
    // The area has no layout, so the calendar needs an explicit size for its cells to be laid out
    // and clicked.
    widget->setGeometry(0, 0, 480, 240);
    host.setContent(area);
    host.show();
    // Looks the cell up afresh on each call, so no pointer is kept if the calendar rebuilds its
    // cells.
    auto cell = [&](int key) {
        return widget->findChild<QAbstractButton*>(QStringLiteral("daily_pnl_day_%1").arg(key));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(20260329) != nullptr; }, 5000));
    test::drainEvents();
    auto openDialog = [&] { return host.findChild<DailyPnlDayDetailDialog*>("daily_pnl_detail_dialog"); };
    QTest::mouseClick(cell(20260329), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() != nullptr; }, 5000));
    EXPECT_EQ(dailyPnlDateKey(openDialog()->date()), 20260329);
    AppDialog::of(openDialog())->done();
    test::drainEvents();
    // The old dialog must be gone from the tree, or the next lookup could find it and pass without
    // a new one having opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() == nullptr; }, 5000));

    cell(20260330)->setFocus();
    QTest::keyClick(cell(20260330), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() != nullptr; }, 5000));
    EXPECT_EQ(dailyPnlDateKey(openDialog()->date()), 20260330);
}

}  // namespace
}  // namespace qv
