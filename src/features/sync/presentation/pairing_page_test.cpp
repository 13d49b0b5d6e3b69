/*
 * Drives the pairing pages end to end with Qt widgets, against a cloud running on the local
 * machine and two signed-in devices of one account. PairingPagesRig holds that world. The tests
 * click buttons found by object name, pump events until a page's busy flag drops or a widget
 * changes, then compare labels, snackbars, key fingerprints and the session status in the cloud's
 * store. An invite travels from the new device to the approving one as a QR picture or typed text,
 * and the approving key's fingerprint travels back for the user to compare. Two smaller tests
 * cover the QR round trip and the judging of scanned text without a page.
 */
#include "features/sync/presentation/pairing_page.h"

#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "features/sync/domain/pairing_invite.h"
#include "features/sync/domain/sync_crypto_primitives.h"
#include "features/sync/domain/sync_key_store.h"
#include "features/sync/presentation/pairing_qr_code.h"
#include "features/sync/presentation/pairing_scan_dialog.h"
#include "features/sync/presentation/sync_key_gate_page.h"
#include "features/sync/session/sync_key_gate.h"
#include "support/fake_clock.h"
#include "support/sync_page_device.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>

namespace qv {
namespace {

using testing::SyncPageDevice;

// A cloud with one account: the holder has the workspace's registered key, the newcomer has none.
struct PairingPagesRig {
    // The page clock starts at the cloud's current time, so an invite's expiry means the same
    // instant on both sides. The two do not move together afterwards: a test that shifts time has
    // to set `clock` and advance `cloud` separately.
    explicit PairingPagesRig(Brightness brightness = Brightness::light)
        : clock(std::make_shared<testing::FakeClock>(DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true))),
          holder(dir.file("holder.sqlite"), baseUrl(), cloud.signIn("maya", "laptop"), clock, brightness),
          newcomer(dir.file("newcomer.sqlite"), baseUrl(), cloud.signIn("maya", "desktop"), clock, brightness) {
        // The holder has to pass the key gate before a test starts, because approving means
        // handing over a key it already has. The newcomer is not sent through the gate here, and
        // tests that need its gate open the page themselves.
        EXPECT_EQ(evaluateSyncKeyGate(holder.userId, *holder.device.keys, *holder.device.gateway),
                  SyncKeyGateState::allowed());
        // Selects the account in the newcomer's key store without giving it a key; later checks
        // rely on `hasKey()` staying false until pairing is confirmed.
        newcomer.device.keys->setActiveUser(newcomer.userId);
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + intText(cloud.port); }
    // A picture file of a QR code with `text`.
    QString qrFile(const std::string& name, const std::string& text) const {
        const QString path = QString::fromStdString(dir.file(name));
        EXPECT_TRUE(renderQrCode(encodeQrCode(text), 6).save(path, "PNG"));
        return path;
    }

    // Declaration order is construction order and must stay: the clock reads `cloud.clockMs`, and
    // both devices need the cloud's port, a path in `dir` and the clock. Destruction runs in
    // reverse, so the devices go away while the cloud and the directory still exist.
    cloud::testing::RunningCloud cloud;
    qv::testing::TempDir dir;
    std::shared_ptr<testing::FakeClock> clock;
    SyncPageDevice holder;
    SyncPageDevice newcomer;
};

// A null button fails the test but only leaves this helper, since ASSERT returns from the function
// it stands in; the calling test carries on. Events are drained after the click so the caller sees
// what the click set off directly. Results that arrive later still need a pump.
void pairingClick(QWidget* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    test::drainEvents();
}

// Gives an empty string both for a missing label and for a hidden one, so comparing with a
// non-empty text also proves that the label is shown. Visibility is judged relative to `page`,
// which keeps the result independent of whether the surrounding window is on screen.
QString pairingLabel(QWidget* page, const char* name) {
    auto* label = page->findChild<QLabel*>(name);
    return label && label->isVisibleTo(page) ? label->text() : QString();
}

// Searches the device's whole host, not the page, and returns null while no scan dialog is there.
// Look it up again after each opening, because a pointer from an earlier scan belongs to a closed
// dialog.
AppDialog* pairingScanHost(SyncPageDevice& d) {
    return d.host.findChild<AppDialog*>("PairingScanDialogHost");
}

// The payload has the shape of a real invite, with 64 characters in the place of the key
// fingerprint, so the code has to carry a realistic amount of text.
TEST(PairingQrCode, AnInvitesQrCodeReadsBackAsTheSamePayload) {
    const std::string payload = R"({"pairId":"pair_0123456789abcdef","code":"493817","v":1,"pk":")" +
                                std::string(64, 'a') + R"("})";
    const QrMatrix matrix = encodeQrCode(payload);
    ASSERT_FALSE(matrix.empty());
    const auto texts = readQrCodes(renderQrCode(matrix, 4));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], payload);
    // A null image and a plain white one both have to give an empty list, which is what lets the
    // scan dialog treat them as "no code" instead of as a failure.
    EXPECT_TRUE(readQrCodes(QImage()).empty());
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(readQrCodes(blank).empty());
}

// Each row gives the decoded texts and the two expected results. `noCode` is true only when there
// is no non-empty text; text that is there but is no invite leaves both flags false. The pair id
// must be a non-empty string and the code must be a string, though an empty one passes: `"code":7`
// is refused and `"code":""` accepted. The last row shows that an empty text before the invite is
// skipped and an unfamiliar version number does not matter. The 200000 braces check that very deep
// nesting is refused without exhausting the stack.
TEST(PairingScan, OnlyAJsonObjectWithAPairIdAndACodeIsAnInvite) {
    const struct {
        std::vector<std::string> texts;
        bool invite;
        bool noCode;
    } cases[] = {
        {{}, false, true},
        {{""}, false, true},
        {{"https://example.org/pair"}, false, false},
        {{"hello"}, false, false},
        {{"[1,2]"}, false, false},
        {{R"({"pairId":"","code":"1"})"}, false, false},
        {{R"({"pairId":"p","code":7})"}, false, false},
        {{R"({"pairId":"p"})"}, false, false},
        {{"{\"pairId\":\"p\",\"code\":\"1\""}, false, false},
        {{std::string(200000, '{')}, false, false},
        {{R"({"pairId":"p","code":""})"}, true, false},
        {{"", R"({"pairId":"p","code":"123456","v":9})"}, true, false},
    };
    for (const auto& c : cases) {
        const auto outcome = judgePairingScan(c.texts);
        // The failure message names the row by its last text, cut to 40 characters because of the
        // row with 200000 braces. The `empty()` test comes first since `back()` on an empty vector
        // is undefined.
        EXPECT_EQ(outcome.invite.has_value(), c.invite) << (c.texts.empty() ? "" : c.texts.back().substr(0, 40));
        EXPECT_EQ(outcome.noCode, c.noCode);
    }
}

// Follows one invite through both devices in order: created, asked for too early, refused with a
// forged key, approved with the real one, declined once on the new device and then confirmed. Each
// stage depends on the session state the one before left behind, so the blocks cannot be
// reordered.
TEST(PairingPage, TheNewDeviceShowsAnInviteTheOldOneApprovesItAndTheGateIsEvaluatedOnce) {
    PairingPagesRig rig;
    auto& fresh = rig.newcomer;
    auto& old = rig.holder;

    // The new device, behind the key gate, opens pairing.
    auto* gate = fresh.show(new SyncKeyGatePage);
    pairingClick(gate->findChild<QPushButton*>("syncKeyGatePair"));
    // The cast gives null if the gate opened some other page, and the assertion then stops the
    // test before the pointer is used.
    auto* newPage = qobject_cast<PairingPage*>(gate->openPage());
    ASSERT_NE(newPage, nullptr);
    fresh.host.save("pairing_page_new_device_start");
    // The creating flag is up as soon as the call returns, so the second call lands while the
    // first is still running. The page must still settle with one usable invite to show.
    newPage->createInvite();
    EXPECT_TRUE(newPage->isCreating());
    newPage->createInvite();
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !newPage->isCreating(); }));
    ASSERT_NE(newPage->invite(), nullptr);
    // A copy, so the values shown at creation stay available for comparison to the end of the
    // test, whatever the page does with its own invite.
    const PairingInvite invite = *newPage->invite();
    EXPECT_EQ(pairingLabel(newPage, "pairingId"), "Pairing id: " + QString::fromStdString(invite.pairId()));
    EXPECT_EQ(pairingLabel(newPage, "pairingCode"), "Pairing code: " + QString::fromStdString(invite.code()));
    EXPECT_EQ(pairingLabel(newPage, "pairingKeyFingerprint"),
              "Key fingerprint: " + QString::fromStdString(invite.shortKeyFingerprint()));
    EXPECT_EQ(pairingLabel(newPage, "pairingStatus"), "Waiting for approval…");
    auto* qr = newPage->findChild<QrCodeView*>();
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->text(), invite.payload());
    fresh.host.save("pairing_page_new_device_invite");

    // Asking before the approval only says it is waiting.
    pairingClick(newPage->findChild<QPushButton*>("pairingRefresh"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !newPage->isRefreshing(); }));
    EXPECT_EQ(fresh.snackbar(), "Waiting for approval…");
    EXPECT_FALSE(newPage->isCompleted());
    // Asking too early must leave the same invite in place, because the other device is about to
    // approve exactly this pair id.
    EXPECT_EQ(newPage->invite()->pairId(), invite.pairId());

    // The old device: garbage never fills the fields nor closes the scan dialog.
    auto* approvePage = old.show(new PairingPage(false));
    old.host.save("pairing_page_approve");
    pairingClick(approvePage->findChild<QPushButton*>("pairingScan"));
    AppDialog* scan = pairingScanHost(old);
    ASSERT_NE(scan, nullptr);
    QFile junk(QString::fromStdString(rig.dir.file("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, '\x89'));
    // Closed before the dialog opens the file, so that all buffered bytes are on disk.
    junk.close();
    // Each row uses one source: a file goes through the image button, otherwise the clipboard text
    // goes through the paste button. `{}` means the source is not used, while `QString()` in the
    // last row is a present but empty clipboard text.
    const struct {
        const char* what;
        std::optional<QString> file;
        std::optional<QString> clipboardText;
        QString error;
    } garbage[] = {
        {"a web address", rig.qrFile("url.png", "https://example.org/pair?id=1"), {},
         "This QR code is not an Quenvale pairing code."},
        {"an empty pair id", rig.qrFile("empty.png", R"({"pairId":"","code":"1"})"), {},
         "This QR code is not an Quenvale pairing code."},
        {"a file that is no picture", junk.fileName(), {}, "No QR code was found."},
        {"a missing file", QString::fromStdString(rig.dir.file("gone.png")), {}, "No QR code was found."},
        {"a word on the clipboard", {}, QStringLiteral("hello"), "This QR code is not an Quenvale pairing code."},
        {"half an object", {}, QStringLiteral(R"({"pairId":"p","code")"), "This QR code is not an Quenvale pairing code."},
        {"an empty clipboard", {}, QString(), "No QR code was found."},
    };
    for (const auto& g : garbage) {
        QPushButton* source = nullptr;
        if (g.file) {
            // The picker answers with this path instead of asking a user, so it has to be set
            // before the click.
            old.picker->path = *g.file;
            source = scan->findChild<QPushButton*>("pairingScanOpenImage");
        } else {
            QGuiApplication::clipboard()->setText(*g.clipboardText);
            source = scan->findChild<QPushButton*>("pairingScanPaste");
        }
        auto* error = scan->findChild<QLabel*>("pairingScanError");
        // Neighbouring rows expect the same message. Without clearing the label, the wait below
        // would end at once on the previous row's text and prove nothing about this one.
        error->clear();
        pairingClick(source);
        ASSERT_TRUE(SyncPageDevice::pump([&] { return !error->text().isEmpty(); })) << g.what;
        EXPECT_EQ(error->text(), g.error) << g.what;
        // The dialog must stay open after each refusal; the next row goes on using the same `scan`
        // pointer.
        EXPECT_FALSE(scan->isClosed()) << g.what;
    }
    old.host.save("pairing_scan_dialog_invalid");
    pairingClick(scan->findChild<QPushButton*>("pairingScanCancel"));
    test::drainEvents();
    EXPECT_TRUE(approvePage->findChild<FormTextField*>("pairingIdField")->text().isEmpty());

    // A code whose key fingerprint is not the one the server holds for the session is refused.
    std::string forged = invite.payload();
    const auto otherKey = sync_crypto::x25519KeyPair(sync_crypto::secureRandom());
    // Swaps only the 64-character fingerprint, keeping pair id and code valid, so a refusal can
    // only come from the key. `replace` throws if `find` has no match, which means the payload has
    // to contain the full fingerprint as plain text.
    forged.replace(forged.find(invite.keyFingerprint()), 64, pairingKeyFingerprint(otherKey.publicKey));
    old.picker->path = rig.qrFile("forged.png", forged);
    pairingClick(approvePage->findChild<QPushButton*>("pairingScan"));
    scan = pairingScanHost(old);
    ASSERT_NE(scan, nullptr);
    pairingClick(scan->findChild<QPushButton*>("pairingScanOpenImage"));
    auto* idField = approvePage->findChild<FormTextField*>("pairingIdField");
    // The id field was empty until now, so any text in it shows that the scan has been taken over.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !idField->text().isEmpty(); }));
    EXPECT_EQ(idField->text().toStdString(), invite.pairId());
    pairingClick(approvePage->findChild<QPushButton*>("pairingApprove"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !approvePage->isApproving(); }));
    EXPECT_EQ(old.snackbar().toStdString(), "Pairing failed: The new device's key does not match the invite.");
    // Reads the session straight from the cloud's store. It has to be pending still, since the
    // same invite is approved with the real code next.
    EXPECT_EQ(rig.cloud.store->pairingById(invite.pairId())->status, "pending") << "nothing was handed over";

    // The real code, read from a picture of the new device's QR code, fills the fields and shows its key.
    old.picker->path = rig.qrFile("invite.png", invite.payload());
    pairingClick(approvePage->findChild<QPushButton*>("pairingScan"));
    scan = pairingScanHost(old);
    ASSERT_NE(scan, nullptr);
    pairingClick(scan->findChild<QPushButton*>("pairingScanOpenImage"));
    // The forged scan already put this pair id in the field, so the id alone would satisfy the
    // wait at once. The scan counts as done only when the label no longer shows the forged key's
    // short fingerprint.
    ASSERT_TRUE(SyncPageDevice::pump([&] {
        return approvePage->findChild<FormTextField*>("pairingIdField")->text().toStdString() == invite.pairId() &&
               !pairingLabel(approvePage, "pairingApproveKey").contains(QString::fromStdString(
                   shortPairingKeyFingerprint(otherKey.publicKey)));
    }));
    EXPECT_EQ(approvePage->findChild<FormTextField*>("pairingCodeField")->text().toStdString(), invite.code());
    EXPECT_EQ(pairingLabel(approvePage, "pairingApproveKey"),
              "Key fingerprint: " + QString::fromStdString(invite.shortKeyFingerprint()))
        << "both devices show the same fingerprint";
    old.host.save("pairing_page_approve_scanned");
    pairingClick(approvePage->findChild<QPushButton*>("pairingApprove"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !approvePage->isApproving(); }));
    EXPECT_EQ(old.snackbar(), "Device paired");
    // The approving device shows the key it used, for the new device to compare.
    const QString approverKey = approvePage->findChild<QLabel*>("pairingApprovedKey")->property("value").toString();
    EXPECT_EQ(approverKey.size(), 9);
    EXPECT_EQ(pairingLabel(approvePage, "pairingApprovedKey"), "Approving device's key: " + approverKey);

    // The new device shows that key beside its own and keeps the sync key only once the user confirms it.
    for (const bool confirm : {false, true}) {
        pairingClick(newPage->findChild<QPushButton*>("pairingRefresh"));
        QWidget* dialog = nullptr;
        // The assignment inside the condition is intended: the wait ends once a dialog is found,
        // and `dialog` then points to it.
        ASSERT_TRUE(SyncPageDevice::pump([&] { return (dialog = fresh.host.findChild<QWidget*>("ConfirmDialog")); }));
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmDialogMessage")->text(),
                  "Use the received sync key only if the approving device shows the key fingerprint " + approverKey +
                      ".");
        test::drainEvents();
        EXPECT_EQ(pairingLabel(newPage, "pairingApproverKey"), "Approving device's key: " + approverKey);
        EXPECT_EQ(pairingLabel(newPage, "pairingKeyFingerprint"),
                  "Key fingerprint: " + QString::fromStdString(invite.shortKeyFingerprint()));
        if (!confirm) fresh.host.save("pairing_page_new_device_confirm_approver_key");
        pairingClick(dialog->findChild<QPushButton*>(confirm ? "confirmDialogConfirm" : "confirmDialogCancel"));
        if (!confirm) {
            ASSERT_TRUE(SyncPageDevice::pump([&] { return !newPage->isRefreshing(); }));
            EXPECT_FALSE(newPage->isCompleted());
            EXPECT_FALSE(fresh.device.keys->hasKey()) << "nothing kept before the keys were compared";
            // Lets the cancelled dialog go away before the next round, which looks for a dialog by
            // the same name.
            test::drainEvents();
        }
    }
    ASSERT_TRUE(SyncPageDevice::pump([&] { return newPage->isCompleted(); }));
    test::drainEvents();
    // Equal fingerprints show that the new device now keeps the same sync key as the old one, not
    // just any key.
    EXPECT_EQ(syncKeyFingerprint(*fresh.device.keys), syncKeyFingerprint(*old.device.keys));
    EXPECT_EQ(newPage->findChild<QrCodeView*>(), nullptr);
    fresh.host.save("pairing_page_new_device_completed");
    // Completing the pairing does not yet re-evaluate the gate. Done does it, once, and closes the
    // page; had it happened earlier, the gate could have replaced the page before the user saw the
    // result.
    EXPECT_EQ(fresh.reevaluations, 0);
    pairingClick(newPage->findChild<QPushButton*>("pairingDone"));
    EXPECT_EQ(fresh.reevaluations, 1);
    EXPECT_EQ(gate->openPage(), nullptr);
    EXPECT_EQ(fresh.signOuts, 0);
}

// A typed invite brings no key fingerprint with it, so the page has to show the one held for the
// session and ask the user to compare. An id of blanks counts as missing and is refused before any
// such question.
TEST(PairingPage, ATypedCodeIsApprovedOnlyAfterTheKeyFingerprintIsConfirmed) {
    PairingPagesRig rig;
    auto& old = rig.holder;
    auto* page = old.show(new PairingPage(false));
    auto* id = page->findChild<FormTextField*>("pairingIdField");
    auto* code = page->findChild<FormTextField*>("pairingCodeField");

    // Missing fields: the service's own message.
    id->setText(QStringLiteral("  "));
    code->setText(QStringLiteral("123456"));
    pairingClick(page->findChild<QPushButton*>("pairingApprove"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isApproving(); }));
    EXPECT_EQ(old.snackbar(), "Pairing failed: A pairing id and code are required.");

    // The invite comes straight from the newcomer's pairing service, without a new-device page.
    // The spaces put around the id below must be trimmed for the session to be found.
    const PairingInvite invite = rig.newcomer.pairing->createInvite();
    id->setText(QString::fromStdString(" " + invite.pairId() + " "));
    code->setText(QString::fromStdString(invite.code()));
    for (const bool confirm : {false, true}) {
        pairingClick(page->findChild<QPushButton*>("pairingApprove"));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(SyncPageDevice::pump([&] { return (dialog = old.host.findChild<QWidget*>("ConfirmDialog")); }));
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmDialogMessage")->text(),
                  "Approve only if the new device shows the key fingerprint " +
                      QString::fromStdString(invite.shortKeyFingerprint()) + ".");
        if (!confirm) old.host.save("pairing_page_confirm_key");
        pairingClick(dialog->findChild<QPushButton*>(confirm ? "confirmDialogConfirm" : "confirmDialogCancel"));
        ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isApproving(); }));
        // Cancelling must leave the session pending, which is also what allows the second round to
        // approve it.
        EXPECT_EQ(rig.cloud.store->pairingById(invite.pairId())->status, confirm ? "approved" : "pending");
        test::drainEvents();
    }
    EXPECT_EQ(old.snackbar(), "Device paired");
    // Finishes the new device's half through the service, passing the fingerprint the approving
    // page displays, as a user comparing both screens would confirm it.
    rig.newcomer.pairing->complete(
        invite, page->findChild<QLabel*>("pairingApprovedKey")->property("value").toString().toStdString());
    EXPECT_EQ(syncKeyFingerprint(*rig.newcomer.device.keys), syncKeyFingerprint(*old.device.keys));

    // An approved session cannot be approved again; the check reaches the user.
    test::drainEvents();
    pairingClick(page->findChild<QPushButton*>("pairingApprove"));
    QWidget* again = nullptr;
    // Accepts both ways of refusing: straight away, or after asking for the fingerprint again. In
    // the first case the `||` skips the lookup and `again` stays null, so there is nothing to
    // confirm.
    ASSERT_TRUE(SyncPageDevice::pump(
        [&] { return !page->isApproving() || (again = old.host.findChild<QWidget*>("ConfirmDialog")); }));
    if (again) pairingClick(again->findChild<QPushButton*>("confirmDialogConfirm"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isApproving(); }));
    // Only the prefix is compared, leaving the exact reason open, because the refusal may come
    // from either of those two points.
    EXPECT_TRUE(old.snackbar().startsWith("Pairing failed: ")) << old.snackbar().toStdString();
}

TEST(PairingPage, AnExpiredInviteOffersNoRefresh) {
    PairingPagesRig rig;
    auto& fresh = rig.newcomer;
    auto* page = fresh.show(new PairingPage(true, [](bool) {}));
    page->createInvite();
    // Waits for the invite itself, since its expiry time is needed to set the clocks.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return page->invite() != nullptr; }));
    auto* refresh = page->findChild<QPushButton*>("pairingRefresh");
    ASSERT_NE(refresh, nullptr);
    // At the expiry instant the invite has expired: a tap on the screen drawn before sends nothing and shows it.
    const std::int64_t lifetimeMs = page->invite()->expiresAt() - rig.cloud.clockMs->load();
    rig.clock->set(DateTime::fromMillisecondsSinceEpoch(page->invite()->expiresAt(), true));
    rig.cloud.advanceSeconds(lifetimeMs / 1000);
    pairingClick(refresh);
    EXPECT_FALSE(page->isRefreshing());
    EXPECT_EQ(pairingLabel(page, "pairingStatus"), "The pairing code expired. Create a new one.");
    // Searched for afresh, because the `refresh` pointer belongs to the screen drawn before the
    // expiry and must not be used after the tap.
    EXPECT_EQ(page->findChild<QPushButton*>("pairingRefresh"), nullptr);
    // Expiry is reported in the status label alone; a snackbar here would mean that the tap was
    // treated as a failed request.
    EXPECT_TRUE(fresh.snackbar().isEmpty());
    fresh.host.save("pairing_page_new_device_expired");
    // A new code replaces it.
    const std::string expiredId = page->invite()->pairId();
    pairingClick(page->findChild<QPushButton*>("pairingCreate"));
    // Waits on the flag, not on `invite()`, which is already non-null while the expired invite is
    // held.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !page->isCreating(); }));
    ASSERT_NE(page->invite(), nullptr);
    EXPECT_NE(page->invite()->pairId(), expiredId);
    EXPECT_NE(page->findChild<QPushButton*>("pairingRefresh"), nullptr);
}

// Visits the screens of both devices with dark colours and saves a picture of each. Its checks
// mostly make sure that the next screen can be reached; the behaviour itself is covered by the
// tests above.
TEST(PairingPage, DarkRenderings) {
    PairingPagesRig rig(Brightness::dark);
    auto& fresh = rig.newcomer;
    auto& old = rig.holder;
    auto* gate = fresh.show(new SyncKeyGatePage);
    pairingClick(gate->findChild<QPushButton*>("syncKeyGatePair"));
    auto* page = qobject_cast<PairingPage*>(gate->openPage());
    ASSERT_NE(page, nullptr);
    fresh.host.save("pairing_page_new_device_start");
    page->createInvite();
    ASSERT_TRUE(SyncPageDevice::pump([&] { return page->invite() != nullptr; }));
    test::drainEvents();
    fresh.host.save("pairing_page_new_device_invite");
    const PairingInvite invite = *page->invite();

    auto* approve = old.show(new PairingPage(false));
    old.host.save("pairing_page_approve");
    approve->scanCode();
    QWidget* scan = pairingScanHost(old);
    ASSERT_NE(scan, nullptr);
    old.host.save("pairing_scan_dialog");
    QGuiApplication::clipboard()->setText(QStringLiteral("not a pairing code"));
    pairingClick(scan->findChild<QPushButton*>("pairingScanPaste"));
    auto* error = scan->findChild<QLabel*>("pairingScanError");
    // The dialog is new and this is its first refusal, so the label does not need clearing before
    // the wait.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !error->text().isEmpty(); }));
    old.host.save("pairing_scan_dialog_invalid");
    pairingClick(scan->findChild<QPushButton*>("pairingScanCancel"));
    test::drainEvents();

    old.picker->path = rig.qrFile("invite.png", invite.payload());
    pairingClick(approve->findChild<QPushButton*>("pairingScan"));
    scan = pairingScanHost(old);
    ASSERT_NE(scan, nullptr);
    pairingClick(scan->findChild<QPushButton*>("pairingScanOpenImage"));
    // This page has had no scan before, so the code appearing in its field is enough to tell that
    // the picture was read.
    ASSERT_TRUE(SyncPageDevice::pump([&] {
        return approve->findChild<FormTextField*>("pairingCodeField")->text().toStdString() == invite.code();
    }));
    test::drainEvents();
    old.host.save("pairing_page_approve_scanned");

    // Typed by hand, the code asks for the fingerprint first.
    auto* typed = old.show(new PairingPage(false));
    typed->findChild<FormTextField*>("pairingIdField")->setText(QString::fromStdString(invite.pairId()));
    typed->findChild<FormTextField*>("pairingCodeField")->setText(QString::fromStdString(invite.code()));
    pairingClick(typed->findChild<QPushButton*>("pairingApprove"));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(SyncPageDevice::pump([&] { return (dialog = old.host.findChild<QWidget*>("ConfirmDialog")); }));
    test::drainEvents();
    old.host.save("pairing_page_confirm_key");
    pairingClick(dialog->findChild<QPushButton*>("confirmDialogConfirm"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return !typed->isApproving(); }));
    // Asserted, not just expected, because the new device opens its confirmation only for an
    // approved session; without this the wait below would have nothing to find.
    ASSERT_EQ(rig.cloud.store->pairingById(invite.pairId())->status, "approved");

    pairingClick(page->findChild<QPushButton*>("pairingRefresh"));
    // Reuses `dialog`, which still points to the other device's closed one, so it must not be
    // touched until this lookup in the new device's host has replaced it.
    ASSERT_TRUE(SyncPageDevice::pump([&] { return (dialog = fresh.host.findChild<QWidget*>("ConfirmDialog")); }));
    test::drainEvents();
    fresh.host.save("pairing_page_new_device_confirm_approver_key");
    pairingClick(dialog->findChild<QPushButton*>("confirmDialogConfirm"));
    ASSERT_TRUE(SyncPageDevice::pump([&] { return page->isCompleted(); }));
    test::drainEvents();
    fresh.host.save("pairing_page_new_device_completed");
}

}  // namespace
}  // namespace qv
