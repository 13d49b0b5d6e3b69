// The one exported entry point of the App library; the host resolves it by name.
#include "app/app_entry.h"
#include "core/memory/heap_settings.h"

extern "C" __attribute__((visibility("default"))) int quenvale_app_main(void* window, void* channels) {
    qv::applyHeapSettings();
    return qv::runAppAtBoundary(static_cast<QMainWindow*>(window), static_cast<qv::ChannelRegistry*>(channels));
}
