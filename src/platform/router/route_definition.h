#pragma once

#include "platform/router/route_location.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class Router;

// What a page builder and a redirect see of the location being shown.
struct RouteState {
    RouteLocation location;
    // The name of the matched route (empty when it has none).
    std::string name;
    // The route pattern from the root, e.g. "/transactions/:id/edit".
    std::string fullPath;
    // Decoded path parameters (":id" → "id"). Pages bind them as values, never as SQL text.
    std::map<std::string, std::string> pathParameters;

    std::optional<std::string> pathParameter(const std::string& name) const;
    std::optional<std::string> queryParameter(const std::string& name) const { return location.queryValue(name); }
};

// Makes the page of a route; the router host owns the result.
using PageBuilder = std::function<QWidget*(const RouteState&, Router&)>;
// Another location to go to instead, or nothing to stay.
using RouteRedirect = std::function<std::optional<std::string>(const RouteState&)>;

struct RouteDefinition {
    // "/top/:id" for routes at the root of the list, "child" or ":id/edit" below another route.
    std::string path;
    std::string name;
    PageBuilder builder;  // empty for a route that only redirects
    RouteRedirect redirect;
    std::vector<RouteDefinition> routes;
};

// The frame around the pages of the shell's branches; `content` shows the current branch's page and
// belongs to the shell from then on.
using ShellBuilder = std::function<QWidget*(Router&, QWidget* content)>;

struct ShellRouteDefinition {
    // One root route per branch; each branch keeps its own stack of pages.
    std::vector<RouteDefinition> branches;
    ShellBuilder builder;
};

struct RouterConfig {
    std::string initialLocation = "/";
    // Redirects in a row before a navigation ends on the error page.
    int redirectLimit = 5;
    // Matched first, so its locations win over the top-level routes.
    std::optional<ShellRouteDefinition> shell;
    std::vector<RouteDefinition> routes;
    // The page of a location that matches no route (or redirects too often).
    PageBuilder errorBuilder;
};

}  // namespace qv
