/*
 * Checks how locations are parsed and matched, how go, push, pop and goBranch change the router's
 * stacks, and how RouterView turns those stacks into page widgets. The router tests need no
 * widgets: they navigate and read the current entry, the branch stacks and the top stack. The view
 * tests put a RouterView on the same route table and check that widgets live as long as their
 * entries. Fixture supplies that table, and its redirects read the fixture's fields on every run,
 * so a test can change a guard between two navigations.
 */
#include "platform/router/router.h"

#include "core/text/number_text.h"
#include "platform/router/back_handler.h"
#include "platform/router/router_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

namespace qv {
namespace {

// Pages are line edits so that a test can type into one and later recognise the same widget by its
// text. The name pointer is kept as it is, so it must outlive the configuration.
PageBuilder page(const char* name) {
    return [name](const RouteState&, Router&) {
        auto* w = new QLineEdit;
        w->setObjectName(name);
        return w;
    };
}

RouteDefinition route(std::string path, const char* name, std::vector<RouteDefinition> children = {}) {
    return {std::move(path), name, page(name), {}, std::move(children)};
}

// The redirects in config() capture this, so the fixture must outlive the router built from it and
// must not be moved.
struct Fixture {
    // While false, the guard on "secret" sends visitors to "/settings".
    bool secretAllowed = false;
    int redirectHops = 0;

    RouterConfig config() {
        RouterConfig c;
        ShellRouteDefinition shell;
        // The order of the pushes sets the branch numbers used in the tests: 0 is home, 1 is
        // items, 2 is settings.
        shell.branches.push_back(route("/", "home"));
        // There is no route for a bare id, so "/items/42" matches nothing while "/items/42/edit"
        // does.
        shell.branches.push_back(route("/items", "items", {route("new", "itemNew"), route(":id/edit", "itemEdit")}));
        auto settings = route("/settings", "settings", {route("sync", "sync", {route("pairing", "pairing")})});
        auto secret = route("secret", "secret", {route("inner", "secretInner")});
        // Returning nullopt lets the navigation go on; a string sends it to that location instead.
        // The guard sits on the parent, so it also covers "inner", which has no redirect of its
        // own.
        secret.redirect = [this](const RouteState&) -> std::optional<std::string> {
            if (secretAllowed) return std::nullopt;
            return "/settings";
        };
        settings.routes.push_back(secret);
        // Needs no builder, because its redirect leaves for "/settings/sync" every time.
        RouteDefinition bounce;
        bounce.path = "bounce";
        bounce.name = "bounce";
        bounce.redirect = [](const RouteState&) -> std::optional<std::string> { return "/settings/sync"; };
        settings.routes.push_back(bounce);
        shell.branches.push_back(settings);
        c.shell = shell;
        // A top-level route although its path begins like branch 2. "models" stands before ":id",
        // so "/settings/mail/models" reaches its own page instead of being read as a detail page
        // with the id "models".
        c.routes.push_back(
            route("/settings/mail", "mail", {route("models", "mailModels"), route(":id", "mailDetail")}));
        c.routes.push_back(route("/things/:id", "thing"));
        RouteDefinition hop;
        hop.path = "/hop/:n";
        hop.name = "hop";
        hop.builder = page("hop");
        // Counts down to zero, one redirect per step: "/hop/2" goes to "/hop/1", then "/hop/0",
        // which stays. The segment must be a number, since std::stoi throws on other text.
        hop.redirect = [this](const RouteState& s) -> std::optional<std::string> {
            ++redirectHops;
            const int n = std::stoi(*s.pathParameter("n"));
            if (n == 0) return std::nullopt;
            return "/hop/" + intText(n - 1);
        };
        c.routes.push_back(hop);
        RouteDefinition loop;
        loop.path = "/loop/:x";
        // "a" leads to "b" and everything else to "a", so this never settles and only the router's
        // redirect limit ends it.
        loop.redirect = [](const RouteState& s) -> std::optional<std::string> {
            return *s.pathParameter("x") == "a" ? "/loop/b" : "/loop/a";
        };
        c.routes.push_back(loop);
        return c;
    }
};

TEST(RouteLocation, ParsesAndWritesPathAndQuery) {
    // "out" is the normal form written back. An empty path becomes "/", doubled and trailing
    // slashes go, and the fragment is dropped. A space is written as "+", a key without a value
    // gains "=", and the broken escape "%zz" is kept as text, so its percent sign becomes "%25".
    struct Case {
        const char* in;
        const char* path;
        const char* out;
    } cases[] = {
        {"/", "/", "/"},
        {"", "/", "/"},
        {"settings//sync/", "/settings/sync", "/settings/sync"},
        {"/a?x=1&y=two%20words#frag", "/a", "/a?x=1&y=two+words"},
        {"/a?q=a%26b%3Dc+d", "/a", "/a?q=a%26b%3Dc+d"},
        {"/a?flag", "/a", "/a?flag="},
        {"/a?bad=%zz", "/a", "/a?bad=%25zz"},
    };
    for (const auto& c : cases) {
        const auto location = RouteLocation::parse(c.in);
        EXPECT_EQ(location.path, c.path) << c.in;
        EXPECT_EQ(location.toString(), c.out) << c.in;
    }
    // When a key is repeated, queryValue() gives the first value, decoded: %26 is "&", %3D is "="
    // and "+" is a space.
    const auto l = RouteLocation::parse("/a?q=a%26b%3Dc+d&q=second");
    EXPECT_EQ(l.queryValue("q"), "a&b=c d");
    EXPECT_EQ(l.queryValue("none"), std::nullopt);
    // Escapes are made per UTF-8 byte, so "é" takes two, and the slash is escaped as well.
    EXPECT_EQ(encodeQueryComponent("é/ü"), "%C3%A9%2F%C3%BC");
}

TEST(Router, MatchesShellBranchesBeforeTopLevelRoutesInListOrder) {
    Fixture f;
    Router router(f.config());
    // A branch of -1 means the match lies outside the shell.
    struct Case {
        const char* location;
        const char* name;
        int branch;
    } cases[] = {
        {"/", "home", 0},
        {"/items/new", "itemNew", 1},
        {"/items/42/edit", "itemEdit", 1},
        {"/settings/sync/pairing", "pairing", 2},
        {"/settings/mail", "mail", -1},  // not a child of the settings branch, so the top-level route
        {"/settings/mail/models", "mailModels", -1},
        {"/settings/mail/m7", "mailDetail", -1},
        {"/things/x", "thing", -1},
    };
    for (const auto& c : cases) {
        const auto m = router.match(RouteLocation::parse(c.location));
        ASSERT_TRUE(m) << c.location;
        EXPECT_EQ(m->state.name, c.name) << c.location;
        EXPECT_EQ(m->branch, c.branch) << c.location;
    }
    // A match must use up the whole path and find every segment it needs: "/items/1/edit/more" has
    // one segment too many, "/things" lacks its id.
    for (const char* none : {"/nowhere", "/items/42", "/items/1/edit/more", "/things"})
        EXPECT_FALSE(router.match(RouteLocation::parse(none))) << none;
}

TEST(Router, PathParametersAreDecodedValuesNeverRawText) {
    Fixture f;
    Router router(f.config());
    // The escapes %27, %3B and %20 stand for a quote, a semicolon and a space. The parameter holds
    // the decoded characters, while fullPath keeps the pattern with ":id" in it.
    router.go("/items/a%27%3B%20DROP%20TABLE%20x%3B--/edit");
    const auto& entry = router.currentEntry();
    EXPECT_EQ(entry.state.name, "itemEdit");
    EXPECT_EQ(entry.state.pathParameter("id"), "a'; DROP TABLE x;--");
    EXPECT_EQ(entry.state.fullPath, "/items/:id/edit");
}

TEST(Router, GoBuildsTheStackOfTheMatchedChainAndPopWalksBack) {
    Fixture f;
    Router router(f.config());
    // The chain settings, sync, pairing becomes three entries, and the query stays with the last
    // one, the location that was asked for.
    router.go("/settings/sync/pairing?x=1");
    const auto& stack = router.branchStack(2);
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].state.location.toString(), "/settings");
    EXPECT_EQ(stack[1].state.location.toString(), "/settings/sync");
    EXPECT_EQ(stack[2].state.location.toString(), "/settings/sync/pairing?x=1");
    EXPECT_EQ(router.currentBranch(), 2);
    EXPECT_TRUE(router.canPop());
    router.pop();
    EXPECT_EQ(router.currentLocation().toString(), "/settings/sync");
    router.pop();
    EXPECT_FALSE(router.canPop());
    router.pop();  // nothing to pop: stays
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
}

TEST(Router, BranchStacksSurviveSwitchesAndResetClearsThem) {
    Fixture f;
    Router router(f.config());
    router.go("/items");
    router.push("/items/new");
    router.push("/items/9/edit");
    // RouterView keys its widgets by this id, so an unchanged id means the user gets the same page
    // back.
    const auto editId = router.currentEntry().id;
    // The first visit to branch 2 opens it at its root.
    router.goBranch(2);
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
    router.push("/settings/sync");
    router.goBranch(1);
    EXPECT_EQ(router.currentLocation().toString(), "/items/9/edit");
    EXPECT_EQ(router.currentEntry().id, editId);  // the same page, not a new one
    EXPECT_EQ(router.branchStack(1).size(), 3u);
    router.goBranch(2);
    EXPECT_EQ(router.currentLocation().toString(), "/settings/sync");
    // With true, the three entries shrink to the branch's root; without it, the stack would be
    // shown as it was left.
    router.goBranch(1, true);
    EXPECT_EQ(router.branchStack(1).size(), 1u);
    EXPECT_EQ(router.currentLocation().toString(), "/items");
}

TEST(Router, TopLevelPagesCoverTheShellAndPopBackToIt) {
    Fixture f;
    Router router(f.config());
    router.go("/items/new");
    router.push("/things/1");
    // A push adds just the one entry, without the parent "/settings/mail", so the two pushes make
    // a stack of two.
    router.push("/settings/mail/models");
    EXPECT_TRUE(router.showsTopLevel());
    EXPECT_EQ(router.topStack().size(), 2u);
    router.pop();
    router.pop();
    EXPECT_FALSE(router.showsTopLevel());
    EXPECT_EQ(router.currentLocation().toString(), "/items/new");
    router.go("/settings/mail/models");
    EXPECT_EQ(router.topStack().size(), 2u);  // go builds the parent page below
    // Going to a shell location empties the top stack but leaves branch 1 where it was.
    router.go("/");
    EXPECT_FALSE(router.showsTopLevel());
    EXPECT_EQ(router.branchStack(1).back().state.location.toString(), "/items/new");
}

TEST(Router, APushStaysOnTheStackShownAndPopsBackToWhereItWasOpened) {
    Fixture f;
    Router router(f.config());
    router.go("/settings/sync");
    // A page of another branch's routes opens above the settings page, in the settings branch.
    router.push("/items/9/edit");
    EXPECT_EQ(router.currentBranch(), 2);
    EXPECT_FALSE(router.showsTopLevel());
    EXPECT_EQ(router.currentEntry().state.name, "itemEdit");
    // The three are "/settings", "/settings/sync" and the pushed edit page. Branch 1 owns that
    // route, yet it stays empty because it was never visited.
    EXPECT_EQ(router.branchStack(2).size(), 3u);
    EXPECT_TRUE(router.branchStack(1).empty());
    const auto editId = router.currentEntry().id;
    // It stays there when the user switches away and back.
    router.goBranch(0);
    router.goBranch(2);
    EXPECT_EQ(router.currentBranch(), 2);
    EXPECT_EQ(router.currentEntry().id, editId);
    router.pop();
    EXPECT_EQ(router.currentBranch(), 2);
    EXPECT_EQ(router.currentLocation().toString(), "/settings/sync");

    // Over a full-window page a shell page opens above it, and the pops walk back through both.
    router.push("/things/1");
    // The top stack is the one shown now, so the shell page lands there and the current branch
    // remains 2.
    router.push("/items/new");
    EXPECT_TRUE(router.showsTopLevel());
    ASSERT_EQ(router.topStack().size(), 2u);
    EXPECT_EQ(router.currentEntry().state.name, "itemNew");
    router.pop();
    EXPECT_EQ(router.currentEntry().state.name, "thing");
    router.pop();
    EXPECT_FALSE(router.showsTopLevel());
    EXPECT_EQ(router.currentBranch(), 2);
    EXPECT_EQ(router.currentLocation().toString(), "/settings/sync");

    // A go still switches to the branch that owns the location.
    router.go("/items/new");
    EXPECT_EQ(router.currentBranch(), 1);
    EXPECT_EQ(router.branchStack(2).back().state.location.toString(), "/settings/sync");
}

TEST(Router, RedirectsRunOnTheMatchedRouteAndItsAncestors) {
    Fixture f;
    Router router(f.config());
    // "inner" matches, but the guard on its parent "secret" turns the visit away.
    router.go("/settings/secret/inner");
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
    router.go("/settings/bounce");
    EXPECT_EQ(router.currentLocation().toString(), "/settings/sync");
    f.secretAllowed = true;
    router.go("/settings/secret/inner");
    EXPECT_EQ(router.currentEntry().state.name, "secretInner");
    // Guards run again when a branch is shown where the user left it.
    router.goBranch(0);
    f.secretAllowed = false;
    // The branch was left on secretInner. With the guard closed again, returning to it ends on
    // "/settings" instead of the stored page.
    router.goBranch(2);
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
}

TEST(Router, MoreThanFiveRedirectsOrALoopEndOnTheErrorPage) {
    Fixture f;
    Router router(f.config());
    // Five redirects, from 5 down to 0, are still allowed; starting from 6 needs a sixth and ends
    // on the error page.
    router.go("/hop/5");
    EXPECT_EQ(router.currentLocation().toString(), "/hop/0");
    EXPECT_FALSE(router.currentEntry().isError());
    router.go("/hop/6");
    EXPECT_TRUE(router.currentEntry().isError());
    router.go("/loop/a");
    EXPECT_TRUE(router.currentEntry().isError());
    router.go("/nowhere?x=1");
    EXPECT_TRUE(router.currentEntry().isError());
    // The error entry keeps the location that was asked for, query included.
    EXPECT_EQ(router.currentLocation().toString(), "/nowhere?x=1");
    router.go("/");
    EXPECT_FALSE(router.showsTopLevel());
}

TEST(RouterView, KeepsPageWidgetsPerBranchAndDropsPoppedOnes) {
    Fixture f;
    Router router(f.config());
    // Declared after the router, so it is destroyed before the router it points to.
    RouterView view(router);
    view.resize(400, 300);
    router.go("/items/new");
    auto* input = qobject_cast<QLineEdit*>(view.currentPage());
    ASSERT_NE(input, nullptr);
    // The typed text exists in this widget alone, so finding it again proves that the page was
    // kept and not rebuilt.
    input->setText("half typed");
    router.goBranch(0);
    EXPECT_EQ(view.currentPage()->objectName(), "home");
    router.goBranch(1);
    EXPECT_EQ(view.currentPage(), input);
    EXPECT_EQ(input->text(), "half typed");
    QPointer<QWidget> popped = view.currentPage();
    router.pop();
    EXPECT_EQ(view.currentPage()->objectName(), "items");
    // deleteLater() takes effect when its event is delivered. No event loop runs here, so the
    // deletion is forced before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popped.isNull());
    router.push("/things/3");
    EXPECT_EQ(view.currentPage()->objectName(), "thing");
}

// A page with inner steps that back walks before the page itself may close.
class RouterBackStepPage : public QLineEdit, public BackHandler {
public:
    int innerSteps = 0;
    // True means the page used up the back and stays; false lets RouterView pop it. With
    // innerSteps at 2, two backs are absorbed and the third closes the page.
    bool handleBack() override {
        if (innerSteps == 0) return false;
        --innerSteps;
        return true;
    }
};

TEST(RouterView, BackAsksThePageShownFirstThenClosesIt) {
    Fixture f;
    // The extra route has to be added before the router is built from the configuration.
    RouterConfig config = f.config();
    RouteDefinition steps;
    steps.path = "/steps";
    steps.name = "steps";
    steps.builder = [](const RouteState&, Router&) -> QWidget* { return new RouterBackStepPage; };
    config.routes.push_back(steps);
    Router router(std::move(config));
    RouterView view(router);
    view.resize(400, 300);
    router.go("/items");
    EXPECT_FALSE(view.back());  // a branch root stays
    router.push("/steps");
    auto* page = dynamic_cast<RouterBackStepPage*>(view.currentPage());
    ASSERT_NE(page, nullptr);
    page->innerSteps = 2;
    EXPECT_TRUE(view.back());
    EXPECT_EQ(view.currentPage(), page);
    EXPECT_EQ(page->innerSteps, 1);

    // The keyboard's back and the mouse's back button go the same way.
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    page->setFocus();
    // Relies on Alt+Left being one of the platform's keys for QKeySequence::Back. It takes the
    // last inner step, from 1 to 0, and the page stays.
    QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(page->innerSteps, 0);
    EXPECT_EQ(view.currentPage(), page);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), view.mapToGlobal(QPointF(5, 5)), Qt::BackButton,
                      Qt::BackButton, Qt::NoModifier);
    // Sent straight to the view, as if no child had taken the press. With no inner step left,
    // handleBack() returns false and the router pops to "/items".
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(view.currentPage()->objectName(), "items");
    EXPECT_TRUE(router.currentLocation().path == "/items");
}

}  // namespace
}  // namespace qv
