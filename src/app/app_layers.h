#pragma once

namespace qv {

class ProviderContainer;
class QuenvalApp;

// Fills the root view's layers: the router's content (the shell and its pages), the maintenance
// overlay above it and the app-lock gate on top.
void installAppLayers(QuenvalApp& app, ProviderContainer& container);

}  // namespace qv
