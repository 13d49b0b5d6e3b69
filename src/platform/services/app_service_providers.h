#pragma once

// Providers of the app services: environment, app information, loggers and log history, preferences,
// secure storage, reachability, the cloud HTTP client and API client, and the logging settings
// controller. The start-up sequence overrides the channel registry, environment, app information,
// root logger, log history, preferences and secure storage with the instances it created first.

#include "core/config/app_env.h"
#include "core/config/app_info.h"
#include "core/logging/app_logger.h"
#include "core/logging/log_settings.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <string>

namespace qv {

class ApiClient;
class ChannelRegistry;
class HttpClient;
class LogHistory;
class LoggingSettingsController;
class NetworkInfo;
class PreferencesService;
class SecureStorageService;

// The host's channels; must be overridden by the start-up sequence.
extern const Provider<ChannelRegistry*> channelRegistryProvider;
extern const Provider<AppEnv> appEnvProvider;
// The version and build number from the host's package information, read once; no value while
// loading or after a failure.
extern const FutureProvider<AppInfo> appInfoProvider;
extern const Provider<AppLogger> appLoggerProvider;
extern const ProviderFamily<AppLogger, std::string> taggedLoggerProvider;
extern const Provider<std::shared_ptr<LogHistory>> logHistoryProvider;
extern const Provider<std::shared_ptr<PreferencesService>> preferencesServiceProvider;
extern const Provider<std::shared_ptr<SecureStorageService>> secureStorageServiceProvider;
extern const Provider<std::shared_ptr<NetworkInfo>> networkInfoProvider;
extern const Provider<std::shared_ptr<HttpClient>> httpClientProvider;
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;

// One read of the host's package information.
QFuture<AppInfo> readAppInfo(const ChannelRegistry& channels);

// The log settings as the settings pages change them.
class LoggingSettingsNotifier : public Notifier<LogSettings> {
public:
    LogSettings build() override;
    void setEnabled(bool enabled);
    void setVerbosity(LogVerbosity verbosity);
    void setWriteToFile(bool writeToFile);
    void setMaxFileSizeMb(int megabytes);
    void setRetainedFileCount(int count);

private:
    std::shared_ptr<PreferencesService> preferences_;
    std::shared_ptr<LoggingSettingsController> controller_;
};

extern const NotifierProvider<LoggingSettingsNotifier> loggingSettingsControllerProvider;

}  // namespace qv
