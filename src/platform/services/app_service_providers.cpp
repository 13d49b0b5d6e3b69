/*
 * Wires the app services together as lazily built providers: each build function runs on first use
 * in a container and fetches its dependencies with watch(), so replacing one at the bottom reaches
 * everything above it. The channel registry feeds secure storage, reachability and package
 * information; these, with the environment and a tagged logger, feed the HTTP client, which feeds
 * the API client. The registry and the preferences have no default and throw unless overridden.
 * The logging settings notifier wraps a controller and republishes its changes as provider state.
 */
#include "platform/services/app_service_providers.h"

#include "core/logging/log_history.h"
#include "core/logging/log_pipeline.h"
#include "core/settings/logging_settings_controller.h"
#include "core/network/api_client.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/preferences/preferences_service.h"
#include "core/security/secure_storage_service.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_network_info.h"
#include "platform/channels/channel_registry.h"
#include "platform/channels/keychain_channel_store.h"

#include <stdexcept>

namespace qv {

// A plain pointer: the container does not own the registry, which must outlive every service built
// on it.
const Provider<ChannelRegistry*> channelRegistryProvider{
    "channelRegistryProvider", [](Ref&) -> ChannelRegistry* {
        throw std::logic_error("channelRegistryProvider must be overridden during bootstrap.");
    }};

const Provider<AppEnv> appEnvProvider{"appEnvProvider", [](Ref&) { return AppEnv::fromBuildDefines(); }};

QFuture<AppInfo> readAppInfo(const ChannelRegistry& channels) {
    // With Launch::Sync the conversion runs on the thread that finishes the call, or at once if it
    // has already finished. A failed call skips the conversion and its exception passes on to the
    // returned future.
    return channels.call(channels::kPackageInfo, "getAll").then(QtFuture::Launch::Sync, [](const nlohmann::json& info) {
        return AppInfo::fromPackageInfo(info);
    });
}

const FutureProvider<AppInfo> appInfoProvider{
    "appInfoProvider", [](Ref& ref) { return readAppInfo(*ref.watch(channelRegistryProvider)); }};

const Provider<AppLogger> appLoggerProvider{"appLoggerProvider",
                                            [](Ref& ref) { return AppLogger::create(ref.watch(appEnvProvider)); }};

// Each tag gets its own cached logger, a child of the root logger; with the tag "网络" its name is
// "Quenval.网络".
const ProviderFamily<AppLogger, std::string> taggedLoggerProvider{
    "taggedLoggerProvider", [](Ref& ref, const std::string& tag) { return ref.watch(appLoggerProvider).child(tag); }};

const Provider<std::shared_ptr<LogHistory>> logHistoryProvider{"logHistoryProvider", [](Ref&) {
                                                                   // The pipeline is looked up, not watched. A history
                                                                   // created by the fallback therefore stays in use
                                                                   // even if a pipeline appears later, until this
                                                                   // provider is invalidated.
                                                                   if (auto pipeline = LogPipeline::current())
                                                                       return pipeline->history();
                                                                   return std::make_shared<LogHistory>(200);
                                                               }};

const Provider<std::shared_ptr<PreferencesService>> preferencesServiceProvider{
    "preferencesServiceProvider", [](Ref&) -> std::shared_ptr<PreferencesService> {
        throw std::logic_error("preferencesServiceProvider must be overridden during bootstrap.");
    }};

const Provider<std::shared_ptr<SecureStorageService>> secureStorageServiceProvider{
    "secureStorageServiceProvider", [](Ref& ref) {
        auto* channels = ref.watch(channelRegistryProvider);
        return std::make_shared<SecureStorageService>(
            std::make_shared<KeychainChannelStore>(*channels),
            ref.watch(taggedLoggerProvider(SecureStorageService::kLoggerTag)));
    }};

const Provider<std::shared_ptr<NetworkInfo>> networkInfoProvider{
    "networkInfoProvider", [](Ref& ref) {
        return std::static_pointer_cast<NetworkInfo>(
            std::make_shared<ChannelNetworkInfo>(*ref.watch(channelRegistryProvider)));
    }};

// Readers share one client. A change in any of the four watched providers builds a new one, and
// the API client follows because it watches this provider.
const Provider<std::shared_ptr<HttpClient>> httpClientProvider{
    "httpClientProvider", [](Ref& ref) {
        return createHttpClient(ref.watch(appEnvProvider), ref.watch(taggedLoggerProvider("网络")),
                                ref.watch(networkInfoProvider), ref.watch(secureStorageServiceProvider));
    }};

const Provider<std::shared_ptr<ApiClient>> apiClientProvider{
    "apiClientProvider", [](Ref& ref) { return std::make_shared<ApiClient>(ref.watch(httpClientProvider)); }};

// Runs again with a new notifier if the preferences service is replaced. The member preferences_
// keeps the service alive for as long as this notifier holds the controller working on it.
LogSettings LoggingSettingsNotifier::build() {
    preferences_ = ref().watch(preferencesServiceProvider);
    controller_ = std::make_shared<LoggingSettingsController>(*preferences_);
    // The callback sits in a controller that this notifier owns; a shared pointer in it would form
    // a cycle and keep both alive.
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    controller_->subscribe([this, weak](const LogSettings& settings) {
        // The lock tests that the notifier still exists before the captured this is used.
        if (weak.lock()) setState(settings);
    });
    return controller_->state();
}

// The setters change only the controller. The new state comes back through the subscription made
// in build(), which hands it to setState() and so to the listeners.
void LoggingSettingsNotifier::setEnabled(bool enabled) {
    controller_->setEnabled(enabled);
}
void LoggingSettingsNotifier::setVerbosity(LogVerbosity verbosity) {
    controller_->setVerbosity(verbosity);
}
void LoggingSettingsNotifier::setWriteToFile(bool writeToFile) {
    controller_->setWriteToFile(writeToFile);
}
void LoggingSettingsNotifier::setMaxFileSizeMb(int megabytes) {
    controller_->setMaxFileSizeMb(megabytes);
}
void LoggingSettingsNotifier::setRetainedFileCount(int count) {
    controller_->setRetainedFileCount(count);
}

const NotifierProvider<LoggingSettingsNotifier> loggingSettingsControllerProvider{"loggingSettingsControllerProvider"};

}  // namespace qv
