#pragma once

class QMainWindow;

namespace qv {
class ChannelRegistry;
}

namespace qv::host {

// Registers the native halves of the platform services, in their fixed order.
void registerGeneratedPlugins(ChannelRegistry& registry, QMainWindow* window);

void registerConnectivity(ChannelRegistry& registry);
void registerFileDrop(ChannelRegistry& registry);
void registerFileSelector(ChannelRegistry& registry, QMainWindow* window);
void registerKeychain(ChannelRegistry& registry);
void registerPackageInfo(ChannelRegistry& registry);
void registerShare(ChannelRegistry& registry);
void registerPreferences(ChannelRegistry& registry);
void registerUrlLauncher(ChannelRegistry& registry);

}  // namespace qv::host
