#pragma once

#include "core/window/window_size_service.h"

#include <QFuture>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMainWindow;
class QWidget;

namespace qv {

struct AppEnv;
class ChannelRegistry;
class PreferencesStore;
class ProviderContainer;
class ProviderOverride;
class SecureStore;
class SystemBrightness;
namespace l10n {
class Locale;
}

// How start-up ended.
enum class StartupOutcome {
    // The root view runs.
    running,
    // The database file is encrypted and no key is stored: the key-missing screen runs.
    databaseKeyMissing,
    // A step after the window was shown failed: the start-up error screen runs.
    startupError,
    // A step before the window existed failed: nothing is shown.
    failed,
};

// What start-up takes from the machine; tests replace any of it.
struct BootstrapOptions {
    std::function<AppEnv()> environment;
    // The log directory, or nothing for no file output (default: the data directory's "logs").
    std::function<std::optional<std::string>()> logDirectory;
    std::function<std::shared_ptr<PreferencesStore>()> preferencesStore;
    // The keychain (default: the host's keychain channel).
    std::function<std::shared_ptr<SecureStore>(ChannelRegistry*)> secureStore;
    // The display size; headless displays report a fixed size, so tests inject one.
    DisplaySizeFn displaySize;
    // The root view over the start-up's container (default: QuenvalApp).
    std::function<QWidget*(ProviderContainer*, QWidget* parent)> rootView;
    // The desktop's light/dark preference (default: asked of the desktop portal, waiting briefly for
    // the first answer so that the first frame is right). Owned by the caller when given.
    SystemBrightness* systemBrightness = nullptr;
    // The desktop's preferred locales (default: the system's).
    std::function<QList<l10n::Locale>()> desktopLocales;
    bool echoLogs = true;
    // The last word on the container's services, after start-up's own (tests put fakes of the network in).
    std::function<void(std::vector<ProviderOverride>&)> adjustServices;
};

// The platform's application-support directory followed by "/logs" (QUENVALE_DATA_DIR when set);
// nothing when it cannot be determined.
std::optional<std::string> resolveLogDirectory();

// Runs the start-up sequence in the host's window. The future finishes once start-up has ended one of
// the ways of StartupOutcome; it never fails.
QFuture<StartupOutcome> bootstrap(QMainWindow* window, ChannelRegistry* channels, BootstrapOptions options = {});

}  // namespace qv
