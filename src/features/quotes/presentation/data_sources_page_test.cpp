/*
 * Checks the ordering functions and the health text on their own, then drives the real page
 * against scripted providers and a database in a temporary directory. The page tests click the
 * actual buttons and serve events until the expected state appears, because writes and probes
 * finish later than the click. They compare both what the cards show and what the key-value table
 * holds.
 */
#include "features/quotes/presentation/data_sources_page.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/registry/provider_health.h"
#include "core/widgets/app_snackbar.h"
#include "features/quotes/data/sync_providers.h"
#include "features/quotes/presentation/data_sources_order.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "portfolio/presentation/source_health_list.h"
#include "support/database_fixture.h"
#include "support/page_fixture.h"
#include "support/scripted_market_provider.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

using db::testing::await;

// Builds a result by hand, so the text tests need no probe; leaving out the error gives the case
// of a failure without a reason.
ProviderHealthStatus probeResult(const std::string& id, bool reachable, int latencyMs,
                                 std::optional<std::string> error = std::nullopt) {
    ProviderHealthStatus s;
    s.providerId = id;
    s.reachable = reachable;
    s.latency = std::chrono::milliseconds(latencyMs);
    s.error = std::move(error);
    return s;
}

TEST(DataSourcesOrderTest, StoredPrioritiesOrderTheProvidersAndAMoveRewritesThemAll) {
    const testing::ScriptedMarketProviders scripted;
    const auto ids = [](const std::vector<std::shared_ptr<MarketDataProvider>>& order) {
        std::vector<std::string> out;
        for (const auto& p : order) out.push_back(p->id());
        return out;
    };
    using Ids = std::vector<std::string>;
    // With nothing stored, the providers' own priorities decide; this is the base order for the
    // other cases.
    EXPECT_EQ(ids(orderedProviders(scripted.all(), {})), (Ids{"YAHOO", "SINA", "TENCENT", "CURRENCY_API"}));
    // Equal stored numbers keep the client's order; a provider without one keeps its own.
    EXPECT_EQ(ids(orderedProviders(scripted.all(), {{"CURRENCY_API", 0}, {"SINA", 0}})),
              (Ids{"SINA", "CURRENCY_API", "YAHOO", "TENCENT"}));

    const Ids order{"YAHOO", "SINA", "TENCENT", "CURRENCY_API"};
    using Writes = std::vector<std::pair<std::string, std::string>>;
    // SINA goes from position 1 to 0. All four entries are expected, even for TENCENT and
    // CURRENCY_API, which keep their places: a partial set would mix stored positions with the
    // providers' own priorities.
    EXPECT_EQ(movedPriorities(order, 1, -1),
              (Writes{{"provider.priority.SINA", "0"},
                      {"provider.priority.YAHOO", "1"},
                      {"provider.priority.TENCENT", "2"},
                      {"provider.priority.CURRENCY_API", "3"}}));
    // The first provider has no place above it and the last none below, so neither move may
    // produce a write.
    EXPECT_TRUE(movedPriorities(order, 0, -1).empty());
    EXPECT_TRUE(movedPriorities(order, 3, 1).empty());
}

TEST(DataSourcesOrderTest, TheHealthDetailNamesTheFailureBriefly) {
    const AppLocalizations& en = l10nOrEnglish(nullptr);
    // Longer than the 100 characters the detail keeps, so the last case must end in an ellipsis.
    // The other cases cover a status code reduced to its number, a timeout recognised in mixed
    // case, and runs of whitespace reduced to single spaces.
    const std::string long150(150, 'x');
    struct Case {
        ProviderHealthStatus status;
        QString detail;
    } cases[] = {
        {probeResult("YAHOO", true, 42), "Reachable · 42ms"},
        {probeResult("SINA", false, 0), "Unreachable"},
        {probeResult("SINA", false, 0, "Response status code of 503 is not success"), "Unreachable · HTTP 503"},
        {probeResult("SINA", false, 0, "Connection TimeOut after 5000 ms"), "Unreachable · The request timed out."},
        {probeResult("SINA", false, 0, "  refused \n\t by   peer "), "Unreachable · refused by peer"},
        {probeResult("SINA", false, 0, long150), "Unreachable · " + QString(100, 'x') + QStringLiteral("…")},
    };
    for (const auto& c : cases) EXPECT_EQ(sourceHealthDetail(c.status, en), c.detail) << c.detail.toStdString();
}

// Gives every page test a fresh database and its own providers, with one failing probe and one
// declared budget, so that both variants of the card appear side by side.
class DataSourcesPageTest : public test::PageTest {
protected:
    DataSourcesPageTest() {
        // A probe that throws stands for an unreachable provider; the run over all providers must
        // still complete.
        scripted.sina->onProbe = [] { throw std::runtime_error("Response status code of 503"); };
        // Set after the client was built, which works because the client and this fixture share
        // the same provider objects.
        scripted.tencent->limit.requestsPerMinute = 60;
        scripted.tencent->limit.maxConcurrent = 2;
    }
    // Reads the table directly instead of through the page, so the check does not depend on what
    // the cards show.
    std::map<std::string, std::string> stored() {
        return await(database->run([this](db::Executor& ex) { return db::AppKvDao(*database).readAll(ex); }));
    }
    // Hidden cards are skipped, so a card left over from an earlier build would not be counted
    // twice.
    std::vector<QString> shownOrder(QWidget* page) {
        std::vector<QString> out;
        for (QWidget* card : page->findChildren<QWidget*>("dataSourceCard"))
            if (card->isVisible()) out.push_back(card->property("provider").toString());
        return out;
    }
    // The pointer is good only until the next rebuild, which creates new cards; look the card up
    // again after each change.
    QWidget* card(QWidget* page, const QString& id) {
        for (QWidget* c : page->findChildren<QWidget*>("dataSourceCard"))
            if (c->property("provider").toString() == id && c->isVisible()) return c;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the directory outlives this handle on the
    // database file inside it, and the container goes before the database and client it was given.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("sources.sqlite"));
    testing::ScriptedMarketProviders scripted;
    // The empty map passes no priorities to the client, so any reordering seen in the tests comes
    // from the database.
    std::shared_ptr<MarketDataClient> client =
        std::make_shared<MarketDataClient>(scripted.all(), std::map<std::string, int>{}, std::nullopt);
    ProviderContainer container{
        {databaseStateProvider.overrideWithValue(database), marketDataClientProvider.overrideWithValue(client)}};
};

// The light pass does all the checking and clicking, the dark one only waits for the cards and
// saves its picture. Both use the same container and database, so the dark page starts from the
// moved order and the probe results of the light pass; swapping the passes would break the checks
// on the untouched state.
TEST_F(DataSourcesPageTest, ReorderingRewritesThePrioritiesAndTestAllShowsEveryProbe) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host{brightness, QStringLiteral("en"), QSize(1280, 820)};
        ProviderScope::attach(&host, &container);
        auto* page = PageTest::open(host, new DataSourcesPage);
        if (brightness == Brightness::light) {
            ASSERT_TRUE(testing::serveEventsUntil([&] { return shownOrder(page).size() == 4; }));
            EXPECT_EQ(shownOrder(page), (std::vector<QString>{"YAHOO", "SINA", "TENCENT", "CURRENCY_API"}));
            for (const char* id : {"YAHOO", "SINA", "TENCENT", "CURRENCY_API"}) {
                // These are assertions that stop the test, because the lines below dereference the
                // cards and their children without checking.
                ASSERT_NE(card(page, id), nullptr) << id;
                for (const char* child : {"dataSourceCoverage", "dataSourceProbe"})
                    ASSERT_NE(card(page, id)->findChild<QLabel*>(child), nullptr) << id << child;
                for (const char* child : {"dataSourceUp", "dataSourceDown"})
                    ASSERT_NE(card(page, id)->findChild<QToolButton*>(child), nullptr) << id << child;
            }
            EXPECT_FALSE(card(page, "YAHOO")->findChild<QToolButton*>("dataSourceUp")->isEnabled());
            EXPECT_FALSE(card(page, "CURRENCY_API")->findChild<QToolButton*>("dataSourceDown")->isEnabled());
            ASSERT_NE(card(page, "TENCENT")->findChild<QLabel*>("dataSourceRate"), nullptr);
            EXPECT_EQ(card(page, "TENCENT")->findChild<QLabel*>("dataSourceRate")->text(),
                      "Rate limit: 60/min · concurrency 2");
            // A provider that declares no budget shows no rate line rather than "0/min".
            for (const char* id : {"YAHOO", "SINA", "CURRENCY_API"})
                EXPECT_EQ(card(page, id)->findChild<QLabel*>("dataSourceRate"), nullptr) << id;
            EXPECT_EQ(card(page, "YAHOO")->findChild<QLabel*>("dataSourceCoverage")->text(), "Global coverage");
            EXPECT_EQ(card(page, "YAHOO")->findChild<QLabel*>("dataSourceProbe")->text(), "Not tested yet");
            host.save("data_sources_page_untested");

            // SINA stands second, so one step up swaps it with YAHOO.
            QTest::mouseClick(card(page, "SINA")->findChild<QToolButton*>("dataSourceUp"), Qt::LeftButton);
            // The order changes only after the write has come back through the watched priorities.
            // The emptiness check guards front() in case no card is visible at that moment.
            ASSERT_TRUE(testing::serveEventsUntil([&] {
                const auto order = shownOrder(page);
                return !order.empty() && order.front() == "SINA";
            }));
            EXPECT_EQ(shownOrder(page), (std::vector<QString>{"SINA", "YAHOO", "TENCENT", "CURRENCY_API"}));
            const auto kv = stored();
            EXPECT_EQ(kv.at("provider.priority.SINA"), "0");
            EXPECT_EQ(kv.at("provider.priority.YAHOO"), "1");
            EXPECT_EQ(kv.at("provider.priority.TENCENT"), "2");
            EXPECT_EQ(kv.at("provider.priority.CURRENCY_API"), "3");

            QTest::mouseClick(page->findChild<QToolButton*>("dataSourcesTest"), Qt::LeftButton);
            // Waits for both the message and all four results: the message is dereferenced next,
            // and the card checks need the results.
            ASSERT_TRUE(testing::serveEventsUntil([&] {
                return host.messenger()->current() != nullptr && container.read(providerHealthProvider).size() == 4;
            }));
            // The message reports success although SINA's probe threw, since the run itself
            // completed.
            EXPECT_EQ(host.messenger()->current()->findChild<QLabel*>()->text(), "Saved.");
            host.messenger()->hideCurrent();
            // The card is fetched anew on each pass, as a rebuild may have replaced it since the
            // last one.
            ASSERT_TRUE(testing::serveEventsUntil([&] {
                auto* c = card(page, "SINA");
                return c && c->findChild<QLabel*>("dataSourceProbe")->text().startsWith("Unreachable · ");
            }));
        } else {
            ASSERT_TRUE(testing::serveEventsUntil([&] { return shownOrder(page).size() == 4; }));
        }
        test::drainEvents();
        host.save("data_sources_page");
    }
}

// Uses the list widget without the page or a database: results are passed in directly, first two
// of them, then none.
TEST_F(DataSourcesPageTest, TheHealthListShowsOneRowPerResultOrItsHint) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host{brightness, QStringLiteral("en"), QSize(520, 360)};
        auto* list = new SourceHealthList({{"SINA", probeResult("SINA", false, 0, std::string(150, 'e'))},
                                           {"YAHOO", probeResult("YAHOO", true, 87)}},
                                          &host);
        host.setContent(list);
        host.show();
        test::drainEvents();
        const auto details = list->findChildren<QLabel*>("sourceHealthDetail");
        ASSERT_EQ(details.size(), 2);
        // The tooltip keeps the whole 150-character error, while sourceHealthDetail cuts it after
        // 100.
        EXPECT_EQ(details[0]->toolTip(), QString(150, 'e'));
        EXPECT_EQ(details[1]->text(), "Reachable · 87ms");
        host.save("source_health_list");
    }
    test::ThemedHost host{Brightness::light};
    auto* empty = new SourceHealthList({}, &host);
    host.setContent(empty);
    // An empty map must give no rows but the hint. The host is never shown here, which is enough
    // for looking up children and reading text.
    EXPECT_EQ(empty->findChildren<QWidget*>("sourceHealthRow").size(), 0);
    EXPECT_EQ(empty->findChild<QLabel*>("sourceHealthEmpty")->text(), "Check reachability and latency");
}

}  // namespace
}  // namespace qv
