#pragma once

#include "platform/router/route_definition.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// One page on a stack: the route it shows and the state it was built with. `id` tells the host
// which widget belongs to it; a page keeps its widget for as long as it stays on its stack.
struct RouteEntry {
    std::uint64_t id = 0;
    const RouteDefinition* route = nullptr;  // none for the error page
    RouteState state;
    bool isError() const { return route == nullptr; }
};

// The outcome of resolving a location: the chain of routes from the root to the matched one.
struct RouteMatch {
    std::vector<const RouteDefinition*> chain;
    RouteState state;
    int branch = -1;  // shell branch, or -1 for a top-level route
    // Segments of the location consumed up to and including each route of the chain.
    std::vector<std::size_t> depths;
};

// The application's one router: the shell's branches, each with its own page stack kept for the
// life of the router, and a top-level stack of full-window pages above the shell. Navigation is
// by location; every navigation runs the redirects of the matched route and the routes above it.
class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(RouterConfig config, QObject* parent = nullptr);
    ~Router() override;

    const RouterConfig& config() const { return config_; }

    // Replaces the current location (switching the shell branch when needed).
    void go(const std::string& location);
    // Opens the location's page above the current one, on the stack shown now: it never switches the
    // branch, so a pop returns to the page it was opened from. A full-window route still opens above
    // the shell.
    void push(const std::string& location);
    // Closes the top page; nothing happens when it cannot.
    void pop();
    bool canPop() const;
    // Shows a branch where the user left it, or at its root with `initialLocation` (its stack is
    // cleared). Closes the top-level pages.
    void goBranch(int index, bool initialLocation = false);

    int currentBranch() const { return currentBranch_; }
    // True while a top-level page (or the error page) covers the shell.
    bool showsTopLevel() const { return !top_.empty(); }
    const std::vector<RouteEntry>& branchStack(int index) const;
    const std::vector<RouteEntry>& topStack() const { return top_; }
    // The page shown now.
    const RouteEntry& currentEntry() const;
    RouteLocation currentLocation() const { return currentEntry().state.location; }
    int branchCount() const;

    // Matching alone, without redirects: the routes of `location`, or nothing.
    std::optional<RouteMatch> match(const RouteLocation& location) const;
    // Matching with redirects: the match to show, or nothing for the error page.
    std::optional<RouteMatch> resolve(const RouteLocation& location) const;

signals:
    // After every navigation; the host shows currentEntry() and drops widgets of entries gone.
    void changed();

private:
    std::vector<RouteEntry> entriesFor(const RouteMatch& match);
    RouteEntry errorEntry(const RouteLocation& location);
    RouteEntry makeEntry(const RouteDefinition* route, RouteState state);
    void ensureCurrentBranch();
    void showMatch(const RouteMatch& match, bool pushing);

    RouterConfig config_;
    std::vector<std::vector<RouteEntry>> branches_;
    std::vector<RouteEntry> top_;
    int currentBranch_ = 0;
    std::uint64_t nextId_ = 1;
};

}  // namespace qv
