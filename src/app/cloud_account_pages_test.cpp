// The cloud account pages in the running shell, against quenvale-cloud on 127.0.0.1.
#include "app/shell/app_shell.h"
#include "app/shell/shell_services.h"
#include "core/database/app_database.h"
#include "core/exposure/feature_exposure.h"
#include "platform/exposure/exposure_controller.h"
#include "support/label_fit.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "features/sync/presentation/devices_page.h"
#include "features/sync/presentation/sync_settings_page.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/session_providers.h"
#include "support/app_shell_fixture.h"
#include "support/cloud_shell_rig.h"
#include "support/database_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

namespace qv {
namespace {

// A missing label and a hidden one both give a null string, so text left in a hidden snackbar
// cannot satisfy a check. Callers poll this inside a wait, where a null string just means "not
// yet".
QString cloudPagesSnackbar(testing::ShellFixture& f) {
    auto* label = f.app.findChild<QLabel*>("snackbarMessage");
    return label && label->isVisible() ? label->text() : QString();
}

// No page and no such row both come back as nullptr, which lets waits call this before the page is
// built. Callers look the row up again for each use instead of keeping the pointer, because
// navigation and session changes can replace the widgets.
ListRow* cloudPagesRow(testing::ShellFixture& f, const char* name) {
    auto* page = f.page();
    return page ? page->findChild<ListRow*>(name) : nullptr;
}

// A null row fails the test here, but the fatal assertion returns only from this helper and the
// calling test runs on. That is why tests wait for a row to exist before they click it.
void cloudPagesClick(ListRow* row) {
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    testing::drain();
}

// Fills the account dialog and submits it.
void cloudPagesSubmitAccount(testing::ShellFixture& f, const QString& account, const QString& password) {
    // The dialog may appear only some turns after the click that asked for it, so it is awaited
    // before any field is touched.
    ASSERT_TRUE(testing::cloudShellWait([&] { return f.app.findChild<QWidget*>("AccountSignInDialog") != nullptr; }));
    auto* dialog = f.app.findChild<QWidget*>("AccountSignInDialog");
    // Both fields are set on every call, so the helper also works on a dialog that stayed open
    // after a refusal: the first test submits "   " and then "  ada " into the same one.
    dialog->findChild<FormTextField*>("accountSignInAccount")->setText(account);
    dialog->findChild<FormTextField*>("accountSignInPassword")->setText(password);
    QTest::mouseClick(dialog->findChild<QPushButton*>("accountSignInSubmit"), Qt::LeftButton);
    testing::drain();
}

// Waits for the question before answering, since it can follow a refused sign-in that has to come
// back from the cloud first. The button is searched inside the dialog's content, and the same
// helper serves the account switch and the device revocation.
void cloudPagesAnswer(testing::ShellFixture& f, bool yes) {
    ASSERT_TRUE(testing::cloudShellWait([&] { return f.app.findChild<QWidget*>("confirmDialogContent") != nullptr; }));
    auto* content = f.app.findChild<QWidget*>("confirmDialogContent");
    QTest::mouseClick(content->findChild<QPushButton*>(yes ? "confirmDialogConfirm" : "confirmDialogCancel"),
                      Qt::LeftButton);
    testing::drain();
}

// The rig's shell in `theme`.
testing::ShellFixtureOptions cloudPagesOptions(testing::CloudShellRig& rig, ThemeMode theme) {
    // This is a copy, so callers can go on changing it, as the first test does with the window
    // size.
    auto options = rig.options();
    options.themeMode = theme;
    return options;
}

// Ada signed in, with one account of local data on the device.
void cloudPagesSignInWithLocalData(testing::ShellFixture& f, testing::CloudShellRig& rig) {
    // Goes through the session controller and not the dialog, because the tests that use this only
    // need the signed-in state as their starting point.
    auto ada = f.container.read(sessionControllerProvider.notifier())->signInWithAccount("ada", "correct horse battery");
    // Asking an unfinished future for its result would block this thread, so the wait comes first.
    ASSERT_TRUE(testing::cloudShellWait([&] { return ada.isFinished(); }));
    // result() rethrows what the sign-in threw. The failure is fatal in this helper only, and
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NO_THROW(ada.result());
    // The single row is what later counts are measured against: 1 means the local data was kept, 0
    // that it was cleared. Waiting for the write to finish keeps a following count from running
    // ahead of it.
    rig.database->run([](db::Executor& ex) {
          ex.execute("INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                     "('acc-1', 'Broker', 'securities', 'USD', 1, 1)");
      }).waitForFinished();
}

// Blocks until the database has answered, so the number reflects the writes already finished when
// it is called.
std::int64_t cloudPagesAccounts(db::AppDatabase& db) {
    return db.run([](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM account_records")->toInt(); })
        .result();
}

TEST(CloudAccountPages, SignInWithAnAccountShowsTheSignedInShellAndSignOutLeavesIt) {
    for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = theme == ThemeMode::light ? "light" : "dark";
        // Each theme gets its own rig and fixture, so the dark pass starts signed out and not with
        // what the light pass left. The rig is declared first and therefore outlives the fixture
        // built from its options.
        testing::CloudShellRig rig;
        auto options = cloudPagesOptions(rig, theme);
        options.size = QSize(1280, 820);
        testing::ShellFixture f(options);
        f.go("/settings/sync");
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesRow(f, "syncSettingsAccountSignIn") != nullptr; }));
        EXPECT_NE(cloudPagesRow(f, "syncSettingsGoogle"), nullptr);
        EXPECT_NE(cloudPagesRow(f, "syncSettingsApple"), nullptr) << "the desktop Apple flow is always offered";
        f.save("sync_settings_page_signed_out_" + suffix);

        // An empty account is refused in the dialog; nothing is sent.
        cloudPagesClick(cloudPagesRow(f, "syncSettingsAccountSignIn"));
        // The submit helper waits for the dialog too, but by then it fills the fields at once, and
        // the picture of the empty dialog has to be taken before that.
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.app.findChild<QWidget*>("AccountSignInDialog") != nullptr; }));
        f.save("account_sign_in_dialog_empty_" + suffix);
        // Three spaces are an empty account once trimmed. The password is a valid one, so only the
        // account can be the reason for the refusal.
        cloudPagesSubmitAccount(f, "   ", "correct horse battery");
        auto* dialog = f.app.findChild<QWidget*>("AccountSignInDialog");
        ASSERT_NE(dialog, nullptr) << "the dialog stays open";
        EXPECT_EQ(dialog->findChild<FormTextField*>("accountSignInAccount")->errorText(), "Required");
        f.save("account_sign_in_dialog_required_" + suffix);

        // The account is trimmed, the password sent as typed.
        cloudPagesSubmitAccount(f, "  ada ", "correct horse battery");
        // The shell's state, the page's rows and the snackbar follow the sign-in separately, so
        // each is awaited on its own and not assumed to be there once the first one is.
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.container.read(shellSessionProvider).signedIn; }));
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesRow(f, "syncSettingsUser") != nullptr; }));
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesSnackbar(f).startsWith("Signed in as"); }));
        auto* page = qobject_cast<SyncSettingsPage*>(f.page());
        ASSERT_NE(page, nullptr);
        // The page must drop its busy flag after a successful sign-in, not only after a failed
        // one.
        EXPECT_FALSE(page->signingIn());
        const auto session = f.container.read(authRepositoryProvider)->currentSession();
        ASSERT_TRUE(session);
        // The expected text is built from the stored session, so the row has to show the device
        // the cloud actually registered, as platform, middle dot and id.
        EXPECT_EQ(cloudPagesRow(f, "syncSettingsDevice")->subtitle(),
                  QString::fromStdString(session->device.platform + " · " + session->device.id));
        testing::drain();
        f.save("sync_settings_page_signed_in_" + suffix);

        // The rows lead on.
        cloudPagesClick(cloudPagesRow(f, "syncSettingsDevices"));
        EXPECT_EQ(f.router().currentLocation().toString(), "/settings/sync/devices");
        // Going back matters for the next step: the sign-out row is on the settings page, not on
        // the devices page.
        f.router().pop();
        testing::drain();

        // Disabled while a sync runs; the scheduler runs one right after signing in.
        ASSERT_TRUE(testing::cloudShellWait([&] {
            if (!f.container.read(shellSessionProvider).signedIn) return true;
            auto* row = cloudPagesRow(f, "syncSettingsSignOut");
            if (row && row->isEnabled()) cloudPagesClick(row);
            return !f.container.read(shellSessionProvider).signedIn;
        }));
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesRow(f, "syncSettingsAccountSignIn") != nullptr; }));
        EXPECT_TRUE(testing::cloudShellWait([&] { return cloudPagesSnackbar(f) == "Sign out"; }));
        // The shell's flag alone would not show that the stored session is gone, so the repository
        // is asked as well.
        EXPECT_FALSE(f.container.read(authRepositoryProvider)->currentSession());
    }
}

TEST(CloudAccountPages, AWrongPasswordShowsTheCredentialsMessage) {
    testing::CloudShellRig rig;
    testing::ShellFixture f(rig.options());
    f.go("/settings/sync");
    ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesRow(f, "syncSettingsAccountSignIn") != nullptr; }));
    cloudPagesClick(cloudPagesRow(f, "syncSettingsAccountSignIn"));
    // The account exists in the rig and the other tests sign in with it, so the password is the
    // only thing wrong here.
    cloudPagesSubmitAccount(f, "ada", "wrong");
    // The exact message is compared. On a timeout the snackbar's current text is printed, which
    // tells a different error from none at all.
    ASSERT_TRUE(testing::cloudShellWait(
        [&] { return cloudPagesSnackbar(f) == "Incorrect account or password. Please try again."; }))
        << cloudPagesSnackbar(f).toStdString();
    // A refused attempt must leave neither a session nor a page that still counts itself as
    // signing in, or the user could not try again.
    EXPECT_FALSE(f.container.read(shellSessionProvider).signedIn);
    EXPECT_FALSE(qobject_cast<SyncSettingsPage*>(f.page())->signingIn());
}

// Another account's data on this device: declining keeps everything; accepting clears the data and signs in.
TEST(CloudAccountPages, SigningInAsAnotherAccountOffersToClearTheData) {
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        testing::CloudShellRig rig;
        const auto options = cloudPagesOptions(rig, mode);
        // Bob has to exist on the server before he signs in; otherwise the attempt would end in
        // the credentials message and never reach the question about the data.
        rig.cloud.server->addAccount("bob", "bob password 1");
        testing::ShellFixture f(options);
        ASSERT_NO_FATAL_FAILURE(cloudPagesSignInWithLocalData(f, rig));
        // Signing out leaves Ada's row in the database, and that is what turns Bob's sign-in into
        // a switch. The count of 1 after declining confirms that it was still there.
        auto out = f.container.read(sessionControllerProvider.notifier())->logout();
        ASSERT_TRUE(testing::cloudShellWait([&] { return out.isFinished(); }));

        f.go("/settings/sync");
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesRow(f, "syncSettingsAccountSignIn") != nullptr; }));
        cloudPagesClick(cloudPagesRow(f, "syncSettingsAccountSignIn"));
        cloudPagesSubmitAccount(f, "bob", "bob password 1");
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.app.findChild<QWidget*>("confirmDialogContent") != nullptr; }));
        EXPECT_TRUE(f.app.findChild<QLabel*>("confirmDialogMessage")->text().contains("Unsynced local changes will be lost."));
        f.save(mode == ThemeMode::dark ? "sync_settings_page_switch_required_dark"
                                        : "sync_settings_page_switch_required_light");
        cloudPagesAnswer(f, false);
        // Nothing signals that nothing happened, so the test allows some time in which a wrong
        // sign-in or a wrong clearing would show.
        db::testing::settle(200);
        EXPECT_FALSE(f.container.read(shellSessionProvider).signedIn);
        EXPECT_EQ(cloudPagesAccounts(*rig.database), 1);

        // The second attempt starts from the same page, which also proves that declining left its
        // sign-in row and dialog usable.
        cloudPagesClick(cloudPagesRow(f, "syncSettingsAccountSignIn"));
        cloudPagesSubmitAccount(f, "bob", "bob password 1");
        cloudPagesAnswer(f, true);
        // The limit is longer than the default because both the clearing and the sign-in lie
        // between the answer and this state.
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.container.read(shellSessionProvider).signedIn; }, 30000));
        EXPECT_EQ(cloudPagesAccounts(*rig.database), 0);
        // The page can still be switching when the shell already counts as signed in, so its row
        // is read only after that has ended.
        ASSERT_TRUE(testing::cloudShellWait([&] { return !qobject_cast<SyncSettingsPage*>(f.page())->switching(); }));
        const auto session = f.container.read(authRepositoryProvider)->currentSession();
        ASSERT_TRUE(session);
        // The title is the email where the account has one, and the user id otherwise.
        EXPECT_EQ(cloudPagesRow(f, "syncSettingsUser")->title().toStdString(), session->user.email.value_or(session->user.id));
    }
}

// Switching from a signed-in account: a backup, the local data cleared, signed out.
TEST(CloudAccountPages, SwitchAccountClearsTheDataAndSignsOut) {
    testing::CloudShellRig rig;
    testing::ShellFixture f(rig.options());
    ASSERT_NO_FATAL_FAILURE(cloudPagesSignInWithLocalData(f, rig));
    f.go("/settings/sync");
    // The row does nothing while the scheduler's sync runs: click until the question comes.
    ASSERT_TRUE(testing::cloudShellWait([&] {
        // Checked before the click, so that a question opened since the last poll ends the wait
        // and no further click goes to the row behind it.
        if (f.app.findChild<QWidget*>("confirmDialogContent")) return true;
        auto* row = cloudPagesRow(f, "syncSettingsSwitchAccount");
        if (row && row->isEnabled()) cloudPagesClick(row);
        return f.app.findChild<QWidget*>("confirmDialogContent") != nullptr;
    }));
    cloudPagesAnswer(f, true);
    ASSERT_TRUE(testing::cloudShellWait([&] { return !f.container.read(shellSessionProvider).signedIn; }, 30000));
    EXPECT_TRUE(testing::cloudShellWait(
        [&] { return cloudPagesSnackbar(f) == "Local data cleared. Sign in with another account."; }))
        << cloudPagesSnackbar(f).toStdString();
    // The count is read after the sign-out, so it shows the final state and not one halfway
    // through the clearing.
    EXPECT_EQ(cloudPagesAccounts(*rig.database), 0);
}

// This device and a laptop of the same account: the laptop can be revoked, this device cannot.
TEST(CloudAccountPages, DevicesListsTheAccountsDevicesAndRevokesAnother) {
    for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = theme == ThemeMode::light ? "light" : "dark";
        testing::CloudShellRig rig;
        testing::ShellFixture f(cloudPagesOptions(rig, theme));

        // Signed out the list cannot be read.
        f.go("/settings/sync/devices");
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.page()->findChild<QLabel*>("devicesError") != nullptr; }));
        f.save("devices_page_signed_out_" + suffix);

        // The laptop signs in directly at the cloud, without a shell of its own. That gives Ada a
        // second device and a token to test after the revocation.
        const auto laptop = rig.cloud.signIn("ada", "laptop");
        const std::string laptopToken = laptop["accessToken"];
        auto ada = f.container.read(sessionControllerProvider.notifier())->signInWithAccount("ada", "correct horse battery");
        ASSERT_TRUE(testing::cloudShellWait([&] { return ada.isFinished(); }));
        ASSERT_NO_THROW(ada.result());
        // Leaves the page that failed while signed out and opens it again, so the list is read
        // under the new session.
        f.router().pop();
        f.go("/settings/sync/devices");
        // Two rows are expected: the laptop and the device this shell has just signed in on.
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.page()->findChildren<ListRow*>("deviceRow").size() == 2; }));
        ListRow* current = nullptr;
        ListRow* other = nullptr;
        // Sorted by the title's suffix, so the order of the list does not matter. Were both rows
        // marked or both unmarked, one pointer would stay null and the assertions below would
        // fail.
        for (auto* row : f.page()->findChildren<ListRow*>("deviceRow"))
            (row->title().endsWith("(this device)") ? current : other) = row;
        ASSERT_NE(current, nullptr);
        ASSERT_NE(other, nullptr);
        // This device's row has no revoke button at all, not merely a disabled one.
        EXPECT_EQ(current->findChild<QPushButton*>("deviceRevoke"), nullptr);
        EXPECT_EQ(other->title(), "laptop");
        f.save("devices_page_signed_in_" + suffix);

        QTest::mouseClick(other->findChild<QPushButton*>("deviceRevoke"), Qt::LeftButton);
        testing::drain();
        ASSERT_TRUE(testing::cloudShellWait([&] { return f.app.findChild<QWidget*>("confirmDialogContent") != nullptr; }));
        EXPECT_EQ(f.app.findChild<QLabel*>("confirmDialogMessage")->text(), "Revoke laptop? It must sign in again.");
        f.save("devices_page_revoke_confirm_" + suffix);
        cloudPagesAnswer(f, true);
        ASSERT_TRUE(testing::cloudShellWait([&] { return cloudPagesSnackbar(f) == "Device revoked"; }));
        // Uses the token the laptop got before it was revoked. A 401 shows that the cloud itself
        // refuses the device, which the snackbar alone would not prove.
        EXPECT_EQ(rig.cloud.call("GET", "/v1/devices", laptopToken).status, 401) << "the laptop is locked out";
        // The pass ends only when the page has stopped loading, so the fixture is not destroyed in
        // the middle of a reload.
        ASSERT_TRUE(testing::cloudShellWait([&] {
            auto* page = qobject_cast<DevicesPage*>(f.page());
            return page && !page->loading();
        }));
    }
}

// The signed-out page with its export row shown, in a narrow window: every row whole, or elided with its tooltip.
TEST(CloudAccountPages, TheSignedOutPageFitsANarrowWindowWithItsExportRow) {
    testing::CloudShellRig rig;
    auto options = rig.options();
    options.size = QSize(860, 700);
    testing::ShellFixture f(options);
    // The category is switched on before the page is opened, since the export row is shown only
    // with it.
    f.container.read(featureExposureProvider.notifier())->setCategory(FeatureCategory::experimental, true);
    f.go("/settings/sync");
    // The row may exist and still be hidden. isVisibleTo asks whether it would show within its
    // page, so a hidden row keeps the wait going.
    ASSERT_TRUE(testing::cloudShellWait([&] {
        ListRow* row = cloudPagesRow(f, "syncSettingsExport");
        return row && row->isVisibleTo(f.page());
    }));
    testing::drain();
    ListRow* row = cloudPagesRow(f, "syncSettingsExport");
    // A row lower than its minimum size hint has been squeezed by the layout, and its text would
    // be cut at the top or bottom.
    EXPECT_GE(row->height(), row->minimumSizeHint().height()) << "the export row is cut";
    const QStringList cut = test::clippedTexts(f.page());
    // The failure message lists each clipped text on a line of its own.
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    f.save("sync_settings_page_signed_out_export_860_light");
}

}  // namespace
}  // namespace qv
