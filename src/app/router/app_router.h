#pragma once

#include "platform/state/provider.h"

#include <functional>
#include <memory>
#include <string>

namespace qv {

class Router;
struct RouterConfig;

// What the route guards ask of the access policy, at the moment of each navigation.
struct RouteAccess {
    // AccessPolicy.canSeeFeature for an "experimental.*" key.
    std::function<bool(const std::string& featureKey)> canSeeFeature;
    // FeatureExposureState.developerUnlocked of the current policy.
    std::function<bool()> developerUnlocked;
};

extern const Provider<RouteAccess> routeAccessProvider;

// The route table: the shell with its nine branches, then the top-level routes, in matching order.
// `access` is read on every navigation.
RouterConfig appRouterConfig(std::function<RouteAccess()> access);

// The application's one router, created once per container and never rebuilt.
extern const Provider<std::shared_ptr<Router>> routerProvider;

}  // namespace qv
