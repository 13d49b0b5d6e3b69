/*
 * Drives a real Router and RouterView inside a themed window and checks the back button in a
 * page's app bar: when it shows, what presses it, its texts, its place in the Tab order and how
 * Escape relates to it. A test builds a Rig, navigates through the router, lets
 * test::drainEvents() run and then reads the widgets. Pages are told apart by object names made
 * from their route names. A popped page is scheduled for deletion, so frames and buttons are
 * looked up again after navigation.
 */
#include "platform/router/router_view.h"

#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/focus_ring.h"
#include "core/widgets/kit_style.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace back_button_cases {

// A field that clears itself on Escape, as a search field does: the key is its own.
class ClearingField : public QLineEdit {
protected:
    // Returning without calling the base class leaves the event accepted, so the Escape does not
    // climb to RouterView. With an empty field the base class gets the key and lets it travel on
    // to the parents, where it means back.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
            clear();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Every page is a kit frame with one action and a field in its body.
PageBuilder framed(const char* name) {
    // The lambda keeps the bare pointer, so the name must outlive the configuration; the string
    // literals passed here do.
    return [name](const RouteState&, Router&) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(spacing::xl, spacing::lg, spacing::xl, spacing::lg);
        auto* field = new ClearingField;
        // For "Account" this gives AccountField and, below, AccountAction, while the page itself
        // is named Account.
        field->setObjectName(QStringLiteral("%1Field").arg(QLatin1String(name)));
        column->addWidget(field);
        column->addStretch(1);
        auto* action = new QPushButton(QStringLiteral("Edit"));
        action->setObjectName(QStringLiteral("%1Action").arg(QLatin1String(name)));
        auto* page = new AppPage(QString::fromLatin1(name), body, {action});
        page->setObjectName(name);
        return page;
    };
}

// The braces fill RouteDefinition by position, so the values must stay in the order of its
// members.
RouteDefinition route(std::string path, const char* name, std::vector<RouteDefinition> children = {}) {
    return {std::move(path), name, framed(name), {}, std::move(children)};
}

// Branch 0 is "/" and branch 1 is "/accounts", whose child ":id" makes "/accounts/a1" a stack of
// two pages. The sign-in and wrapped routes stand outside the shell and cover it. The shell gets
// no builder, so RouterView shows its branch content directly.
RouterConfig config() {
    RouterConfig c;
    ShellRouteDefinition shell;
    shell.branches.push_back(route("/", "Home"));
    shell.branches.push_back(route("/accounts", "Accounts", {route(":id", "Account")}));
    c.shell = shell;
    c.routes.push_back(route("/sign-in", "SignIn"));
    // A page that wraps its frame in a widget of its own, with a frame nested in its body.
    RouteDefinition wrapped;
    wrapped.path = "/wrapped";
    wrapped.name = "wrapped";
    wrapped.builder = [](const RouteState&, Router&) -> QWidget* {
        // The page is a plain widget, not an AppPage, so its frame can only be found among its
        // descendants. The inner frame is handed to fill() as the body of the outer one.
        auto* page = new QWidget;
        page->setObjectName("Wrapped");
        auto* inner = new AppPage(QStringLiteral("Inner"), new QLabel(QStringLiteral("inner body")));
        inner->setObjectName("WrappedInner");
        AppPage::fill(page, QStringLiteral("Wrapped"), inner)->setObjectName("WrappedOuter");
        return page;
    };
    c.routes.push_back(wrapped);
    return c;
}

// Gives the page itself if it is a frame, else a frame found below it, and null when there is no
// page or no frame.
AppPage* frameOf(RouterView& view) {
    QWidget* page = view.currentPage();
    if (auto* frame = qobject_cast<AppPage*>(page)) return frame;
    return page ? page->findChild<AppPage*>() : nullptr;
}

bool backShown(RouterView& view) {
    AppPage* frame = frameOf(view);
    // isVisibleTo() asks whether the button would show if its frame did, so the answer does not
    // depend on the window being on screen.
    return frame && frame->backButton()->isVisibleTo(frame);
}

// The member order matters: the router is built before the view that points to it, and on
// destruction the host goes before the router.
struct Rig {
    explicit Rig(Brightness brightness = Brightness::light, const QString& locale = QStringLiteral("en"))
        : host(brightness, locale, QSize(720, 360)) {
        view = new RouterView(router);
        host.setContent(view);
    }
    // Focus and key tests need an active window, and isVisible() needs a shown one. A failed
    // assertion here leaves only this helper; the test goes on with the failure recorded.
    void showActive() {
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    Router router{config()};
    test::ThemedHost host;
    RouterView* view;
};

TEST(RouterBackButton, ShownExactlyWhileTheRouterCanPop) {
    Rig rig;
    rig.showActive();
    struct Step {
        const char* what;
        std::function<void(Router&)> act;
        const char* page;
        bool shown;
    };
    // The steps share one router and build on each other. After the two pushes, the first pop
    // uncovers Account and the second leaves the branch with its root. The last step pushes
    // nothing, yet the button shows, because go puts "/accounts" below "/accounts/a2".
    const std::vector<Step> steps = {
        {"branch root", [](Router& r) { r.go("/accounts"); }, "Accounts", false},
        {"pushed on the branch", [](Router& r) { r.push("/accounts/a1"); }, "Account", true},
        {"top-level over the shell", [](Router& r) { r.push("/sign-in"); }, "SignIn", true},
        {"popped to the pushed page", [](Router& r) { r.pop(); }, "Account", true},
        {"popped to the root", [](Router& r) { r.pop(); }, "Accounts", false},
        {"another branch's root", [](Router& r) { r.goBranch(0); }, "Home", false},
        {"a stack built by go", [](Router& r) { r.go("/accounts/a2"); }, "Account", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(rig.router);
        test::drainEvents();
        ASSERT_NE(frameOf(*rig.view), nullptr);
        EXPECT_EQ(frameOf(*rig.view)->objectName(), step.page);
        EXPECT_EQ(backShown(*rig.view), step.shown);
        EXPECT_EQ(rig.router.canPop(), step.shown);
    }
    // The root page kept from before shows no stale button once it is back on top.
    rig.router.goBranch(1, true);
    test::drainEvents();
    EXPECT_FALSE(backShown(*rig.view));
}

TEST(RouterBackButton, PressingItPopsByMouseEnterAndSpace) {
    Rig rig;
    rig.showActive();
    for (const char* how : {"click", "enter", "space"}) {
        SCOPED_TRACE(how);
        // Each round starts from the root plus one pushed page, so exactly one pop leads back to
        // "/accounts".
        rig.router.go("/accounts");
        rig.router.push("/accounts/a1");
        test::drainEvents();
        // The button belongs to the pushed page, so it is fetched in each round and not touched
        // after the press has popped that page.
        QToolButton* back = frameOf(*rig.view)->backButton();
        ASSERT_TRUE(back->isVisible());
        EXPECT_EQ(back->toolTip(), "Back");
        EXPECT_EQ(back->accessibleName(), "Back");
        // Wrapped in std::string because comparing two const char* values would compare addresses,
        // not text.
        if (std::string(how) == "click") {
            QTest::mouseClick(back, Qt::LeftButton);
        } else {
            // "enter" sends Key_Return, the main key, not the keypad's Key_Enter.
            back->setFocus(Qt::TabFocusReason);
            QTest::keyClick(back, std::string(how) == "enter" ? Qt::Key_Return : Qt::Key_Space);
        }
        test::drainEvents();
        EXPECT_EQ(rig.router.currentLocation().path, "/accounts");
        EXPECT_FALSE(backShown(*rig.view));
    }
}

TEST(RouterBackButton, TooltipFollowsALanguageChangeOnTheOpenPage) {
    Rig rig;
    rig.showActive();
    rig.router.go("/accounts/a1");
    test::drainEvents();
    QToolButton* back = frameOf(*rig.view)->backButton();
    EXPECT_EQ(back->toolTip(), "Back");
    auto* scope = l10n::LocalizationsScope::find(back);
    ASSERT_NE(scope, nullptr);
    // The same button is read again with no event drain in between, so its texts have to change in
    // place and at once, without the page being rebuilt.
    scope->setLocale(l10n::Locale::fromTag(QStringLiteral("de")));
    EXPECT_EQ(back->toolTip(), QString::fromUtf8("Zurück"));
    EXPECT_EQ(back->accessibleName(), QString::fromUtf8("Zurück"));
}

TEST(RouterBackButton, OnlyTheOutermostFrameOfAPageShowsIt) {
    Rig rig;
    rig.showActive();
    rig.router.push("/wrapped");
    test::drainEvents();
    auto* outer = rig.view->currentPage()->findChild<AppPage*>("WrappedOuter");
    auto* inner = rig.view->currentPage()->findChild<AppPage*>("WrappedInner");
    ASSERT_TRUE(outer && inner);
    // Both frames own a back button. If the nested one showed too, the page would offer two
    // controls for the same pop.
    EXPECT_TRUE(outer->backButton()->isVisible());
    EXPECT_FALSE(inner->backButton()->isVisible());
    QTest::mouseClick(outer->backButton(), Qt::LeftButton);
    EXPECT_FALSE(rig.router.showsTopLevel());
}

// The key goes to the focused widget first and climbs through the parents that ignore it until
// RouterView::keyPressEvent turns it into back().
TEST(RouterBackButton, EscapePopsUnlessSomethingInsideTakesIt) {
    Rig rig;
    rig.showActive();
    rig.router.go("/accounts");
    test::drainEvents();
    auto* rootField = rig.view->currentPage()->findChild<QLineEdit*>("AccountsField");
    rootField->setFocus();
    // The field is empty and passes the key on, but the branch holds one entry, so canPop() is
    // false and nothing moves.
    QTest::keyClick(rootField, Qt::Key_Escape);
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts");  // a root stays

    rig.router.push("/accounts/a1");
    test::drainEvents();
    QPointer<QLineEdit> field = rig.view->currentPage()->findChild<QLineEdit*>("AccountField");
    ASSERT_TRUE(field);
    field->setFocus();
    field->setText("draft");
    QTest::keyClick(field, Qt::Key_Escape);  // the field clears itself first
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts/a1");
    EXPECT_EQ(field->text(), "");

    // A dialog over the page takes its own Escape and leaves the page where it is.
    auto* content = new QPushButton(QStringLiteral("OK"));
    QPointer<AppDialog> dialog = AppDialog::show(field, content);
    test::drainEvents();
    ASSERT_TRUE(dialog);
    // The field is empty by now, so an Escape sent to it would pop the page. Sending the key to
    // whatever holds the focus checks that the dialog took the focus as well.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Escape);
    test::drainEvents();
    // The dialog may be deleted or merely closed at this point; both count as gone.
    EXPECT_TRUE(!dialog || dialog->isClosed());
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts/a1");

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts");

    // A modified Escape is not a back.
    rig.router.push("/accounts/a1");
    test::drainEvents();
    QWidget* action = rig.view->currentPage()->findChild<QPushButton*>("AccountAction");
    action->setFocus();
    // RouterView compares the modifiers with NoModifier exactly, so Shift+Escape falls through to
    // QWidget and the path stays; the plain Escape after it pops.
    QTest::keyClick(action, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts/a1");
    QTest::keyClick(action, Qt::Key_Escape);
    EXPECT_EQ(rig.router.currentLocation().path, "/accounts");
}

TEST(RouterBackButton, TabReachesItFirstWithTheFocusRing) {
    Rig rig;
    rig.showActive();
    rig.router.go("/accounts");
    test::drainEvents();
    // Pushed from a control of the page by keyboard: the focus moves into the new page.
    auto* opener = rig.view->currentPage()->findChild<QPushButton*>("AccountsAction");
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Tab);  // the keyboard is in use
    // The Tab press moved the focus off the opener, so it is put back before the push.
    opener->setFocus(Qt::TabFocusReason);
    rig.router.push("/accounts/a1");
    test::drainEvents();
    AppPage* frame = frameOf(*rig.view);
    QToolButton* back = frame->backButton();
    // RouterView refreshes the back button before it makes the page current, so the button is
    // already there when the focus moves in.
    EXPECT_EQ(QApplication::focusWidget(), back);
    // Then the bar's actions, then the body.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "AccountAction");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "AccountField");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), back);
    // A mask test, so a policy that also accepts clicks passes.
    EXPECT_EQ(back->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    test::drainEvents();
    ASSERT_NE(FocusRing::instance(), nullptr);
    EXPECT_EQ(FocusRing::instance()->target(), back);

    // On a root page Tab never lands on a hidden button.
    QTest::keyClick(back, Qt::Key_Return);
    test::drainEvents();
    AppPage* root = frameOf(*rig.view);
    // Six presses exceed the two controls built for the page, its action and its field, which
    // leaves room for the focus to wrap.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), root->backButton());
    }
}

TEST(RouterBackButton, RenderingsOfTheBarWithItsBackButton) {
    struct Case {
        Brightness brightness;
        const char* locale;
        const char* name;
        const char* tooltip;
    };
    const std::vector<Case> cases = {
        {Brightness::light, "en", "app_bar_back_button", "Back"},
        {Brightness::dark, "en", "app_bar_back_button", "Back"},
        {Brightness::light, "zh", "app_bar_back_button_zh", "返回"},
        {Brightness::dark, "de", "app_bar_back_button_de", "Zurück"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brightness and locale are set when the host is built, so each case needs a Rig of its
        // own.
        Rig rig(c.brightness, QString::fromLatin1(c.locale));
        rig.showActive();
        rig.router.go("/accounts/a1");
        test::drainEvents();
        AppPage* frame = frameOf(*rig.view);
        // Texts of the page's language, so that the rendering shows the bar as a user of it sees it.
        const AppLocalizations& l = l10nOf(frame);
        frame->setTitle(l.commonAccount());
        frame->findChild<QPushButton*>("AccountAction")->setText(l.commonEdit());
        QToolButton* back = frame->backButton();
        back->setFocus(Qt::TabFocusReason);
        // Shift alone neither moves the focus, as Tab would, nor presses the button.
        QTest::keyClick(back, Qt::Key_Shift);  // the keyboard is in use: the ring shows
        test::drainEvents();
        EXPECT_EQ(back->toolTip(), QString::fromUtf8(c.tooltip));
        // The button leads the bar, left of the title, inside it.
        QWidget* bar = frameOf(*rig.view)->appBar();
        auto* title = bar->findChild<QLabel*>("appBarTitle");
        // A geometry is relative to the widget's parent, so these checks rely on the button and
        // the title both being direct children of the bar.
        EXPECT_LT(back->geometry().right(), title->geometry().left());
        EXPECT_TRUE(bar->rect().contains(back->geometry()));
        EXPECT_FALSE(rig.host.save(c.name).isEmpty());
    }
}

}  // namespace back_button_cases
}  // namespace qv
