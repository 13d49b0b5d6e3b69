/*
 * Drives the recovery code page and the import page against a running test cloud, with fake time
 * for the clipboard. A shared rig signs two devices in to one account: the holder, whose phrase is
 * the expected value, and the newcomer, which starts without a key. The tests press buttons or
 * call page methods, pump events until the background work is done, and then check widgets,
 * snackbar, clipboard and key store. Saved renderings are taken at the main states along the way.
 */
#include "features/sync/presentation/recovery_code_page.h"

#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "features/sync/domain/bip39.h"
#include "features/sync/domain/sync_crypto_primitives.h"
#include "features/sync/domain/sync_key_store.h"
#include "features/sync/presentation/recovery_code_import_page.h"
#include "features/sync/presentation/sensitive_clipboard.h"
#include "features/sync/session/sync_key_gate.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/sync_page_device.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

namespace qv {
namespace {

using testing::SyncPageDevice;

// A cloud with two devices of one account; the first holds the workspace's registered key.
struct RecoveryPagesRig {
    // The initialisers run in the order the members are declared: `cloud` must come first, since
    // the clock starts from its time and both devices need its port and sign-in.
    explicit RecoveryPagesRig(Brightness brightness = Brightness::light)
        : clock(std::make_shared<testing::FakeClock>(DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true))),
          holder(dir.file("holder.sqlite"), baseUrl(), cloud.signIn("ines", "laptop"), clock, brightness),
          newcomer(dir.file("newcomer.sqlite"), baseUrl(), cloud.signIn("ines", "desktop"), clock, brightness) {
        // Only the holder goes through the key gate. The newcomer does not, and the import test
        // relies on its key store being empty.
        EXPECT_EQ(evaluateSyncKeyGate(holder.userId, *holder.device.keys, *holder.device.gateway),
                  SyncKeyGateState::allowed());
        phrase = holder.pairing->recoveryPhrase();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + intText(cloud.port); }

    cloud::testing::RunningCloud cloud;
    qv::testing::TempDir dir;
    std::shared_ptr<testing::FakeClock> clock;
    SyncPageDevice holder;
    SyncPageDevice newcomer;
    std::string phrase;
};

// A failed assertion here returns from this helper only, and the test goes on. Draining the events
// lets a rebuild scheduled by the click run before the next lookup.
void recoveryClick(QWidget* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    test::drainEvents();
}

// Looks the label up on each call, because a rebuild replaces the card that holds it. An empty
// string means that no code label exists.
QString recoveryShownText(RecoveryCodePage* page) {
    auto* text = page->findChild<QLabel*>("recoveryCodeText");
    return text ? text->text() : QString();
}

TEST(RecoveryCodePage, ShowsTheCodeOnRequestMasksItAndClearsTheClipboardAfterAMinute) {
    testing::LogCapture logs;
    RecoveryPagesRig rig;
    auto& d = rig.holder;
    auto* page = d.show(new RecoveryCodePage);
    EXPECT_FALSE(page->isLoaded());
    EXPECT_EQ(page->findChild<QLabel*>("recoveryCodeText"), nullptr) << "nothing shows before it is asked for";
    d.host.save("recovery_code_page_hidden");

    recoveryClick(page->findChild<QPushButton*>("recoveryCodeShow"));
    // The load finishes on another thread, so events are pumped until its callback has both stored
    // the phrase and ended the loading state.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return page->isLoaded() && !page->isLoading(); }));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(recoveryShownText(page).toStdString(), rig.phrase) << "the first load shows the code in clear";
    d.host.save("recovery_code_page_shown");

    recoveryClick(page->findChild<QPushButton*>("recoveryCodeToggle"));
    EXPECT_EQ(recoveryShownText(page), RecoveryCodePage::mask());
    EXPECT_EQ(RecoveryCodePage::mask().split(u' ').size(), 24);
    d.host.save("recovery_code_page_masked");

    // Copying while masked copies the real code; a minute later it is gone from the clipboard.
    QClipboard* clipboard = QGuiApplication::clipboard();
    recoveryClick(page->findChild<QPushButton*>("recoveryCodeCopy"));
    EXPECT_EQ(clipboard->text().toStdString(), rig.phrase);
    EXPECT_EQ(d.snackbar(), "Copy");
    ASSERT_TRUE(d.clipboard->pending());
    // 59 s is one second short of `kClearAfter`, so the code must still be there. The next step
    // adds 60 s, 119 s in all, which passes the limit.
    d.timers->elapse(std::chrono::seconds(59));
    EXPECT_EQ(clipboard->text().toStdString(), rig.phrase);
    d.timers->elapse(SensitiveClipboard::kClearAfter);
    EXPECT_TRUE(clipboard->text().isEmpty());

    // What the user copied since stays.
    recoveryClick(page->findChild<QPushButton*>("recoveryCodeCopy"));
    // Replaces the secret from outside, so its digest no longer matches the one kept and the timer
    // must leave the text alone.
    clipboard->setText(QStringLiteral("an address"));
    d.timers->elapse(SensitiveClipboard::kClearAfter);
    EXPECT_EQ(clipboard->text(), "an address");

    // Closing the page forgets the code; the clipboard is still cleared on time.
    recoveryClick(page->findChild<QPushButton*>("recoveryCodeCopy"));
    // Swaps the page out while the clearing is still due. The timer belongs to the clipboard
    // object and not to the page, so it still fires.
    d.host.setContent(new QWidget);
    test::drainEvents();
    d.timers->elapse(SensitiveClipboard::kClearAfter);
    EXPECT_TRUE(clipboard->text().isEmpty());
    auto* again = d.show(new RecoveryCodePage);
    EXPECT_FALSE(again->isLoaded()) << "coming back starts masked and not loaded";

    // The first 40 characters are enough to find the code, even if a log line had cut it short.
    EXPECT_EQ(logs.all().find(rig.phrase.substr(0, 40)), std::string::npos) << "the code never reaches the log";
}

TEST(RecoveryCodePage, DarkRenderings) {
    RecoveryPagesRig rig(Brightness::dark);
    auto* page = rig.holder.show(new RecoveryCodePage);
    rig.holder.host.save("recovery_code_page_hidden");
    page->loadPhrase();
    ASSERT_TRUE(SyncPageDevice::pump([&] { return page->isLoaded(); }));
    // `isLoaded` turns true before the scheduled rebuild has run; without draining, the saved
    // picture could still show the old card.
    test::drainEvents();
    rig.holder.host.save("recovery_code_page_shown");
    page->toggleVisible();
    test::drainEvents();
    rig.holder.host.save("recovery_code_page_masked");
    auto* import = rig.newcomer.show(new RecoveryCodeImportPage([](bool) {}));
    import->input()->setPlainText(QString::fromStdString(rig.phrase));
    rig.newcomer.host.save("recovery_code_import_page");
}

TEST(RecoveryCodeImportPage, StoresOnlyTheWorkspacesOwnKey) {
    RecoveryPagesRig rig;
    auto& d = rig.newcomer;
    int closedWithSuccess = 0;
    auto* page = d.show(new RecoveryCodeImportPage([&](bool ok) { closedWithSuccess += ok ? 1 : 0; }));
    d.host.save("recovery_code_import_page");

    // 32 bytes are 256 bits, plus 8 checksum bits makes 264, and at 11 bits a word that is 24
    // words. The code is well formed and differs only in the key it carries.
    const auto otherKey = sync_crypto::randomBytes(sync_crypto::secureRandom(), 32);
    // 16 bytes give 128 + 4 = 132 bits, hence 12 words: a valid mnemonic of the wrong length.
    const std::string twelve = bip39::entropyToMnemonic(sync_crypto::Bytes(16, 7));
    const struct {
        const char* what;
        std::string typed;
        QString message;
    } refused[] = {
        {"12 words", twelve, "Pairing failed: The recovery phrase must contain 24 words."},
        {"not words", "correct horse battery staple", "Pairing failed: The recovery phrase is invalid."},
        {"empty", "", "Pairing failed: The recovery phrase is invalid."},
        {"another workspace's code", bip39::entropyToMnemonic(otherKey),
         "This recovery code does not match this workspace's sync key."},
    };
    // The same page serves every case, so each round also shows that a refusal leaves it ready for
    // another try.
    for (const auto& r : refused) {
        page->input()->setPlainText(QString::fromStdString(r.typed));
        recoveryClick(page->findChild<QPushButton*>("recoveryImportButton"));
        ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isImporting(); })) << r.what;
        EXPECT_EQ(d.snackbar(), r.message) << r.what;
        EXPECT_FALSE(d.device.keys->hasKey()) << r.what << ": a wrong code never reaches the key store";
        EXPECT_EQ(page->input()->toPlainText().toStdString(), r.typed) << "the text stays to be corrected";
    }
    EXPECT_EQ(closedWithSuccess, 0);

    // Capitals, doubled spaces and line breaks read as the same words; a second press while it runs does nothing.
    QString typed = QString::fromStdString(rig.phrase).toUpper();
    // Each single space becomes two spaces, a line break and a space, so the import has to split
    // on runs of mixed whitespace.
    typed.replace(u' ', QStringLiteral("  \n "));
    page->input()->setPlainText(QStringLiteral("  ") + typed + QStringLiteral("\n"));
    page->import();
    EXPECT_TRUE(page->isImporting());
    // Called while the first import is still running. The count of exactly 1 below shows that it
    // did not close the page a second time.
    page->import();
    ASSERT_TRUE(SyncPageDevice::pump([&] { return closedWithSuccess > 0; }));
    test::drainEvents();
    EXPECT_EQ(closedWithSuccess, 1);
    EXPECT_EQ(d.snackbar(), "Recovery code accepted.");
    EXPECT_EQ(syncKeyFingerprint(*d.device.keys), syncKeyFingerprint(*rig.holder.device.keys));
    EXPECT_TRUE(d.device.keys->isTrusted());
}

TEST(RecoveryCodeImportPage, AWorkspaceWithoutARegisteredKeyStoresNothing) {
    RecoveryPagesRig rig;
    // Another account on the same cloud, so the phrase is well formed but there is no registered
    // key to compare it with.
    SyncPageDevice lone(rig.dir.file("lone.sqlite"), rig.baseUrl(), rig.cloud.signIn("oskar", "tablet"), rig.clock);
    auto* page = lone.show(new RecoveryCodeImportPage);
    page->input()->setPlainText(QString::fromStdString(rig.phrase));
    page->import();
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isImporting(); }));
    EXPECT_EQ(lone.snackbar(), "This workspace has no registered sync key. Pair with an existing device instead.");
    EXPECT_FALSE(lone.device.keys->hasKey());
}

}  // namespace
}  // namespace qv
