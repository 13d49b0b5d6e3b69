/*
 * Drives the settings page through a themed test host and checks what comes out: dialogs,
 * snackbars, row texts, recorded routes and controller state. Three plain tests come first and
 * need no page: the tap counter, the typed confirmation words and the developer code. The others
 * share a fixture whose provider container outlives each host, so a setting written under one host
 * is still there for the next. Each of them opens the page before looking up rows, emits a click,
 * then waits, because many results arrive through the event loop after the click has returned.
 */
#include "core/security/app_lock_state.h"
#include "core/security/app_lock_timeout.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/pin_dialog.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/settings/domain/developer_access_code.h"
#include "features/settings/presentation/developer_pin_dialog.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/presentation/settings_view_model.h"
#include "features/settings/presentation/widgets/sacsea_ntusa_data_dialog.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/app_lock_controller.h"
#include "support/app_lock_fixture.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

// The counter takes the time as an argument, so gaps are simulated without sleeping. A gap of
// exactly 2000 ms still continues the run; 2001 ms makes that tap the first of a new one.
TEST(VersionTapCounterTest, SevenQuickTapsCompleteTheGestureAndStartOver) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> gapsMs;  // before taps 2..n
        int completesAt;                    // 1-based tap that completes, 0 when none
    };
    // In the last case tap 2 comes 100 ms after tap 1, then 2500 ms pass, so tap 3 counts as 1.
    // Taps 4 to 9 bring the count from 2 to 7, which completes on tap 9.
    const std::vector<Case> cases = {
        {"seven quick taps", {100, 100, 100, 100, 100, 100}, 7},
        {"six taps are not enough", {100, 100, 100, 100, 100}, 0},
        {"exactly two seconds still counts", {2000, 2000, 2000, 2000, 2000, 2000}, 7},
        {"a slower seventh tap counts as the first", {100, 100, 100, 100, 100, 2001}, 0},
        {"a pause restarts the count", {100, 2500, 100, 100, 100, 100, 100, 100}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionTapCounter counter;
        auto now = DateTime::utc(2024, 3, 5, 12);
        int completed = counter.tap(now) ? 1 : 0;
        for (std::size_t i = 0; i < c.gapsMs.size(); ++i) {
            now = DateTime::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + c.gapsMs[i] * 1000, true);
            // Gap i lies before tap i + 2, since tap 1 was made above the loop and taps count from
            // 1. Calling tap() first in the condition keeps feeding the counter after completion,
            // while the second test keeps the first completing tap on record.
            if (counter.tap(now) && !completed) completed = int(i) + 2;
        }
        EXPECT_EQ(completed, c.completesAt);
    }
    // After the gesture the count is 0: seven more taps are needed.
    VersionTapCounter counter;
    auto t = DateTime::utc(2024, 1, 1);
    // All taps carry the same instant, so a gap of zero counts as quick.
    for (int i = 0; i < 7; ++i) counter.tap(t);
    EXPECT_EQ(counter.count(), 0);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(counter.tap(t));
    EXPECT_TRUE(counter.tap(t));
}

// Each action has its own word, and the word of one must not confirm the other.
TEST(TypedConfirmationTest, OnlyTheExactWordAfterTrimmingConfirms) {
    const QString local = kDeleteLocalDataWord;
    const QString cloud = kDeleteCloudAccountWord;
    EXPECT_TRUE(typedConfirmationMatches("SACSEA_NTUSA", local));
    EXPECT_TRUE(typedConfirmationMatches("  SACSEA_NTUSA\t", local));
    // One near miss per rule: letter case, the separator, one character too many, one too few,
    // nothing typed, and the word that belongs to the cloud account deletion.
    for (const char* wrong : {"sacsea_ntusa", "SACSEA-NTUSA", "SACSEA_NTUSAX", "SACSEA_NTUS", "", "HJFVIG_ICDZH"})
        EXPECT_FALSE(typedConfirmationMatches(wrong, local)) << wrong;
    EXPECT_TRUE(typedConfirmationMatches(" HJFVIG_ICDZH ", cloud));
    EXPECT_FALSE(typedConfirmationMatches("SACSEA_NTUSA", cloud));
}

// The code is taken from its accessor and not written out here, so the test holds for whichever
// four digits it returns. Unlike the typed words, the code is not trimmed: a leading space makes
// it fail.
TEST(DeveloperAccessCodeTest, IsFourDigitsComparedExactly) {
    const std::string code(developerAccessCode());
    ASSERT_EQ(code.size(), 4u);
    for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9');
    EXPECT_TRUE(isDeveloperAccessCode(code));
    EXPECT_FALSE(isDeveloperAccessCode(" " + code));
    EXPECT_FALSE(isDeveloperAccessCode(code.substr(0, 3)));
}

// Common ground for the page tests: a container with the lock environment and a temporary database
// behind it, plus helpers to open the page and answer its dialogs. Hosts are locals of the tests,
// so they are gone before the container is destroyed.
class SettingsPageTest : public ::testing::Test {
protected:
    // The database override is added to those of the lock environment before the container is
    // built from the whole list. Both members are declared above the container and are therefore
    // ready when this body runs.
    SettingsPageTest() {
        auto overrides = lockEnv.overrides();
        overrides.push_back(databaseStateProvider.overrideWithValue(database));
        container = std::make_unique<ProviderContainer>(overrides);
    }

    // Attaches the container to the host before the page goes in, then forces the first build so
    // that callers can look up rows at once. The two callbacks stand in for the router: they
    // record each location and open nothing.
    SettingsPage* open(test::ThemedHost& host) {
        ProviderScope::attach(&host, container.get());
        auto* page = new SettingsPage({[this](const std::string& to) { pushed.push_back(to); },
                                       [this](const std::string& to) { replaced.push_back(to); }});
        host.setContent(page);
        host.show();
        page->ensureBuilt();
        return page;
    }
    // The window size is fixed, so screenshots of different themes and languages can be compared
    // side by side.
    std::unique_ptr<test::ThemedHost> makeHost(Brightness b = Brightness::light, const QString& lang = "en") {
        return std::make_unique<test::ThemedHost>(b, lang, QSize(1280, 820));
    }
    // build/screens/<name>_<light|dark>[_<lang>].png
    static void shot(test::ThemedHost& host, const QString& name, const QString& lang) {
        // Pending layout and paint events run first; otherwise the picture could show the state
        // before the last change. An empty result from saveScreen counts as a failure.
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::saveScreen(&host, name + (host.brightness() == Brightness::dark ? "_dark" : "_light") +
                                                 (lang == "en" ? QString() : "_" + lang))
                         .isEmpty());
    }
    // Events are processed before the maximum is read, because the scroll range is only right once
    // the layout has run.
    static void scrollToEnd(QWidget* page) {
        auto* list = page->findChild<QScrollArea*>("settingsList");
        QCoreApplication::processEvents();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    }
    static AppDialog* dialog(QWidget& host) { return test::openDialog(host); }
    static bool noDialog(QWidget& host) { return test::noOpenDialog(host); }
    static QString snackbar(test::ThemedHost& host) { return test::snackbarText(host); }
    // Types a PIN into the open PIN dialog (twice in confirm mode) and submits it.
    static PinDialog* pinDialog(QWidget& host) {
        // Waits until a PIN dialog with an unfinished result exists. Answered dialogs can still be
        // children of the host, so they are skipped, and the pointer is reset on each pass so that
        // a dialog found earlier is not returned by mistake. Returns null if none turns up before
        // the wait ends.
        PinDialog* d = nullptr;
        waitUntil([&] {
            d = nullptr;
            for (PinDialog* candidate : host.findChildren<PinDialog*>())
                if (!candidate->result().isFinished()) d = candidate;
            return d != nullptr;
        });
        return d;
    }
    // Expects the submitted PIN to close the dialog, so it does not suit entries the dialog itself
    // refuses, such as two that differ. The confirm field is null when the dialog only asks for an
    // existing PIN. A failed ASSERT here leaves just this helper; the calling test carries on.
    static void enterPin(QWidget& host, const QString& pin) {
        PinDialog* d = pinDialog(host);
        ASSERT_NE(d, nullptr);
        d->pinField()->setText(pin);
        if (d->confirmField()) d->confirmField()->setText(pin);
        d->submit();
        ASSERT_TRUE(d->result().isFinished());
    }
    // isVisibleTo(page) asks whether a row would show if the page did, so rows scrolled out of
    // view are counted and rows the page has hidden are not.
    static std::vector<QString> visibleRows(SettingsPage* page, const QString& prefix) {
        std::vector<QString> out;
        for (auto* r : page->findChildren<ListRow*>())
            if (r->isVisibleTo(page) && r->objectName().startsWith(prefix)) out.push_back(r->objectName());
        return out;
    }
    // Reads the state afresh on every call, which lets the wait loops below see changes.
    AppLockState lock() { return container->read(appLockControllerProvider); }

    testing::AppLockEnvironment lockEnv;
    testing::TempDir dir;
    // Member order matters: the file lies in dir, so dir must exist first. Destruction runs in
    // reverse, which drops the container before the database and the database before its
    // directory.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("settings.sqlite"));
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::string> pushed;
    std::vector<std::string> replaced;
};

TEST_F(SettingsPageTest, RendersEverySectionInBothThemesAndLanguages) {
    // Every look gets a new host and page, but all four read the same container.
    for (auto [b, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = makeHost(b, lang);
        SettingsPage* page = open(*host);
        QTest::qWait(50);
        shot(*host, "settings_page_default", lang);
        scrollToEnd(page);
        shot(*host, "settings_page_bottom", lang);
        // Texts are compared in one look only, since the expected strings are English. The row
        // count is 25 - 4 - 3 = 18, and the two checks after it sample one row from each hidden
        // group.
        if (lang == "en" && b == Brightness::light) {
            EXPECT_EQ(page->row("settingsVersionRow")->title(), "Version -");
            EXPECT_EQ(page->row("settingsBaseCurrencyRow")->subtitle(),
                      "USD · Other currencies are converted into this currency");
            // Experimental rows hidden; no lock rows while the lock is off.
            EXPECT_EQ(visibleRows(page, "settings").size(), 25u - 4u - 3u) << [&] { std::string all; for (auto& n : visibleRows(page, "settings")) all += n.toStdString() + " "; return all; }();
            EXPECT_FALSE(page->row("settingsPlatformsRow")->isVisibleTo(page));
            EXPECT_FALSE(page->row("settingsChangePinRow")->isVisibleTo(page));
        }
    }
}

// The signals are emitted directly, so rows outside the visible area work too. Comparing the whole
// vector checks the order and also that each click pushes exactly one location.
TEST_F(SettingsPageTest, RowsOpenTheirPages) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    for (const char* name : {"settingsAccountsRow", "settingsPortfoliosRow", "settingsAccountLoginRow", "settingsMailRow",
                             "settingsNavigationRow"})
        emit page->row(name)->clicked();
    EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/accounts", "/settings/portfolios", "/settings/sync",
                                                "/settings/mail", "/settings/navigation"}));
}

TEST_F(SettingsPageTest, MailRowShowsTheUnreadCountOnlyWhenThereIsOne) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    auto* badge = page->row("settingsMailRow")->findChild<QLabel*>("settingsMailUnreadBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->isVisibleTo(page));  // no mailbox status yet
    const auto controller = container->read(mailUnreadProvider.notifier());
    struct Case {
        std::optional<MailPoll> poll;
        bool shown;
        QString text;
    };
    // The cases alternate between shown and hidden, so each wait below needs a real change. With
    // two shown cases in a row the wait would be met at once and the old text could be read. 120
    // is capped to "99+", no poll at all hides the badge, and a paused mailbox still shows its
    // count.
    for (const Case& c : std::vector<Case>{{MailPoll{"active", 4}, true, "4"},
                                           {MailPoll{"active", 0}, false, {}},
                                           {MailPoll{"active", 120}, true, "99+"},
                                           {std::nullopt, false, {}},
                                           {MailPoll{"paused", 1}, true, "1"}}) {
        controller->updateFromSync(c.poll);
        waitUntil([&] { return badge->isVisibleTo(page) == c.shown; });
        EXPECT_EQ(badge->isVisibleTo(page), c.shown) << c.text.toStdString();
        if (c.shown) {
            EXPECT_EQ(badge->text(), c.text);
        }
    }
    // The badge sits beside the chevron, which the row keeps.
    EXPECT_NE(page->row("settingsMailRow")->findChild<QWidget*>("settingsRowChevron"), nullptr);
}

// One long run in which each step builds on the last: the lock is enabled with 123456, the PIN
// changes to 654321, and only the new PIN unlocks and disables it.
TEST_F(SettingsPageTest, PinFlowsEnableChangeAndDisableTheLock) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    // The switch is found by its row's object name with "Switch" appended.
    auto* toggle = page->findChild<CompactSwitch*>("settingsAppLockRowSwitch");
    ASSERT_NE(toggle, nullptr);

    // Cancelling the PIN dialog changes nothing.
    toggle->click();
    ASSERT_NE(pinDialog(*host), nullptr);
    host->save("settings_pin_setup_dialog");
    pinDialog(*host)->cancel();
    // There is no event to wait for when nothing should happen, so the loop runs briefly to let an
    // unwanted change come through before the check.
    QTest::qWait(20);
    EXPECT_FALSE(lock().enabled);

    toggle->click();
    enterPin(*host, "123456");
    // State, snackbar and row visibility are awaited one by one, because they need not change in
    // the same pass of the event loop.
    ASSERT_TRUE(waitUntil([&] { return lock().enabled; }));
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "App lock is now enabled."; }));
    ASSERT_TRUE(waitUntil([&] { return page->row("settingsChangePinRow")->isVisibleTo(page); }));
    EXPECT_TRUE(toggle->value());
    scrollToEnd(page);
    QTest::qWait(250);  // the switch's slide
    host->save("settings_page_lock_enabled");

    // Change PIN with a wrong current PIN: the error, the old PIN stays.
    emit page->row("settingsChangePinRow")->clicked();
    // The first dialog takes any current PIN and the second still asks for the new one; the error
    // appears only after both are answered. The wrong attempt also counts towards the lockout.
    enterPin(*host, "000000");
    enterPin(*host, "654321");
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Incorrect PIN."; }));
    EXPECT_EQ(lock().failedAttempts, 1);

    // Cancelling the second dialog changes nothing.
    emit page->row("settingsChangePinRow")->clicked();
    enterPin(*host, "123456");
    ASSERT_NE(pinDialog(*host), nullptr);
    pinDialog(*host)->cancel();
    QTest::qWait(20);
    EXPECT_EQ(snackbar(*host), "Incorrect PIN.");  // nothing new

    emit page->row("settingsChangePinRow")->clicked();
    enterPin(*host, "123456");
    enterPin(*host, "654321");
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "PIN updated."; }));

    // Time-out picker.
    emit page->row("settingsLockTimeoutRow")->clicked();
    AppDialog* d = dialog(*host);
    ASSERT_NE(d, nullptr);
    host->save("settings_lock_timeout_picker");
    auto options = d->findChildren<QPushButton*>("selectionOption");
    ASSERT_EQ(options.size(), 4);
    // Index 2 is the third of four time-outs: one minute, which the row then shows as "60
    // seconds".
    options[2]->click();
    ASSERT_TRUE(waitUntil([&] { return lock().timeout == AppLockTimeout::oneMinute; }));
    EXPECT_TRUE(waitUntil([&] { return page->row("settingsLockTimeoutRow")->subtitle() == "60 seconds"; }));

    // Lock now.
    emit page->row("settingsLockNowRow")->clicked();
    // Locking takes effect within the click, so this is read without waiting. Unlocking with
    // 654321 afterwards proves that the changed PIN was really stored.
    EXPECT_TRUE(lock().locked);
    container->read(appLockControllerProvider.notifier());
    testing::awaitResult(container->read(appLockControllerProvider.notifier())->unlockWithPin("654321"));
    ASSERT_FALSE(lock().locked);

    // Disable with the new PIN.
    toggle->click();
    // Switching the lock off asks for the current PIN, which by now is the changed one.
    enterPin(*host, "654321");
    ASSERT_TRUE(waitUntil([&] { return !lock().enabled; }));
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "App lock is now disabled."; }));
    ASSERT_TRUE(waitUntil([&] { return !page->row("settingsChangePinRow")->isVisibleTo(page); }));
}

// Uses up the permitted failures by trying to switch the lock off with a wrong PIN, then shows
// that even the right PIN is refused while the lockout lasts.
TEST_F(SettingsPageTest, WrongPinsWhileLockedOutSayHowLongIsLeft) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    testing::awaitDone(container->read(appLockControllerProvider.notifier())->enable("123456"));
    auto* toggle = page->findChild<CompactSwitch*>("settingsAppLockRowSwitch");
    for (int i = 0; i < AppLockController::kMaxFailedAttempts; ++i) {
        // After a refusal the switch returns to on. The click must wait for that, since clicking a
        // switch that still shows off would ask to enable the lock instead of disabling it.
        ASSERT_TRUE(waitUntil([&] { return toggle->value(); }));
        toggle->click();
        enterPin(*host, "000000");
        ASSERT_TRUE(waitUntil([&] { return !snackbar(*host).isEmpty(); }));
        // Removes the message so that the next round waits for a new one and is not satisfied by
        // the old.
        host->messenger()->hideCurrent();
    }
    toggle->click();
    enterPin(*host, "123456");  // refused without a check while locked out
    // Only the start of the message is compared, because the time left depends on when it is read.
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host).startsWith("Too many attempts. Try again in "); }));
    EXPECT_TRUE(lock().enabled);
}

TEST_F(SettingsPageTest, SevenQuickTapsOpenTheDeveloperDialogAndTheRightCodeUnlocks) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    ListRow* version = page->row("settingsVersionRow");
    // Six taps 500 ms apart all count as quick, and the clock also moves 500 ms after the sixth.
    // Adding 1600 ms makes the gap 2100 ms, just past the two-second limit, so the next tap starts
    // again at 1.
    for (int i = 0; i < 6; ++i) {
        emit version->clicked();
        lockEnv.clock->advanceMilliseconds(500);
    }
    EXPECT_TRUE(noDialog(*host));
    lockEnv.clock->advanceMilliseconds(1600);  // 2.1 s: the seventh tap counts as the first
    emit version->clicked();
    EXPECT_TRUE(noDialog(*host));
    // With the restarted tap these six make seven, all at the same clock time, and the dialog
    // opens on the last.
    for (int i = 0; i < 6; ++i) emit version->clicked();
    AppDialog* d = dialog(*host);
    ASSERT_NE(d, nullptr);
    auto* form = d->findChild<DeveloperPinDialog*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(page->versionTaps().count(), 0);

    // Letters are dropped; a click outside does not close it.
    form->field()->setText("1a2b");
    EXPECT_EQ(form->field()->text(), "12");
    // The point lies near the dialog's top left corner, away from the form in it.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_FALSE(d->isClosed());
    // Submitting "12" is refused like any wrong code: the dialog stays open with its error and
    // developer access stays locked.
    form->submit();
    EXPECT_EQ(form->error()->text(), "Incorrect PIN.");
    EXPECT_TRUE(form->error()->isVisibleTo(form));
    host->save("developer_pin_dialog_error");
    EXPECT_FALSE(container->read(featureExposureProvider).developerUnlocked());

    // The length is passed along with the pointer, so the code needs no terminating zero. Return
    // in the field submits just as submit() does.
    form->field()->setText(QString::fromLatin1(developerAccessCode().data(), 4));
    QTest::keyClick(form->field(), Qt::Key_Return);
    ASSERT_TRUE(noDialog(*host));
    ASSERT_TRUE(waitUntil([&] { return !replaced.empty(); }));
    // The developer page is opened through replace, not push.
    EXPECT_EQ(replaced, std::vector<std::string>{"/developer"});
    EXPECT_TRUE(container->read(featureExposureProvider).developerUnlocked());
}

// Every picker and PIN dialog the page opens, in both themes and languages: each is titled with its
// row's title in the page's language, ticks the current choice, and leaves nothing behind when dismissed.
TEST_F(SettingsPageTest, PickersAndPinDialogsRenderInEveryLook) {
    // Enabled once for all four looks. The loop relies on it: the time-out row shows only with the
    // lock on, and 123456 must still be the PIN each time, so no step in the loop may complete a
    // change.
    testing::awaitDone(container->read(appLockControllerProvider.notifier())->enable("123456"));
    for (auto [b, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        SCOPED_TRACE((lang + (b == Brightness::dark ? " dark" : " light")).toStdString());
        auto host = makeHost(b, lang);
        SettingsPage* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return page->row("settingsLockTimeoutRow")->isVisibleTo(page); }));
        struct Picker {
            const char* row;
            const char* screen;
            int options;  // 0: not a simple picker
        };
        for (const Picker& p : std::vector<Picker>{{"settingsLanguageRow", "settings_language_picker", 13},
                                                   {"settingsThemeRow", "settings_theme_picker", 3},
                                                   {"settingsMarketColorRow", "settings_market_color_picker", 2},
                                                   {"settingsLockTimeoutRow", "settings_lock_timeout_picker", 4},
                                                   {"settingsTimezoneRow", "settings_timezone_picker", 0},
                                                   {"settingsBaseCurrencyRow", "base_currency_picker", 0}}) {
            SCOPED_TRACE(p.row);
            emit page->row(p.row)->clicked();
            AppDialog* d = dialog(*host);
            ASSERT_NE(d, nullptr);
            // The title is compared with the row's own text, so the same check works in both
            // languages without listing translations.
            bool titled = false;
            for (QLabel* l : d->findChildren<QLabel*>())
                titled = titled || l->text() == page->row(p.row)->title();
            EXPECT_TRUE(titled);
            if (p.options) {
                const auto options = d->findChildren<QPushButton*>("selectionOption");
                ASSERT_EQ(options.size(), p.options);
                // The tick is the button's icon, so exactly one option with an icon means exactly
                // one current choice.
                EXPECT_EQ(std::count_if(options.begin(), options.end(), [](QPushButton* o) { return !o->icon().isNull(); }),
                          1);
            }
            shot(*host, p.screen, lang);
            // Closes the picker without a choice. It must be gone before the next row is clicked,
            // or the search for an open dialog could find the old one.
            d->done();
            ASSERT_TRUE(noDialog(*host));
        }

        // Enter PIN (switching the lock off) and Create PIN (the second step of Change PIN).
        page->findChild<CompactSwitch*>("settingsAppLockRowSwitch")->click();
        PinDialog* enter = pinDialog(*host);
        ASSERT_NE(enter, nullptr);
        // A missing confirm field tells the dialog that asks for an existing PIN from the one that
        // sets a new PIN.
        EXPECT_EQ(enter->confirmField(), nullptr);
        shot(*host, "settings_pin_enter_dialog", lang);
        enter->cancel();
        QTest::qWait(20);
        emit page->row("settingsChangePinRow")->clicked();
        enterPin(*host, "123456");
        PinDialog* setup = pinDialog(*host);
        ASSERT_NE(setup, nullptr);
        EXPECT_NE(setup->confirmField(), nullptr);
        setup->pinField()->setText("111111");
        setup->confirmField()->setText("222222");
        setup->submit();  // the two entries differ: the dialog stays with its error
        EXPECT_FALSE(setup->result().isFinished());
        EXPECT_FALSE(setup->errorText().isEmpty());
        shot(*host, "settings_pin_setup_dialog_mismatch", lang);
        // The mismatch left the dialog open, so it is cancelled here, which ends the change and
        // keeps the old PIN for the next look.
        setup->cancel();
        QTest::qWait(20);
        EXPECT_TRUE(lock().enabled);
        scrollToEnd(page);
        shot(*host, "settings_page_lock_enabled", lang);
    }
}

TEST_F(SettingsPageTest, PickersWriteTheChoiceAndConfirm) {
    auto host = makeHost();
    SettingsPage* page = open(*host);
    emit page->row("settingsThemeRow")->clicked();
    AppDialog* d = dialog(*host);
    ASSERT_NE(d, nullptr);
    host->save("settings_theme_picker");
    // The third option is the dark theme. Both the message and the stored preference are checked,
    // so a snackbar without a saved value would fail.
    d->findChildren<QPushButton*>("selectionOption")[2]->click();
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Theme updated."; }));
    EXPECT_EQ(container->read(themeModeControllerProvider), ThemeMode::dark);

    emit page->row("settingsLanguageRow")->clicked();
    d = dialog(*host);
    ASSERT_EQ(d->findChildren<QPushButton*>("selectionOption").size(), 13);
    d->done();  // dismissed: nothing happens
    ASSERT_TRUE(noDialog(*host));
    // Dismissing the picker leaves the language on the system setting.
    EXPECT_EQ(container->read(localeControllerProvider), AppLocaleMode::system);

    emit page->row("settingsTimezoneRow")->clicked();
    d = dialog(*host);
    ASSERT_NE(d, nullptr);
    host->save("settings_timezone_picker");
    auto* list = d->findChild<QListWidget*>("timeZoneList");
    ASSERT_NE(list, nullptr);
    // The list items carry the bare zone name, so an exact match must give one hit; the count is
    // asserted before the first item is used.
    auto found = list->findItems("Asia/Tokyo", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    // The signal is emitted by hand, so the item need not be scrolled into view. The row subtitle
    // then holds more after the zone name, and just its start is compared.
    emit list->itemClicked(found[0]);
    ASSERT_TRUE(waitUntil([&] { return page->row("settingsTimezoneRow")->subtitle().startsWith("Asia/Tokyo · "); }));
    EXPECT_EQ(snackbar(*host), "Timezone updated.");
}

// Each dialog hands back a future that finishes when it closes. The next one is opened only after
// that, so dialog() has a single open dialog to find.
TEST_F(SettingsPageTest, TypedConfirmDialogsAnswerOnlyForTheirWord) {
    for (auto [b, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = makeHost(b, lang);
        open(*host);
        auto local = showDeleteLocalDataDialog(host->content());
        AppDialog* d = dialog(*host);
        auto* form = d->findChild<TypedConfirmDialog*>();
        // The button follows the text on each edit: the other action's word leaves it disabled,
        // surrounding spaces are ignored, and deleting one letter disables it again.
        form->field()->setText("HJFVIG_ICDZH");
        EXPECT_FALSE(form->deleteButton()->isEnabled());
        form->field()->setText(" SACSEA_NTUSA ");
        EXPECT_TRUE(form->deleteButton()->isEnabled());
        shot(*host, "delete_local_data_dialog_typed", lang);
        form->field()->setText("SACSEA_NTUS");
        EXPECT_FALSE(form->deleteButton()->isEnabled());
        form->field()->setText("SACSEA_NTUSA");
        form->deleteButton()->click();
        ASSERT_TRUE(waitUntil([&] { return local.isFinished(); }));
        EXPECT_TRUE(local.result());

        auto cloud = showDeleteCloudAccountDialog(host->content());
        d = dialog(*host);
        form = d->findChild<TypedConfirmDialog*>();
        form->field()->setText("SACSEA_NTUSA");
        EXPECT_FALSE(form->deleteButton()->isEnabled());
        form->field()->setText("HJFVIG_ICDZH");
        // The checkbox does not affect which word is needed; its state comes back as deleteLocal
        // in the result.
        form->checkbox()->setChecked(true);
        shot(*host, "delete_cloud_account_dialog_typed", lang);
        form->deleteButton()->click();
        ASSERT_TRUE(waitUntil([&] { return cloud.isFinished(); }));
        ASSERT_TRUE(cloud.result().has_value());
        EXPECT_TRUE(cloud.result()->deleteLocal);

        auto cancelled = showDeleteCloudAccountDialog(host->content());
        dialog(*host)->findChild<TypedConfirmDialog*>()->cancelButton()->click();
        ASSERT_TRUE(waitUntil([&] { return cancelled.isFinished(); }));
        // Cancelling gives an empty result, which callers can tell from a confirmed deletion with
        // the box left unticked. The developer dialog below returns a plain bool, so there
        // cancelling is simply false.
        EXPECT_FALSE(cancelled.result().has_value());

        auto dev = showDeveloperPinDialog(host->content());
        ASSERT_NE(dialog(*host), nullptr);
        shot(*host, "developer_pin_dialog_empty", lang);
        dialog(*host)->findChild<DeveloperPinDialog*>()->cancelButton()->click();
        ASSERT_TRUE(waitUntil([&] { return dev.isFinished(); }));
        EXPECT_FALSE(dev.result());
    }
}

}  // namespace
}  // namespace qv
