// The cash audit's detail over a large account: the ledger comes from a worker into a list model, its
// states, the keyboard, and renderings at both widths.
#include "core/widgets/forms/list_row.h"
#include "features/settings/presentation/cash_audit_page.h"
#include "kernel/cash_audit.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "support/cash_ledger_seed.h"
#include "support/database_fixture.h"
#include "support/label_fit.h"
#include "support/screens.h"
#include "support/themed_host.h"

#include <QAbstractButton>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

using db::testing::waitUntil;

// Fixture for a single account's audit page. A test calls seed() first, since open() attaches the
// container that seed() makes. The page's push callback writes into `pushed`, and the hosts are
// locals of the test body, so they are gone before the members they use.
class CashAuditLedgerTest : public ::testing::Test {
protected:
    // The overrides take copies of the activities and the interval. Changing the members after
    // seed() therefore has no effect until a new container is made from them, as the test of the
    // empty and error states does.
    void seed(int count) {
        activities = testing::cashLedgerSeedActivities(count);
        interval = testing::cashLedgerSeedInterval(activities, count);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            accountsProvider.overrideWithValue(testing::cashLedgerSeedAccounts()),
            activitiesProvider.overrideWithValue(ActivityRows(activities)),
            cashAuditProvider.overrideWithValue({interval}),
            kernelResultProvider.overrideWithValue(nullptr),
        });
    }
    // The scope is attached before the page is created, so the page finds the overridden
    // providers. ensureBuilt() comes last, so a test can ask for ledgerState() as soon as open()
    // returns.
    CashAuditPage* open(test::ThemedHost& host, std::optional<std::string> account = std::string("big")) {
        ProviderScope::attach(&host, container.get());
        auto* page = new CashAuditPage(std::move(account), [this](const std::string& to) { pushed.push_back(to); });
        host.setContent(page);
        host.show();
        page->ensureBuilt();
        return page;
    }

    std::vector<ActivityRecord> activities;
    NegativeCashInterval interval;
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::string> pushed;
};

TEST_F(CashAuditLedgerTest, ALargeLedgerIsBuiltOnAWorkerAndShownThroughAModel) {
    seed(20'000);
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    CashAuditPage* page = open(host);
    // The page is up before the ledger: no row is built on this thread while it opens.
    EXPECT_EQ(page->ledgerState(), "loading");
    // The model reports no rows as long as it has no lines, so this holds until the worker's
    // result is applied.
    EXPECT_EQ(page->ledgerModel()->rowCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return page->ledgerState() == "list"; }, 30000));
    CashLedgerModel* ledger = page->ledgerModel();
    // Every activity of the account moves cash; the neighbour's ten stay out.
    ASSERT_EQ(ledger->rowCount(), 20'000);
    // rfind() with position 0 is a starts-with test. The assertion stops the loop at the first row
    // of another account instead of reporting up to 20,000 failures.
    for (int row = 0; row < ledger->rowCount(); ++row)
        ASSERT_TRUE(ledger->line(row)->activityId.rfind("a-", 0) == 0) << row;
    // Oldest first, ending at the interval's balance; one first negative row at most.
    EXPECT_EQ(ledger->line(0)->activityId, "a-100000");
    // Row 19,999 is the last of 20,000. Its balance has to be the closing balance that the ledger
    // was built to end at.
    EXPECT_EQ(ledger->line(19'999)->balance, Decimal("-320.5"));
    // Adding the flags counts the marked rows. The check asks for exactly one, so a ledger without
    // a marked row fails as well.
    int firstNegatives = 0;
    for (int row = 0; row < ledger->rowCount(); ++row) firstNegatives += ledger->line(row)->firstNegative;
    EXPECT_EQ(firstNegatives, 1);
    // One list view, not one widget per row.
    EXPECT_TRUE(page->findChildren<ListRow*>("cashLedgerRow").isEmpty());
    // The limit covers the whole page. One widget per row would make at least 20,000 and break it
    // at once.
    EXPECT_LT(page->findChildren<QWidget*>().size(), 300);
    // With uniform sizes the view takes one size hint for all rows instead of asking for 20,000.
    // That fits the delegate, which gives every row the same height.
    EXPECT_TRUE(page->ledgerList()->uniformItemSizes());
}

TEST_F(CashAuditLedgerTest, TheLedgerTakesTheFocusArrowsMoveAndEnterOpensTheActivity) {
    seed(200);
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    CashAuditPage* page = open(host);
    ASSERT_TRUE(waitUntil([&] { return page->ledgerState() == "list"; }, 30000));
    QListView* list = page->ledgerList();
    EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
    // Focus goes to the active window only; with other programs running the host may not be yet.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    list->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(list->hasFocus());
    // Taking the focus makes the first row current, so two presses of Down lead to row 2 and End
    // leads to row 199, the last of 200.
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 2);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 199);
    EXPECT_GT(list->verticalScrollBar()->value(), 0);  // the current row is scrolled into view
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(pushed.size(), 1u);
    // The seeded ids count up from 100000 in ledger order, so row 199 is a-100199 and row 0 is
    // a-100000.
    EXPECT_EQ(pushed[0], "/transactions/a-100199/edit");
    // A click opens the row clicked.
    QTest::keyClick(list, Qt::Key_Home);
    // End had scrolled the list down, so Home comes first to bring row 0 back into view.
    // visualRect() answers in viewport coordinates, which is why the click goes to the viewport
    // and not to the list.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    // Two entries in total mean that the click pushed exactly once, after the one push from
    // Return.
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1], "/transactions/a-100000/edit");
}

TEST_F(CashAuditLedgerTest, NoCashActivityAndAFailedLoadHaveTheirOwnStates) {
    // No activity of the account in the interval's currency.
    seed(50);
    // Only the interval's currency changes. The rebuilt container holds the same activities, and
    // none of them belongs to a EUR ledger, so the worker ends with no lines.
    interval.currency = "EUR";
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        accountsProvider.overrideWithValue(testing::cashLedgerSeedAccounts()),
        activitiesProvider.overrideWithValue(ActivityRows(activities)),
        cashAuditProvider.overrideWithValue({interval}),
        kernelResultProvider.overrideWithValue(nullptr),
    });
    {
        // The host has its own block because it holds a raw pointer to the container. It must be
        // destroyed before the next assignment replaces that container.
        test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
        CashAuditPage* page = open(host);
        ASSERT_TRUE(waitUntil([&] { return page->ledgerState() == "empty"; }, 30000)) << page->ledgerState().toStdString();
        EXPECT_TRUE(page->findChild<QWidget*>("cashLedgerEmpty")->isVisible());
    }
    // The activities cannot be read: the error with a retry, and the rest of the detail still there.
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        accountsProvider.overrideWithValue(testing::cashLedgerSeedAccounts()),
        activitiesProvider.overrideWith([](Ref&) -> Stream<ActivityRows> { throw std::runtime_error("disk I/O error"); }),
        cashAuditProvider.overrideWithValue({interval}),
        kernelResultProvider.overrideWithValue(nullptr),
    });
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    CashAuditPage* page = open(host);
    // The provider throws as soon as it is created, so the page gets a failed load rather than an
    // empty list of activities. The two must not look alike.
    ASSERT_TRUE(waitUntil([&] { return page->ledgerState() == "error"; }, 30000)) << page->ledgerState().toStdString();
    EXPECT_NE(page->findChild<QAbstractButton*>("cashLedgerRetry"), nullptr);
    EXPECT_NE(page->findChild<QWidget*>("cashAuditSummary"), nullptr);
    test::saveScreen(&host, "cash_audit_page_ledger_error_light");
}

TEST_F(CashAuditLedgerTest, RendersAtBothWidthsInEveryLookWithEveryTextInFull) {
    seed(400);
    // Two widths, two brightnesses and three languages make twelve renderings, each in a fresh
    // host over the same container.
    for (int width : {1440, 860})
        for (Brightness b : {Brightness::light, Brightness::dark})
            for (const char* lang : {"en", "de", "zh"}) {
                test::ThemedHost host(b, lang, QSize(width, width == 1440 ? 900 : 700));
                CashAuditPage* page = open(host);
                ASSERT_TRUE(waitUntil([&] { return page->ledgerState() == "list"; }, 30000));
                // The wait keeps the event loop running, so pending layout and paint events are
                // handled before the texts are measured.
                QTest::qWait(30);
                const QStringList clipped = test::clippedTexts(page);
                EXPECT_TRUE(clipped.isEmpty()) << width << " " << lang << ": " << clipped.join(" | ").toStdString();
                // English gets no suffix: 1440 in light and English gives
                // cash_audit_page_ledger_wide_light, while 860 in dark and German gives
                // cash_audit_page_ledger_narrow_dark_de.
                const QString name = QStringLiteral("cash_audit_page_ledger_%1_%2%3")
                                         .arg(width == 1440 ? "wide" : "narrow",
                                              b == Brightness::dark ? "dark" : "light",
                                              QString(lang) == "en" ? QString() : QStringLiteral("_") + lang);
                EXPECT_FALSE(test::saveScreen(&host, name).isEmpty());
            }
}

}  // namespace
}  // namespace qv
