#include "plugins.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

namespace qv::host {

void registerGeneratedPlugins(ChannelRegistry& registry, QMainWindow* window) {
    // The fixed order of the native services. Google sign-in (5), biometrics (6), camera scanning (7)
    // and Sign in with Apple (11) have no native half on this platform: their channels stay without a
    // handler, so App's calls fail with not-implemented instead of blocking.
    registerConnectivity(registry);          // 1
    registerFileDrop(registry);              // 2
    registerFileSelector(registry, window);  // 3
    registerKeychain(registry);              // 4
    registerPackageInfo(registry);           // 8
    registerShare(registry);                 // 9
    registerPreferences(registry);           // 10
    registerUrlLauncher(registry);           // 12
}

}  // namespace qv::host
