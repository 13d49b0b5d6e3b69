/*
 * Runs the mail review page against a fake mailbox service and a temporary seeded database, and
 * checks what ends up on screen, in the stored activities and in the requests sent. One plain test
 * covers the form's helper functions; the others share a fixture that builds the provider
 * container once and opens pages in it. A mail goes from the service's answers through the parser
 * into the form, and a click on submit stores the activity and then reports the mail as read. Page
 * work is asynchronous, so the tests wait on a condition before they look at results.
 */
#include "features/mail/presentation/mail_review_page.h"

#include "core/database/app_database.h"
#include "core/exposure/feature_exposure.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "features/mail/data/mail_api.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/mail_parser_engine.h"
#include "features/mail/presentation/mail_activity_form_model.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_mailbox_service.h"
#include "support/mail_api_client.h"
#include "support/mail_samples.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

const char* const kReviewTradeText = testing::kHsbcTradeNoticeText;

// The same notice as plain text and as HTML: one trade, not two.
std::string reviewRawMail() {
    // Line feeds become <br> and carriage returns are dropped, so the HTML part carries the same
    // lines as the plain part and the parser can see them as one trade.
    std::string html = "<html><body><p>";
    for (char c : std::string(kReviewTradeText)) {
        if (c == '\n') html += "<br>";
        else if (c != '\r') html += c;
    }
    html += "</p></body></html>";
    return std::string("From: HSBC <notify@hsbc.com.hk>\r\n"
                       "Subject: =?UTF-8?B?5Yyv6LGQIOS6pOaYk+mAmuefpQ==?=\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                       "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") +
           kReviewTradeText + "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--b1--\r\n";
}

// The mail's JSON as the service returns it. rawStored and rawState are set separately, so a
// caller that wants a mail without raw text has to pass both in agreement.
std::string reviewDetailJson(bool rawStored, const std::string& rawState = "stored", int size = 2048) {
    return nlohmann::json{{"id", "m1"},
                          {"from", "notify@hsbc.com.hk"},
                          {"fromName", "HSBC"},
                          {"subject", "=?UTF-8?B?5Yyv6LGQIOS6pOaYk+mAmuefpQ==?="},
                          {"receivedAt", "2024-03-05T01:31:00Z"},
                          {"size", size},
                          {"rawState", rawState},
                          {"rawStored", rawStored}}
        .dump();
}

// Fixture for the page tests: the members below live for one test, so hits, activities and the
// close result start empty each time, apart from the seeded data.
class MailReviewPageTest : public test::PageTest {
protected:
    MailReviewPageTest() {
        // Seeding comes before any page opens, because the tests pick the account seed-account-hkd
        // from the form's list.
        await(TestDataService(database, clockRef).seed());
        api = testing::mailApiAt(service.base());
        // The overrides put the page on this fixture's api, database and clock. The access policy
        // turns both mail feature keys off by name although their category is on, so the form is
        // tested without those extras.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mailApiProvider.overrideWithValue(api),
            appDatabaseProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(clockRef),
            accessPolicyProvider.overrideWithValue(AccessPolicy(FeatureExposureState(
                true, {{FeatureCategory::experimental, true}},
                {{"experimental.mailExtraTradeSides", false}, {"experimental.mailAdvancedFields", false}}))),
        });
        // Answered here for all tests, since both a save and a mark-read post to this address.
        service.answer("POST /v1/mail/m1/read", {200, R"({"updated":1})"});
    }
    ~MailReviewPageTest() override {
        // Widgets go before the container they were built over; the explicit resets keep that
        // order even if the members are rearranged.
        host.reset();
        container.reset();
    }

    MailReviewPage* open(std::optional<std::string> mailId, Brightness brightness = Brightness::light) {
        host = hostOver(*container, brightness);
        // Cleared for each page. A value left by an earlier page would end the next wait for
        // closing at once.
        closed.reset();
        page = new MailReviewPage(std::move(mailId), {[this](bool changed) { closed = changed; }});
        host->setContent(page);
        host->show();
        // Builds the page now instead of on a later event, then waits for loading to end and
        // drains what is still queued, so callers can look up widgets straight away.
        page->ensureBuilt();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        test::drainEvents();
        return page;
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        // Searches the whole widget tree by object name and type; null when either does not match.
        return host->findChild<T*>(name);
    }
    void chooseAccount(const std::string& id) {
        // The assertion leaves this helper, not the calling test. An id that is not in the list
        // changes nothing and raises no failure here.
        auto* field = find<LabelledDropdown>("mailAccountField");
        ASSERT_NE(field, nullptr);
        for (int i = 0; i < field->count(); ++i)
            if (field->valueAt(i).toStdString() == id) {
                field->combo()->setCurrentIndex(i);
                // A combo box does not emit activated when its index is set from code, so the
                // signal a user's choice would send is emitted by hand.
                emit field->combo()->activated(i);
            }
        test::drainEvents();
    }
    std::vector<ActivityRecord> mailActivities() {
        std::vector<ActivityRecord> out;
        // Keeps activities whose source starts with "email", which covers "email_manual" too and
        // leaves out records with another source or none.
        for (auto& a : await(ActivityRepository(*database, clock).getAll()))
            if (a.sourceSystem && a.sourceSystem->rfind("email", 0) == 0) out.push_back(a);
        return out;
    }
    std::vector<std::string> readBodies() {
        std::vector<std::string> out;
        // Bodies stay in the order the requests arrived, so index 0 belongs to the first save.
        for (const auto& h : service.hits())
            if (h.method == "POST" && h.target == "/v1/mail/m1/read") out.push_back(h.body);
        return out;
    }
    QString snackbarText() const { return host->snackbarText(); }
    // Stores a screenshot; it does not submit the form. Pending events are drained first so the
    // picture shows the finished layout.
    void save(const QString& name) {
        test::drainEvents();
        EXPECT_FALSE(test::saveScreen(host.get(), "mail_review_page_" + name).isEmpty());
    }

    // Fixes local time at UTC+8: the sample mail received at 01:31 UTC falls at 09:31 on the same
    // day.
    testing::ScopedTimeZone tz{"Asia/Hong_Kong"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2024, 3, 6, 8)};
    // Shares the clock without owning it: the deleter does nothing, because the clock is a member
    // of the fixture and is destroyed with it.
    std::shared_ptr<const Clock> clockRef{&clock, [](const Clock*) {}};
    // Opened from dir in its initializer, so dir has to be declared above it; that also keeps the
    // directory until the fixture's hold on the database is gone.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("review.db"));
    qv::testing::FakeMailboxService service;
    std::shared_ptr<MailApi> api;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    MailReviewPage* page = nullptr;
    // Empty until the page asks to close, then the flag it passed.
    std::optional<bool> closed;
};

TEST(MailActivityFormModelTest, AccountsAssetsAndAmounts) {
    // A run of stars stands for any number of hidden characters, none included: "12**78" fits both
    // "125678" and "1278". The visible parts must appear in order, and a mask of stars alone
    // matches nothing.
    EXPECT_TRUE(maskedAccountMatch("12**78", "125678"));
    EXPECT_TRUE(maskedAccountMatch("12**78", "1278"));
    EXPECT_TRUE(maskedAccountMatch("****5678", "9912345678"));
    EXPECT_FALSE(maskedAccountMatch("****", "1234"));
    EXPECT_FALSE(maskedAccountMatch("78**12", "125678"));

    AccountRecord a, b, c;
    a.id = "A";
    b.id = "B";
    c.id = "C";
    c.accountNumber = "1234-0000-5678";
    MailModel model;
    // Three traps around the right entry: "usd" also occurs in the text but is shorter, the blank
    // keyword must not match everything, and "hsbc" points to an account that is not in the list.
    model.accountMap = {{"usd", "A"}, {"hsbc usd", "B"}, {"  ", "A"}, {"hsbc", "gone"}};
    ParsedTrade trade;
    trade.account = "HSBC USD account";
    EXPECT_EQ(resolveMailAccount(trade, model, {a, b, c}), "B");  // the longer keyword first
    trade.account = "1234****5678";
    // With no account map the masked number is compared with the accounts' own numbers, and c's
    // fits despite its dashes.
    EXPECT_EQ(resolveMailAccount(trade, MailModel{}, {a, b, c}), "C");
    trade.account = "****";
    // A mask without digits gives no account instead of a guess.
    EXPECT_EQ(resolveMailAccount(trade, MailModel{}, {a, b, c}), std::nullopt);

    const auto q = std::optional<Decimal>(Decimal("10")), p = std::optional<Decimal>(Decimal("2.5")),
               f = std::optional<Decimal>(Decimal("1")), t = std::optional<Decimal>(Decimal("0.2"));
    // 10 × 2.5 = 25. A buy adds the costs, 25 + 1 + 0.2 = 26.2, and a sell takes them off, 25 - 1
    // - 0.2 = 23.8. With the last argument false the 0.2 is left out, giving 26.
    EXPECT_EQ(recalculatedMailAmount(ActivityType::buy, q, p, f, t, true), Decimal("26.2"));
    EXPECT_EQ(recalculatedMailAmount(ActivityType::sell, q, p, f, t, true), Decimal("23.8"));
    EXPECT_EQ(recalculatedMailAmount(ActivityType::buy, q, p, f, t, false), Decimal("26"));
    // A missing price gives no amount, not zero.
    EXPECT_EQ(recalculatedMailAmount(ActivityType::buy, q, std::nullopt, f, t, true), std::nullopt);
    EXPECT_EQ(mailActivityTypeChoices(false).size(), 2u);
    EXPECT_EQ(mailActivityTypeChoices(true).size(), 13u);
}

TEST_F(MailReviewPageTest, ARawMailBecomesOneActivityEvenWhenSavedTwice) {
    service.answer("GET /v1/mail/m1", {200, reviewDetailJson(true)});
    service.answer("GET /v1/mail/m1/raw", {200, reviewRawMail(), "message/rfc822"});
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open("m1", b);
        ASSERT_NE(page->result(), nullptr);
        EXPECT_EQ(page->result()->trades.size(), 1u);  // text and HTML parts: one trade
        // The subject arrives as a MIME encoded word; the preview has to show it decoded.
        EXPECT_EQ(find<QLabel>("mailPreviewSubject")->text(), QString::fromUtf8("匯豐 交易通知"));
        chooseAccount("seed-account-hkd");
        EXPECT_EQ(find<FormTextField>("mailQuantityField")->text(), "1000");
        save(b == Brightness::light ? "mail_light" : "mail_dark");
    }
    // Works on the page left open by the loop's last, dark pass; the loop itself submitted
    // nothing.
    auto* quantity = find<FormTextField>("mailQuantityField");
    quantity->setText("10");
    // Sends the signal typing would send, which makes the form recalculate the amount from the new
    // quantity.
    emit quantity->textEdited("10");
    EXPECT_EQ(find<FormTextField>("mailAmountField")->text(), "3255");  // 10 × 320.5 + 50
    QTest::mouseClick(find<QPushButton>("mailSubmitButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }));
    auto saved = mailActivities();
    ASSERT_EQ(saved.size(), 1u);
    // The key comes from the mail and not from the form's values, which is what lets a later save
    // of the same mail find this activity.
    EXPECT_EQ(saved[0].idempotencyKey, "mail:m1:0");
    EXPECT_EQ(saved[0].sourceRecordId, "m1");
    ASSERT_EQ(readBodies().size(), 1u);
    // The read request names the stored activity, so the service can tie the mail to it.
    EXPECT_EQ(nlohmann::json::parse(readBodies()[0]).at("activityId"), saved[0].id);

    // Opened again and saved again: the first activity is found, nothing is written.
    open("m1");
    // The form is parsed afresh, so its quantity is no longer the 10 that was stored. The save
    // must still find the first activity, which shows that edited values play no part in the
    // match.
    chooseAccount("seed-account-hkd");
    QTest::mouseClick(find<QPushButton>("mailSubmitButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }));
    EXPECT_EQ(mailActivities().size(), 1u);
    ASSERT_EQ(readBodies().size(), 2u);
    // The mail is reported read a second time, with the first activity's id.
    EXPECT_EQ(nlohmann::json::parse(readBodies()[1]).at("activityId"), saved[0].id);
}

TEST_F(MailReviewPageTest, AMailWithoutItsRawTextOffersMarkRead) {
    // 300000 bytes / 1024 = 292.97, shown as 293 KB. No raw answer is set up, since the detail
    // already says the text is not stored.
    service.answer("GET /v1/mail/m1", {200, reviewDetailJson(false, "too_large", 300000)});
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open("m1", b);
        ASSERT_NE(find<QLabel>("mailNoRawMessage"), nullptr);
        EXPECT_TRUE(find<QLabel>("mailNoRawMessage")->text().contains("293 KB"));
        save(b == Brightness::light ? "too_large_light" : "too_large_dark");
    }
    QTest::mouseClick(find<QPushButton>("mailNoRawMarkRead"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }));
    // Marking as read counts as a change even though no activity was saved, and the posted body is
    // an empty object because there is no id to send.
    EXPECT_EQ(*closed, true);
    EXPECT_EQ(readBodies(), (std::vector<std::string>{"{}"}));

    // Takes the place of the earlier answer for the same address. The page should show the message
    // from the error body itself.
    service.answer("GET /v1/mail/m1", {404, R"({"error":{"message":"Mail not found"}})"});
    open("m1");
    ASSERT_NE(find<QLabel>("mailReviewErrorText"), nullptr);
    EXPECT_EQ(find<QLabel>("mailReviewErrorText")->text(), "Mail not found");
}

TEST_F(MailReviewPageTest, PastedTextParsesAndSavesWithoutAKey) {
    open(std::nullopt);
    save("manual_input_light");
    // Parsing an empty input shows a hint and leaves the page on the input.
    QTest::mouseClick(find<QPushButton>("mailParseButton"), Qt::LeftButton);
    EXPECT_EQ(snackbarText(), "Paste or recognize mail content first");

    QGuiApplication::clipboard()->setText(QString::fromUtf8(kReviewTradeText));
    QTest::mouseClick(find<QPushButton>("mailPasteButton"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("mailParseButton"), Qt::LeftButton);
    // Both conditions are needed: an idle page is also not loading, so that check alone could pass
    // before the parse has begun.
    EXPECT_TRUE(waitUntil([&] { return page->result() != nullptr && !page->isLoading(); }));
    test::drainEvents();
    EXPECT_EQ(page->result()->trades.size(), 1u);
    chooseAccount("seed-account-hkd");
    save("manual_result_light");

    // Back returns to the input with the text kept; from the input it lets the page close.
    EXPECT_TRUE(page->handleBack());
    EXPECT_EQ(page->result(), nullptr);
    EXPECT_TRUE(find<QPlainTextEdit>("mailManualText")->toPlainText().contains("00700"));
    EXPECT_FALSE(page->handleBack());

    // Parses the kept text again without a second paste. The form is new, so the account has to be
    // chosen again.
    QTest::mouseClick(find<QPushButton>("mailParseButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return page->result() != nullptr && !page->isLoading(); }));
    test::drainEvents();
    chooseAccount("seed-account-hkd");
    QTest::mouseClick(find<QPushButton>("mailSubmitButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }));
    const auto saved = mailActivities();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].sourceSystem, "email_manual");
    // Pasted text has no mail id, so there is nothing to build a key or a source record from, and
    // no mail to mark as read.
    EXPECT_FALSE(saved[0].idempotencyKey);
    EXPECT_FALSE(saved[0].sourceRecordId);
    EXPECT_TRUE(readBodies().empty());
}

// The user's back, as the window delivers it: with a parsed result it returns to the input and the page
// stays; from the input it goes back to the inbox.
TEST_F(MailReviewPageTest, BackFromAManualResultReturnsToTheInputThenLeaves) {
    RouterConfig config;
    RouteDefinition parse;
    parse.path = "parse";
    parse.name = "settingsMailParse";
    // The empty Navigation leaves close unset, so leaving this page has to come from the router
    // and not from the page's own callback.
    parse.builder = [](const RouteState&, Router&) -> QWidget* { return new MailReviewPage(std::nullopt, {}); };
    RouteDefinition inbox;
    inbox.path = "/settings/mail";
    inbox.name = "settingsMail";
    inbox.builder = [](const RouteState&, Router&) -> QWidget* { return new QLabel("inbox"); };
    // The child route is copied in before inbox is copied into the config; the other way round the
    // config would lack it. Its relative path makes the full address /settings/mail/parse.
    inbox.routes.push_back(parse);
    config.routes.push_back(inbox);
    Router router(std::move(config));
    host = hostOver(*container, Brightness::dark);
    auto* view = new RouterView(router);
    host->setContent(view);
    host->show();
    router.go("/settings/mail/parse");
    // This page is made by the route, so the fixture's page member stays null and the test uses
    // review instead.
    auto* review = qobject_cast<MailReviewPage*>(view->currentPage());
    ASSERT_NE(review, nullptr);
    review->ensureBuilt();
    test::drainEvents();
    find<QPlainTextEdit>("mailManualText")->setPlainText(QString::fromUtf8(kReviewTradeText));
    review->parseManual();
    ASSERT_TRUE(waitUntil([&] { return review->result() != nullptr && !review->isLoading(); }));
    save("manual_result_dark");

    view->activateWindow();
    // Keyboard focus needs an active window, and activation is asynchronous on many platforms.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
    QWidget* inForm = nullptr;
    // Takes the first visible widget that accepts Tab focus, so the key press starts inside the
    // form, as it would for a user who is editing.
    for (QWidget* w : review->findChildren<QWidget*>())
        if (!inForm && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) inForm = w;
    ASSERT_NE(inForm, nullptr);
    inForm->setFocus();
    // Alt+Left goes through the window's key handling, unlike the direct handleBack calls in the
    // test above.
    QTest::keyClick(inForm, Qt::Key_Left, Qt::AltModifier);
    test::drainEvents();
    EXPECT_EQ(view->currentPage(), review);
    EXPECT_EQ(review->result(), nullptr);
    auto* input = find<QPlainTextEdit>("mailManualText");
    EXPECT_TRUE(input->toPlainText().contains("00700"));
    save("manual_input_after_back_dark");
    // The second press comes from the text box, which must let the shortcut through instead of
    // using it to move the cursor.
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Left, Qt::AltModifier);
    test::drainEvents();
    EXPECT_EQ(router.currentLocation().path, "/settings/mail");
    // Going back twice must not store anything, even though a trade had been parsed.
    EXPECT_TRUE(mailActivities().empty());
}

}  // namespace
}  // namespace qv
