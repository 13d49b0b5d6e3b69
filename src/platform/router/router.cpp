/*
 * Keeps the page stacks of the shell's branches and the top-level stack, and changes them by
 * location. A navigation parses its text, resolves it by matching and following redirects, turns
 * the matched chain of routes into entries, and places these on a stack. It then fills the current
 * branch if that is empty and emits `changed` last, so listeners see the finished state. Entries
 * and matches point at route definitions inside `config_`, so the configuration must stay
 * unmodified while the router lives.
 */
#include "platform/router/router.h"

#include <set>
#include <stdexcept>

namespace qv {
namespace {

// Patterns go through the same parser as locations, so "child", "/child" and "/child/" all give
// one segment, and "/" gives none.
std::vector<std::string> patternSegments(const std::string& path) {
    return RouteLocation::parse(path).segments();
}

// A child path with a leading slash is taken as the whole pattern, without its parent. Otherwise
// "/transactions" and ":id/edit" join to "/transactions/:id/edit".
std::string joinPattern(const std::string& parent, const std::string& child) {
    if (child.starts_with('/')) return child;
    if (parent.empty() || parent == "/") return "/" + child;
    return parent + "/" + child;
}

// Depth-first search through a route tree with backtracking. On success `chain`, `depths` and
// `params` describe the path from the root route to the match; a failed attempt leaves them as
// they were. The segments are held by reference and must outlive the matcher.
struct Matcher {
    const std::vector<std::string>& segments;
    std::vector<const RouteDefinition*> chain;
    std::vector<std::size_t> depths;
    std::map<std::string, std::string> params;
    std::string fullPath;

    bool run(const RouteDefinition& route, std::size_t position, const std::string& parentPattern) {
        const auto pattern = patternSegments(route.path);
        if (position + pattern.size() > segments.size()) return false;
        std::map<std::string, std::string> bound;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const auto& want = pattern[i];
            const auto& have = segments[position + i];
            if (want.starts_with(':')) {
                // Parameters are decoded with "+" left alone, since it stands for a space only in
                // queries. Literal segments are compared still encoded and with case.
                bound[want.substr(1)] = decodeUriComponent(have, false);
            } else if (want != have) {
                return false;
            }
        }
        const auto consumed = position + pattern.size();
        const auto fullPattern = joinPattern(parentPattern, route.path);
        const auto savedParams = params;
        // `insert` keeps existing keys, so when a child reuses a parameter name of its parent, the
        // parent's value stays.
        params.insert(bound.begin(), bound.end());
        chain.push_back(&route);
        depths.push_back(consumed);
        if (consumed == segments.size()) {
            // A route with neither page nor redirect only groups its children and cannot end a
            // match, so the search goes on elsewhere.
            if (route.builder || route.redirect) {
                fullPath = fullPattern;
                return true;
            }
        } else {
            // The first child that fits wins, so order counts: a literal "new" must be listed
            // before ":id", or ":id" takes it.
            for (const auto& child : route.routes)
                if (run(child, consumed, fullPattern)) return true;
        }
        // Undoes this route's part before the caller tries the next sibling; otherwise its
        // parameters would leak into that match.
        chain.pop_back();
        depths.pop_back();
        params = savedParams;
        return false;
    }
};

}  // namespace

std::optional<std::string> RouteState::pathParameter(const std::string& name) const {
    const auto it = pathParameters.find(name);
    if (it == pathParameters.end()) return std::nullopt;
    return it->second;
}

Router::Router(RouterConfig config, QObject* parent) : QObject(parent), config_(std::move(config)) {
    // The stacks must exist before the first navigation, which indexes them by branch.
    branches_.resize(config_.shell ? config_.shell->branches.size() : 0);
    go(config_.initialLocation);
}

Router::~Router() = default;

int Router::branchCount() const {
    return static_cast<int>(branches_.size());
}

const std::vector<RouteEntry>& Router::branchStack(int index) const {
    if (index < 0 || index >= branchCount()) throw std::out_of_range("no such shell branch");
    return branches_[static_cast<std::size_t>(index)];
}

// Top-level pages cover the shell, so they are looked at first. Throws when neither stack has a
// page.
const RouteEntry& Router::currentEntry() const {
    if (!top_.empty()) return top_.back();
    const auto& stack = branches_.at(static_cast<std::size_t>(currentBranch_));
    if (stack.empty()) throw std::logic_error("router has no page to show");
    return stack.back();
}

std::optional<RouteMatch> Router::match(const RouteLocation& location) const {
    const auto segments = location.segments();
    auto finish = [&](Matcher& m, int branch) {
        RouteMatch out;
        out.chain = m.chain;
        out.depths = m.depths;
        out.branch = branch;
        out.state.location = location;
        out.state.name = m.chain.back()->name;
        out.state.fullPath = m.fullPath;
        out.state.pathParameters = m.params;
        return out;
    };
    if (config_.shell) {
        const auto& branches = config_.shell->branches;
        for (std::size_t b = 0; b < branches.size(); ++b) {
            Matcher m{segments, {}, {}, {}, {}};
            if (m.run(branches[b], 0, "")) return finish(m, static_cast<int>(b));
        }
    }
    for (const auto& route : config_.routes) {
        Matcher m{segments, {}, {}, {}, {}};
        if (m.run(route, 0, "")) return finish(m, -1);
    }
    return std::nullopt;
}

// Follows redirects until a match stays put. The limit counts redirects, so with a limit of 5 the
// sixth ends in no result; returning to a location already visited ends at once.
std::optional<RouteMatch> Router::resolve(const RouteLocation& start) const {
    RouteLocation location = start;
    std::set<std::string> seen{location.toString()};
    int redirects = 0;
    for (;;) {
        auto found = match(location);
        if (!found) return std::nullopt;
        std::optional<std::string> target;
        // Redirects are asked from the root route down and the first target wins, so a parent's
        // guard decides before its children's. Each one is given the state of the full match, not
        // of its own level.
        for (const auto* route : found->chain) {
            if (!route->redirect) continue;
            target = route->redirect(found->state);
            if (target) break;
        }
        if (!target) return found;
        auto next = RouteLocation::parse(*target);
        if (next == location) return found;  // a redirect to itself means stay
        if (++redirects > config_.redirectLimit) return std::nullopt;
        if (!seen.insert(next.toString()).second) return std::nullopt;  // a loop
        location = std::move(next);
    }
}

// Ids count up and are not handed out twice, so a location opened again gets a new id and the host
// does not mistake it for the old page.
RouteEntry Router::makeEntry(const RouteDefinition* route, RouteState state) {
    return RouteEntry{nextId_++, route, std::move(state)};
}

RouteEntry Router::errorEntry(const RouteLocation& location) {
    RouteState state;
    state.location = location;
    return makeEntry(nullptr, std::move(state));
}

// Builds one entry for each route in the chain that has a page, outermost first, so a pop from a
// deep location leads to its parent. If "/transactions", ":id" and "edit" all have pages,
// "/transactions/7/edit" gives three entries.
std::vector<RouteEntry> Router::entriesFor(const RouteMatch& match) {
    std::vector<RouteEntry> out;
    const auto segments = match.state.location.segments();
    std::string pattern;
    for (std::size_t i = 0; i < match.chain.size(); ++i) {
        const auto* route = match.chain[i];
        pattern = joinPattern(pattern, route->path);
        if (!route->builder) continue;
        RouteState state;
        if (i + 1 == match.chain.size()) {
            state = match.state;
        } else {
            std::string path;
            // A parent's location is rebuilt from the segments consumed up to it: depth 2 of
            // "/transactions/7/edit" gives "/transactions/7". The query stays with the last page,
            // while the path parameters go to all of them.
            for (std::size_t s = 0; s < match.depths[i]; ++s) path += "/" + segments[s];
            state.location.path = path.empty() ? "/" : path;
            state.name = route->name;
            state.fullPath = pattern;
            state.pathParameters = match.state.pathParameters;
        }
        out.push_back(makeEntry(route, std::move(state)));
    }
    return out;
}

// Gives the shell a page behind a top-level one, so closing that page has something to reveal. A
// stack that already has pages is left alone.
void Router::ensureCurrentBranch() {
    if (branches_.empty()) return;
    auto& stack = branches_[static_cast<std::size_t>(currentBranch_)];
    if (!stack.empty()) return;
    // A branch first shown through a top-level page: its root, without redirects.
    const auto root = RouteLocation::parse(config_.shell->branches[static_cast<std::size_t>(currentBranch_)].path);
    if (auto found = match(root)) stack = entriesFor(*found);
}

void Router::showMatch(const RouteMatch& match, bool pushing) {
    auto entries = entriesFor(match);
    // Happens when no route in the chain has a page, for example a redirect-only route whose
    // redirect chose to stay.
    if (entries.empty()) {
        top_ = {errorEntry(match.state.location)};
        return;
    }
    if (match.branch < 0) {
        // A push adds only the matched page; the entries of its parents are dropped, because the
        // page below is the one it was opened from.
        if (pushing)
            top_.push_back(std::move(entries.back()));
        else
            top_ = std::move(entries);
        return;
    }
    if (pushing) {
        // Above the page shown now, on the stack that shows it: a page opened from another branch
        // or from a full-window page must pop back to where it was opened.
        if (!top_.empty()) {
            top_.push_back(std::move(entries.back()));
            return;
        }
        auto& current = branches_[static_cast<std::size_t>(currentBranch_)];
        if (!current.empty()) {
            current.push_back(std::move(entries.back()));
            return;
        }
    }
    // Reached by `go`, and by a push when the current branch has no page to open above. The whole
    // stack is replaced with new entries, the branch becomes current, and the top-level pages
    // close so that it is visible.
    branches_[static_cast<std::size_t>(match.branch)] = std::move(entries);
    currentBranch_ = match.branch;
    top_.clear();
}

void Router::go(const std::string& text) {
    const auto location = RouteLocation::parse(text);
    if (auto found = resolve(location))
        showMatch(*found, false);
    else
        top_ = {errorEntry(location)};
    ensureCurrentBranch();
    emit changed();
}

void Router::push(const std::string& text) {
    const auto location = RouteLocation::parse(text);
    if (auto found = resolve(location)) {
        showMatch(*found, true);
    } else {
        top_.push_back(errorEntry(location));
    }
    ensureCurrentBranch();
    emit changed();
}

// A branch keeps its last page, so it needs at least two for a pop, while a single top-level page
// can close and uncover the shell.
bool Router::canPop() const {
    if (!top_.empty()) return true;
    if (branches_.empty()) return false;
    return branches_[static_cast<std::size_t>(currentBranch_)].size() > 1;
}

void Router::pop() {
    if (!canPop()) return;
    if (!top_.empty())
        top_.pop_back();
    else
        branches_[static_cast<std::size_t>(currentBranch_)].pop_back();
    ensureCurrentBranch();
    emit changed();
}

void Router::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= branchCount()) return;
    auto& stack = branches_[static_cast<std::size_t>(index)];
    if (initialLocation || stack.empty()) {
        go(config_.shell->branches[static_cast<std::size_t>(index)].path);
        return;
    }
    // The guards run again: a branch whose page may no longer be seen goes where they say. The page
    // may belong to another branch's routes when it was pushed here; it stays on this one.
    const auto here = stack.back().state.location;
    // The result is used only to check that the page would still be shown at its own location; the
    // stack is kept as it is, with its entries and their ids.
    const auto found = resolve(here);
    if (!found || found->state.location != here) {
        go(here.toString());
        return;
    }
    currentBranch_ = index;
    top_.clear();
    emit changed();
}

}  // namespace qv
