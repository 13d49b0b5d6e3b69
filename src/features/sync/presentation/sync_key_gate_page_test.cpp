/*
 * Drives both key gate pages through real clicks and key presses while the provider's actions are
 * replaced by counters, so no session or gate is needed. Each test builds a GatePagesRig, shows
 * one page in it, and then compares the counts of evaluations and sign-outs with what the user
 * did.
 */
#include "features/sync/presentation/sync_key_gate_page.h"

#include "core/widgets/app_snackbar.h"
#include "features/sync/presentation/pairing_page.h"
#include "features/sync/presentation/recovery_code_import_page.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace qv {
namespace {

// A host whose key gate actions are counted.
struct GatePagesRig {
    GatePagesRig() : host(Brightness::light, QStringLiteral("en"), QSize(1280, 820)) {
        // The lambdas capture this, so the rig has to stay where it was constructed while a page
        // can still call them.
        actions->reevaluate = [this] { ++reevaluations; };
        actions->signOut = [this] {
            ++signOuts;
            return QtFuture::makeReadyFuture();
        };
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{syncKeyGateActionsProvider.overrideWithValue(actions)});
        ProviderScope::attach(&host, container.get());
    }
    // Members are destroyed in reverse order, the container before the host. Swapping the page out
    // here happens while the container still exists.
    ~GatePagesRig() { host.setContent(new QWidget); }

    template <class Page>
    Page* show(Page* page) {
        host.setContent(page);
        host.show();
        test::drainEvents();
        return page;
    }
    // A failed ASSERT_NE leaves only this helper, so the calling test goes on after a button was
    // not found.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        test::drainEvents();
    }
    // Gives the last non-empty label text of the current snackbar, or an empty string when none is
    // showing.
    QString snackbar() const {
        QWidget* current = host.messenger()->current();
        if (!current) return {};
        QString out;
        for (auto* label : current->findChildren<QLabel*>())
            if (!label->text().isEmpty()) out = label->text();
        return out;
    }

    test::ThemedHost host;
    std::shared_ptr<SyncKeyGateActions> actions = std::make_shared<SyncKeyGateActions>();
    std::unique_ptr<ProviderContainer> container;
    int reevaluations = 0;
    int signOuts = 0;
};

// Escape and Back must leave both the page and the sign-out count untouched; a click on the arrow
// then raises the count from 0 to 1.
TEST(SyncKeyGatePage, GoingBackDoesNothingWhileTheBackArrowSignsOut) {
    GatePagesRig rig;
    auto* page = rig.show(new SyncKeyGatePage);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    QTest::keyClick(page, Qt::Key_Back);
    test::drainEvents();
    EXPECT_EQ(rig.signOuts, 0);
    EXPECT_TRUE(page->isVisible());
    rig.click(page->findChild<QToolButton*>("syncKeyGateBack"));
    EXPECT_EQ(rig.signOuts, 1);
    EXPECT_EQ(rig.reevaluations, 0);
}

// Both back arrows end in closeOpenPage(false), so the page is dropped and the evaluation count
// stays 0. recover() is called directly because the open pairing page covers the gate's buttons.
TEST(SyncKeyGatePage, PagesClosedWithoutTheKeyLeaveTheGateInPlace) {
    GatePagesRig rig;
    auto* page = rig.show(new SyncKeyGatePage);
    rig.click(page->findChild<QPushButton*>("syncKeyGatePair"));
    auto* pairing = qobject_cast<PairingPage*>(page->openPage());
    ASSERT_NE(pairing, nullptr);
    EXPECT_TRUE(pairing->newDevice());
    EXPECT_TRUE(pairing->isVisible());
    // A second tap while a page is open opens nothing more.
    page->recover();
    EXPECT_EQ(page->openPage(), pairing);
    rig.click(pairing->findChild<QToolButton*>("pairingBack"));
    EXPECT_EQ(page->openPage(), nullptr);

    rig.click(page->findChild<QPushButton*>("syncKeyGateRecovery"));
    auto* recovery = qobject_cast<RecoveryCodeImportPage*>(page->openPage());
    ASSERT_NE(recovery, nullptr);
    rig.click(recovery->findChild<QToolButton*>("recoveryBack"));
    EXPECT_EQ(page->openPage(), nullptr);
    EXPECT_EQ(rig.reevaluations, 0);
    EXPECT_EQ(rig.signOuts, 0);
    EXPECT_TRUE(page->findChild<QPushButton*>("syncKeyGatePair")->isVisible());
}

TEST(SyncKeyGateErrorPage, RetryEvaluatesTheGateAgainAndTheBackArrowSignsOut) {
    GatePagesRig rig;
    auto* page = rig.show(new SyncKeyGateErrorPage("The cloud service is unreachable."));
    EXPECT_EQ(page->message(), "The cloud service is unreachable.");
    rig.click(page->findChild<QPushButton*>("syncKeyGateRetry"));
    EXPECT_EQ(rig.reevaluations, 1);
    EXPECT_EQ(rig.snackbar(), "Retry");
    // The text is replaced on the page already showing, with no new page built.
    page->setMessage("Still unreachable.");
    EXPECT_EQ(page->message(), "Still unreachable.");
    rig.click(page->findChild<QToolButton*>("syncKeyGateBack"));
    EXPECT_EQ(rig.signOuts, 1);
}

}  // namespace
}  // namespace qv
