/*
 * Drives the inbox page against a fake mailbox service and a temporary database, and checks the
 * list helpers and the row model without a page. The fixture overrides the API, the database and
 * the access policy in a provider container, then shows the page in a themed host built over it.
 * Page tests set the service's answers before opening the page, act through clicks, keys or the
 * page's own methods, and wait for the asynchronous result before they check widgets, recorded
 * requests or callbacks. Answers for a follow-up request must likewise be set before the action
 * that causes it.
 */
#include "features/mail/presentation/mail_inbox_page.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/exposure/feature_exposure.h"
#include "core/localization/l10n_ext.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/popup_menu.h"
#include "features/mail/data/mail_api.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/mail/presentation/mail_inbox_model.h"
#include "features/mail/presentation/mail_list_delegate.h"
#include "features/mail/presentation/mail_list_model.h"
#include "features/mail/presentation/mail_strings.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_mailbox_service.h"
#include "support/mail_api_client.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QApplication>
#include <QAbstractScrollArea>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

// The counts feed the read filter's label and the shared unread count. A trimmedRead above zero
// makes the end of the read list name the readLimit of 50 kept mails.
std::string inboxMailboxJson(const std::string& status = "active", int unread = 3, int read = 2,
                             int trimmedRead = 0) {
    nlohmann::json m{{"id", "mb1"},
                     {"address", "k7q2x9@in.quenvale.example"},
                     {"status", status},
                     {"unreadCount", unread},
                     {"readCount", read},
                     {"storageBytes", 40960},
                     {"retention", {{"readLimit", 50}, {"unreadLimit", 300}, {"trimmedReadTotal", trimmedRead}}}};
    return nlohmann::json{{"mailbox", m}}.dump();
}

// A page of mails m<first>..m<first+count-1>; every third one read.
std::string inboxPageJson(int first, int count, bool hasMore, const std::string& cursor = {}, bool allUnread = false) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = first; i < first + count; ++i) {
        nlohmann::json item{{"id", "m" + intText(i)},
                            {"from", "notice@broker.example"},
                            {"subject", i % 4 == 1 ? "=?UTF-8?B?5oiQ5Lqk56Gu6K6k?=" : "Trade confirmation #" + intText(i)},
                            {"receivedAt", "2024-03-05T0" + intText(1 + i % 8) + ":2" + intText(i % 10) + ":00Z"},
                            {"size", 2048},
                            {"rawState", i == 2 ? "too_large" : "stored"},
                            {"rawStored", i != 2}};
        // A mail counts as read once it has readAt. With allUnread the key is left out throughout,
        // which a test needs when it wants to choose every mail of the page.
        if (!allUnread && i % 3 == 0) item["readAt"] = "2024-03-06T00:00:00Z";
        items.push_back(item);
    }
    nlohmann::json page{{"items", items}, {"hasMore", hasMore}};
    // Without a cursor the key is absent rather than an empty string.
    if (!cursor.empty()) page["nextCursor"] = cursor;
    return page.dump();
}

class MailInboxPageTest : public test::PageTest {
protected:
    // The members below are already built when this body runs, so the service has its address and
    // the database is open. The access policy is fixed here as well: a test that wants another one
    // has to replace the container before it opens the page.
    MailInboxPageTest() {
        api = testing::mailApiAt(service.base());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mailApiProvider.overrideWithValue(api),
            appDatabaseProvider.overrideWithValue(database),
            accessPolicyProvider.overrideWithValue(AccessPolicy(FeatureExposureState(
                true, {{FeatureCategory::experimental, true}}, {{"experimental.mailRotateAddress", rotateVisible}}))),
        });
    }
    // The host was built over *container, so its widgets have to go before the container does.
    ~MailInboxPageTest() override {
        host.reset();
        container.reset();
    }

    // May be called several times in a test. Each call replaces the host and with it the earlier
    // page, so widget pointers found before the call are stale after it. The container, the
    // database and the recorded callbacks carry over, which lets a second visit find what the
    // first one cached.
    MailInboxPage* open(Brightness brightness = Brightness::light, bool waitForList = true) {
        host = hostOver(*container, brightness);
        MailInboxPage::Navigation nav;
        nav.push = [this](const std::string& to) { pushed.push_back(to); };
        nav.openMail = [this](const std::string& id) { opened.push_back(id); };
        page = PageTest::open(*host, new MailInboxPage(nav));
        // Passing false returns without waiting for the answers, for a test that watches the page
        // while it loads.
        if (waitForList) {
            EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        }
        test::drainEvents();
        return page;
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        return host->findChild<T*>(name);
    }
    // Counts by prefix: rfind from position 0 matches only at the start. "/v1/mail" would also
    // count "/v1/mailbox" and "/v1/mail/read", so a caller that wants list requests alone passes
    // "/v1/mail?".
    int hitsOf(const std::string& method, const std::string& prefix) {
        int n = 0;
        for (const auto& h : service.hits()) n += h.method == method && h.target.rfind(prefix, 0) == 0;
        return n;
    }
    QString snackbarText() const { return host->snackbarText(); }
    // The row of a mail as the list shows it; invalid when it is not listed.
    QModelIndex row(const std::string& id) const {
        auto* view = find<QListView>("mailInboxRows");
        // Rows of a hidden list do not count as shown, even if the model still holds them.
        if (!view || !view->isVisible()) return {};
        QAbstractItemModel* model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex at = model->index(r, 0);
            if (at.data(MailListModel::idRole).toString().toStdString() == id) return at;
        }
        return {};
    }
    // The point is in viewport coordinates, as visualRect gives them, so clicks at it must be sent
    // to the view's viewport and not to the view. The list has to exist, since the view is not
    // checked here.
    QPoint rowCentre(const std::string& id) const {
        auto* view = find<QListView>("mailInboxRows");
        return view->visualRect(row(id)).center();
    }
    QString footerText() const {
        auto* footer = find<QLabel>("mailListFooter");
        return footer ? footer->text() : QString();
    }
    // Pending events run first so that the picture shows the finished layout; an empty result from
    // saveScreen means that no picture was written.
    void save(const QString& name) {
        test::drainEvents();
        EXPECT_FALSE(test::saveScreen(host.get(), "mail_inbox_page_" + name).isEmpty());
    }

    // Declared first so that the zone is in force before anything else of the fixture is built and
    // until all of it is gone. The expected days and times are eight hours ahead of UTC.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // The database file lies in dir, so dir has to be declared before it and be destroyed after
    // it.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("inbox.db"));
    qv::testing::FakeMailboxService service;
    std::shared_ptr<MailApi> api;
    bool rotateVisible = false;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    MailInboxPage* page = nullptr;
    std::vector<std::string> pushed;
    std::vector<std::string> opened;
};

TEST(MailInboxModelTest, SizesChunksAndLateNextPages) {
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte and reads "1024 KB", not "1.0 MB". Kilobytes round to whole numbers, so 1536 bytes,
    // which is 1.5 KB, become "2 KB" and 300000 bytes, about 292.97 KB, become "293 KB". Megabytes
    // keep one decimal.
    const std::pair<std::int64_t, const char*> sizes[] = {{0, "0 B"},           {1023, "1023 B"},
                                                          {1024, "1 KB"},        {1536, "2 KB"},
                                                          {1048575, "1024 KB"},  {1048576, "1.0 MB"},
                                                          {20971520, "20.0 MB"}, {300000, "293 KB"}};
    for (const auto& [n, text] : sizes) EXPECT_EQ(formatMailSize(n), text) << n;

    std::vector<std::string> ids;
    for (int i = 0; i < 250; ++i) ids.push_back("m" + intText(i));
    // 250 ids make chunks of 100, 100 and 50 in their old order, so the second one starts with
    // m100. No ids make no chunk at all, rather than one empty chunk.
    const auto chunks = mailIdChunks(ids);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 100u);
    EXPECT_EQ(chunks[2].size(), 50u);
    EXPECT_EQ(chunks[1].front(), "m100");
    EXPECT_TRUE(mailIdChunks({}).empty());

    MailListPaging paging;
    MailPage first;
    first.items.resize(2);
    first.nextCursor = "c1";
    first.hasMore = true;
    // beginReload hands out a generation number that the first page must bring back to be accepted
    // as the answer to that reload.
    paging.applyFirstPage(paging.beginReload(), first);
    auto request = paging.beginLoadMore();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->cursor, "c1");
    EXPECT_FALSE(paging.beginLoadMore());  // one page request at a time
    // The filter changes while the next page is on its way: its answer belongs to the old list.
    const int reload = paging.beginReload();
    MailPage late;
    late.items.resize(30);
    // The request still carries the generation from before the second beginReload, so its 30 mails
    // are refused. The list stays empty until the fresh first page arrives.
    EXPECT_FALSE(paging.applyNextPage(request->generation, late));
    EXPECT_TRUE(paging.items().empty());
    MailPage fresh;
    fresh.items.resize(1);
    paging.applyFirstPage(reload, fresh);
    EXPECT_EQ(paging.items().size(), 1u);
    // The refused request must not leave the loading mark set, or no further page could ever be
    // asked for.
    EXPECT_FALSE(paging.loadingMore());

    MailSelection selection;
    selection.toggle("b");
    selection.toggle("a");
    selection.toggle("c");
    selection.toggle("a");
    // The ids keep the order in which they were chosen, not the alphabetical one: b, a, c with a
    // toggled off again leaves b, c.
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"b", "c"}));
}

TEST(MailListModelTest, RowsShowTheDecodedSubjectAndOneRowChangesOnSelection) {
    qv::testing::ScopedTimeZone tz{"Asia/Shanghai"};
    const MailStrings s(l10nOrEnglish(nullptr));
    std::vector<MailListRow> rows;
    // The three mails cover an encoded subject with a body too large to store, a blank subject on
    // a read mail, and a missing subject with the body still pending. The first arrives at 23:05
    // UTC, which is 07:05 on the next day in the test's zone.
    for (const char* json : {R"({"id":"a","from":"x@y","subject":"=?UTF-8?B?5oiQ5Lqk56Gu6K6k?=",
                                 "receivedAt":"2024-03-05T23:05:00Z","size":1,"rawState":"too_large","rawStored":false})",
                             R"({"id":"b","from":"x@y","subject":"  ","receivedAt":"2024-03-05T01:02:00Z","size":1,
                                 "rawState":"stored","rawStored":true,"readAt":"2024-03-06T00:00:00Z"})",
                             R"({"id":"c","from":"x@y","receivedAt":"2024-03-05T01:02:00Z","size":1,
                                 "rawState":"pending","rawStored":false})"})
        rows.push_back(mailListRow(MailItem::fromJson(nlohmann::json::parse(json)), s));
    EXPECT_EQ(rows[0].title, QString::fromUtf8("成交确认"));
    EXPECT_EQ(rows[0].note, s.tooLargeShort());
    EXPECT_EQ(rows[0].day, "03-06");  // the local day, past midnight in Shanghai
    EXPECT_EQ(rows[0].clock, "07:05");
    EXPECT_TRUE(rows[0].unread);
    EXPECT_EQ(rows[1].title, s.noSubject());
    EXPECT_TRUE(rows[1].note.isEmpty());
    EXPECT_FALSE(rows[1].unread);
    EXPECT_EQ(rows[2].note, s.noBodyShort());

    MailListModel model;
    // The second argument turns on selection mode for all rows, and the third lists the chosen
    // ids.
    model.setRows(rows, true, {"c"});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.index(2).data(MailListModel::selectedRole).toBool());
    EXPECT_TRUE(model.index(0).data(MailListModel::selectionModeRole).toBool());
    // The spies are attached after setRows so that its own signals are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setSelected("a", true);
    model.setSelected("a", true);        // no change, no signal
    model.setSelected("missing", true);  // not listed
    // One signal whose first and last index are both row 0 means that only the touched row is
    // repainted. A model reset instead would make the view lose its current row.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 0);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_TRUE(model.index(0).data(MailListModel::selectedRole).toBool());
    EXPECT_EQ(model.rowOf("b"), 1);
    EXPECT_EQ(model.rowOf("missing"), -1);
}

TEST_F(MailInboxPageTest, ShowsTheMailboxAndCachesIt) {
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 6, false)});
    // Both passes use the same container and database, so the dark pass already starts with the
    // mailbox that the light pass cached.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open(b);
        EXPECT_EQ(page->appPage()->title(), "Mail transactions");
        ASSERT_TRUE(page->mailbox());
        EXPECT_EQ(find<QLabel>("mailboxAddress")->text(), "k7q2x9@in.quenvale.example");
        EXPECT_EQ(find<QLabel>("mailboxStatus")->text(), "Receiving");
        // The fake service gives its set answer whatever the query says, so read mails such as m3
        // are listed too although the request asks for unread ones.
        EXPECT_EQ(page->items().size(), 6u);
        EXPECT_EQ(find<Chip>("mailFilter_read")->text(), "2 read");
        EXPECT_EQ(footerText(), "No more mail");
        // The subject is decoded; a mail without its raw text says why.
        EXPECT_EQ(row("m1").data(Qt::DisplayRole).toString(), QString::fromUtf8("成交确认"));
        EXPECT_EQ(row("m3").data(Qt::DisplayRole).toString(), "Trade confirmation #3");
        ASSERT_TRUE(row("m2").isValid());
        EXPECT_EQ(row("m2").data(MailListModel::noteRole).toString(), "Too large");
        EXPECT_EQ(row("m3").data(MailListModel::noteRole).toString(), "");
        // m1 arrives at 02:21 UTC, eight hours before the local 10:21, so the day stays the same.
        EXPECT_EQ(row("m1").data(MailListModel::dayRole).toString(), "03-05");  // Asia/Shanghai
        EXPECT_EQ(row("m1").data(MailListModel::clockRole).toString(), "10:21");
        save(b == Brightness::light ? "mails_light" : "mails_dark");
    }
    // This relies on the list request being the last one of the visit, after the mailbox request.
    EXPECT_EQ(service.lastHit().target.find("status=unread") != std::string::npos, true);
    // The lambda takes its own copy of the shared pointer, so the database lives as long as the
    // job that uses it. The cached value is JSON text under a fixed key.
    const auto cached = await(database->run(
        [db = database](db::Executor& ex) { return db::AppKvDao(*db).read(ex, "mail.cached_mailbox"); }));
    ASSERT_TRUE(cached);
    EXPECT_EQ(nlohmann::json::parse(*cached).at("address"), "k7q2x9@in.quenvale.example");
    EXPECT_EQ(container->read(mailUnreadProvider.notifier())->state().unreadCount(), 3);

    // The next visit shows the cached card at once, the list loading under it.
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson("grace", 9, 0)});
    open(Brightness::light, false);
    EXPECT_TRUE(waitUntil([&] { return page->mailbox().has_value(); }));
    test::drainEvents();
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    test::drainEvents();
    // The cached mailbox was active, so this text can only come from the new answer, which has
    // replaced the cached card.
    EXPECT_EQ(find<QLabel>("mailboxStatus")->text(), "Grace period");

    // Grace: the menu enables receiving; without the rotate feature it has three entries.
    auto* menu = find<PopupMenuButton>("mailboxMenu");
    ASSERT_EQ(menu->entries().size(), 3u);
    EXPECT_EQ(menu->entries()[0].text, "Enable receiving");
}

TEST_F(MailInboxPageTest, NoMailboxShowsTheRequestAndDropsTheCache) {
    // A cached value that is not valid JSON must not keep the page from opening.
    await(database->run([db = database](db::Executor& ex) {
        db::AppKvDao(*db).write(ex, "mail.cached_mailbox", "{not json");
    }));
    service.answer("GET /v1/mailbox", {200, R"({"mailbox":null})"});
    // An unread count of 4 is set beforehand so that its removal can be seen: without a mailbox
    // there is no count to show.
    container->read(mailUnreadProvider.notifier())->updateFromSync(MailPoll{"active", 4});
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open(b);
        ASSERT_NE(find("MailboxEmpty"), nullptr);
        EXPECT_EQ(find("mailboxEmptyError"), nullptr);
        save(b == Brightness::light ? "no_mailbox_light" : "no_mailbox_dark");
    }
    EXPECT_FALSE(container->read(mailUnreadProvider.notifier())->state().poll);
    // The cached value is removed by a database job of its own, so the test reads again until it
    // is gone.
    EXPECT_TRUE(waitUntil([&] {
        return !await(database->run(
            [db = database](db::Executor& ex) { return db::AppKvDao(*db).read(ex, "mail.cached_mailbox"); }));
    }));

    // A failing service: its message and a retry; requesting posts to the mailbox path.
    service.answer("GET /v1/mailbox", {503, R"({"error":{"message":"Mail service unavailable"}})"});
    open();
    ASSERT_NE(find<QLabel>("mailboxEmptyError"), nullptr);
    EXPECT_EQ(find<QLabel>("mailboxEmptyError")->text(), "Mail service unavailable");
    save("service_error_light");
    // All three answers are set before the click, because the page refreshes the mailbox and the
    // list as soon as the POST succeeds.
    service.answer("POST /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 2, false)});
    QTest::mouseClick(find<QPushButton>("mailboxApplyButton"), Qt::LeftButton);
    // The page is already idle when the button is clicked, so isLoading alone would pass at once;
    // waiting for a mailbox is what holds the test until the new data is there.
    EXPECT_TRUE(waitUntil([&] { return page->mailbox().has_value() && !page->isLoading(); }));
    EXPECT_EQ(hitsOf("POST", "/v1/mailbox"), 1);
}

TEST_F(MailInboxPageTest, PagesNearTheEndAndRetriesAfterAFailure) {
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson("active", 40, 20, 12)});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 30, true, "c30")});
    open();
    ASSERT_EQ(page->items().size(), 30u);
    // The question mark keeps the mailbox request out of the count. At the top of a long list no
    // second page is asked for.
    EXPECT_EQ(hitsOf("GET", "/v1/mail?"), 1);

    // A failing next page: a snackbar, and the next scroll asks again with the same cursor.
    service.answer("GET /v1/mail", {500, R"({"error":{"message":"Listing failed"}})"});
    auto* bar = find<QScrollArea>("mailInboxList")->verticalScrollBar();
    // The rows must overflow the viewport, or the scroll below would be clamped and no next page
    // asked for.
    ASSERT_GT(bar->maximum(), 240);
    bar->setValue(bar->maximum() - 100);
    EXPECT_TRUE(waitUntil([&] { return snackbarText().contains("Listing failed"); }));
    EXPECT_EQ(page->items().size(), 30u);
    EXPECT_NE(service.lastHit().target.find("cursor=c30"), std::string::npos);

    service.answer("GET /v1/mail", {200, inboxPageJson(31, 5, false)});
    // The value has to differ from the last one, because a scroll bar signals only real changes.
    // Moving from 100 to 50 pixels before the end gives the page a new scroll to react to.
    bar->setValue(bar->maximum() - 50);
    EXPECT_TRUE(waitUntil([&] { return page->items().size() == 35u; }));
    EXPECT_NE(service.lastHit().target.find("cursor=c30"), std::string::npos);
    // The next page is appended: index 30 comes directly after m30, the last mail of the first
    // page.
    EXPECT_EQ(page->items()[30].id, "m31");
    test::drainEvents();
    EXPECT_EQ(footerText(), "No more mail");  // the unread filter never tells of trimmed read mail

    // The read filter at its end names the kept number.
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 3, false)});
    QTest::mouseClick(find<Chip>("mailFilter_read"), Qt::LeftButton);
    // The size tells the new list from the old one, which held 35 mails.
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading() && page->items().size() == 3u; }));
    test::drainEvents();
    EXPECT_NE(service.lastHit().target.find("status=read"), std::string::npos);
    // The text needs both the read filter and the 12 trimmed mails of the mailbox answer; the 50
    // is its readLimit.
    EXPECT_EQ(footerText(), "Older read mail was cleaned up; only the latest 50 are kept.");
}

TEST_F(MailInboxPageTest, MarksTheSelectionReadInChunks) {
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson("active", 250, 0)});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 250, false, {}, true)});
    // Each of the three requests is answered with 100, which would add up to 300. The message
    // below says 250, so it counts the chosen mails and not the answers.
    service.answer("POST /v1/mail/read", {200, R"({"updated":100})"});
    open();
    ASSERT_EQ(page->items().size(), 250u);
    // The long press starts selection mode with m1; without it the taps that follow would open the
    // mails instead of choosing them.
    page->longPressMail("m1");
    for (int i = 2; i <= 250; ++i) page->tapMail("m" + intText(i));
    EXPECT_EQ(page->selection().size(), 250u);
    test::drainEvents();
    EXPECT_EQ(find<QLabel>("mailSelectedCount")->text(), "250 selected");
    save("selection_light");
    QTest::mouseClick(find<QPushButton>("mailMarkReadButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return snackbarText() == "Marked 250 as read"; }));
    std::vector<std::size_t> sizes;
    for (const auto& h : service.hits())
        if (h.method == "POST" && h.target == "/v1/mail/read") sizes.push_back(nlohmann::json::parse(h.body)["ids"].size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    // Marking ends selection mode and loads the list again, so both have to settle before the
    // selection is checked.
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading() && !page->selectionMode(); }));
    EXPECT_TRUE(page->selection().empty());
}

TEST_F(MailInboxPageTest, ReadMailsAreNeverSelectedAndOpenOnTap) {
    rotateVisible = true;
    // The rotate entry depends on the access policy, which is fixed when a container is built, so
    // the container is replaced here while no host uses the old one.
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        mailApiProvider.overrideWithValue(api), appDatabaseProvider.overrideWithValue(database),
        accessPolicyProvider.overrideWithValue(AccessPolicy(FeatureExposureState(
            true, {{FeatureCategory::experimental, true}}, {{"experimental.mailRotateAddress", true}})))});
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 6, false)});
    open();
    auto* menu = find<PopupMenuButton>("mailboxMenu");
    // The visible rotate feature adds a fourth entry at the end, and an active mailbox offers
    // pausing where a paused or grace one would need enabling.
    ASSERT_EQ(menu->entries().size(), 4u);
    EXPECT_EQ(menu->entries()[0].text, "Pause receiving");
    EXPECT_EQ(menu->entries()[3].text, "Change address");

    page->longPressMail("m3");  // read
    EXPECT_TRUE(page->selectionMode());
    EXPECT_TRUE(page->selection().empty());
    // A read mail cannot be marked read again, so even in selection mode a tap on it opens it.
    page->tapMail("m3");
    EXPECT_EQ(opened, (std::vector<std::string>{"m3"}));
    page->tapMail("m1");
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m1"}));
    // Leaving selection mode drops the chosen mails, and the next tap on m1 opens it again.
    page->toggleSelection();
    EXPECT_TRUE(page->selection().empty());

    // Tapping a mail opens it; the page refreshes once it is shown again.
    const int before = hitsOf("GET", "/v1/mailbox");
    page->tapMail("m1");
    EXPECT_EQ(opened.back(), "m1");
    // Hiding and showing the page stands for going to the mail and coming back; the show event is
    // what sets off the refresh.
    page->hide();
    page->show();
    EXPECT_TRUE(waitUntil([&] { return hitsOf("GET", "/v1/mailbox") == before + 1; }));

    QTest::mouseClick(find<QWidget>("mailboxCopyButton"), Qt::LeftButton);
    EXPECT_EQ(snackbarText(), "Mailbox address copied");
    QTest::mouseClick(find<QWidget>("mailParseAction"), Qt::LeftButton);
    QTest::mouseClick(find<QWidget>("mailModelsAction"), Qt::LeftButton);
    EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/mail/parse", "/settings/mail/models"}));
}

TEST_F(MailInboxPageTest, RowsTapOnClickOrEnterAndSelectOnHoldRightClickOrMenuKey) {
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 6, false)});
    open();
    auto* view = find<QListView>("mailInboxRows");
    ASSERT_NE(view, nullptr);
    QWidget* rows = view->viewport();
    // The list is as tall as its rows: the page scrolls, not the list.
    EXPECT_EQ(view->visualRect(row("m6")).bottom() + 1 - MailListDelegate::kGap, view->height());

    QTest::mouseClick(rows, Qt::LeftButton, {}, rowCentre("m1"));
    EXPECT_EQ(opened, (std::vector<std::string>{"m1"}));

    // A right click starts choosing with that mail; clicks then choose, and a read mail still opens.
    QTest::mouseClick(rows, Qt::RightButton, {}, rowCentre("m4"));
    EXPECT_TRUE(page->selectionMode());
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m4"}));
    test::drainEvents();
    QTest::mouseClick(rows, Qt::LeftButton, {}, rowCentre("m1"));
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m4", "m1"}));
    EXPECT_TRUE(row("m1").data(MailListModel::selectedRole).toBool());
    QTest::mouseClick(rows, Qt::LeftButton, {}, rowCentre("m3"));
    EXPECT_EQ(opened, (std::vector<std::string>{"m1", "m3"}));

    // The keyboard: Space and Enter tap the current row, the menu key long-presses it.
    view->setFocus();
    view->setCurrentIndex(row("m1"));
    // m1 is already chosen, so Space takes it out and leaves m4. Return then chooses it again,
    // which puts it behind m4.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m4"}));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m4", "m1"}));
    view->setCurrentIndex(row("m2"));
    QTest::keyClick(view, Qt::Key_Menu);
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m4", "m1", "m2"}));
    test::drainEvents();
    EXPECT_EQ(find<QLabel>("mailSelectedCount")->text(), "3 selected");

    // Holding the button is the long press, and its release opens nothing.
    page->toggleSelection();
    test::drainEvents();
    QTest::mousePress(rows, Qt::LeftButton, {}, rowCentre("m5"));
    // The wait outlasts the time for a long press while the button is still down; a shorter one
    // would make the release an ordinary click that opens m5.
    QTest::qWait(650);
    QTest::mouseRelease(rows, Qt::LeftButton, {}, rowCentre("m5"));
    EXPECT_TRUE(page->selectionMode());
    EXPECT_EQ(page->selection().ids(), (std::vector<std::string>{"m5"}));
    // Still only m1 and m3 from the earlier clicks.
    EXPECT_EQ(opened.size(), 2u);
}

// Tab reaches the rows and leaves them with the next Tab; the arrow keys move through them, the page
// scrolling to keep the current row in sight; Enter opens it.
TEST_F(MailInboxPageTest, KeyboardReachesMovesThroughAndOpensTheRows) {
    service.answer("GET /v1/mailbox", {200, inboxMailboxJson()});
    service.answer("GET /v1/mail", {200, inboxPageJson(1, 30, false)});
    open();
    // Keyboard focus exists only in an active window, so without this focusWidget would be null
    // and Tab would have nowhere to start.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    auto* view = find<QListView>("mailInboxRows");
    ASSERT_NE(view, nullptr);
    auto currentId = [&] { return view->currentIndex().data(MailListModel::idRole).toString().toStdString(); };

    page->setFocus(Qt::TabFocusReason);
    // The limit of 40 presses ends the search when the list is not in the focus chain; the check
    // after it then fails instead of the test hanging.
    for (int i = 0; i < 40 && QApplication::focusWidget() != view; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view);
    // Coming to the list by Tab makes its first row current, so the arrow keys have a place to
    // start from.
    EXPECT_EQ(currentId(), "m1");

    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(currentId(), "m3");
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(currentId(), "m2");
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(currentId(), "m30");
    test::drainEvents();
    // The last row is on screen, inside the page's scroll area.
    auto* scroll = qobject_cast<QAbstractScrollArea*>(view->parentWidget());
    // The list does not scroll itself, so the walk goes up its parents to the nearest scroll area,
    // which is the page's.
    for (QWidget* w = view->parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QAbstractScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    // visualRect is relative to the list's viewport. Mapping its corner to the scroll area's
    // viewport tells whether the row is really in sight, and contains demands the whole row, not a
    // part of it.
    const QRect last = view->visualRect(view->currentIndex());
    const QRect shown(view->viewport()->mapTo(scroll->viewport(), last.topLeft()), last.size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << shown.y() << " " << scroll->viewport()->height();

    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<std::string>{"m30"}));
    // Tab goes on past the list rather than row by row.
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(currentId(), "m1");
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), view);
}

}  // namespace
}  // namespace qv
