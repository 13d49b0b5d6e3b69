/*
 * Turns the platform's screenshot and data-leak protection on and off, and keeps the user's
 * choice. The controller's state comes from the preferences; initialize() and setEnabled() pass it
 * on to the guard, which sends three channel calls in a row. Channel failures are logged and stop
 * at the guard, so callers do not see them.
 */
#include "platform/security/screen_guard.h"

#include "core/error/exception_text.h"
#include "core/preferences/preferences_service.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <exception>

namespace qv {

// Throwing for a null registry lets enable() and disable() handle it in the same catch as a failed
// call.
void ScreenGuard::call(const char* method) {
    if (!channels_) throw ChannelException(ChannelException::kNotImplemented, "no channels");
    channels_->invoke(channels::kScreenProtector, method);
}

void ScreenGuard::enable() {
    if (active_) return;
    // Set before the calls and kept when they fail, so a repeated enable() does not ask again
    // until disable() has run.
    active_ = true;
    try {
        call("preventScreenshotOn");
        call("protectDataLeakageOn");
        call("protectDataLeakageWithBlurOn");
        if (logger_) logger_->info("截屏保护已开启");
    } catch (...) {
        if (logger_)
            logger_->warning("当前平台不支持截屏保护，已忽略该请求", describeException(std::current_exception()));
    }
}

void ScreenGuard::disable() {
    if (!active_) return;
    active_ = false;
    try {
        call("preventScreenshotOff");
        call("protectDataLeakageOff");
        call("protectDataLeakageWithBlurOff");
        if (logger_) logger_->info("截屏保护已关闭");
    } catch (...) {
        if (logger_) logger_->warning("关闭截屏保护失败，已忽略该请求", describeException(std::current_exception()));
    }
}

const Provider<std::shared_ptr<ScreenGuard>> screenGuardProvider{
    "screenGuardProvider", [](Ref& ref) {
        ChannelRegistry* channels = nullptr;
        try {
            channels = ref.read(channelRegistryProvider);
        } catch (const std::exception&) {
            // Without channels every call fails, as on a platform without the service.
        }
        auto guard = std::make_shared<ScreenGuard>(channels, ref.watch(taggedLoggerProvider(ScreenGuard::kLoggerTag)));
        // The dispose callback holds a weak pointer, so it does not keep the guard alive itself;
        // if the guard still exists, protection is switched off.
        std::weak_ptr<ScreenGuard> weak = guard;
        ref.onDispose([weak] {
            if (auto g = weak.lock()) g->disable();
        });
        return guard;
    }};

bool ScreenProtectionController::build() {
    return ref().watch(preferencesServiceProvider)->screenshotProtection();
}

void ScreenProtectionController::initialize() {
    if (!mounted() || !state()) return;
    ref().read(screenGuardProvider)->enable();
}

void ScreenProtectionController::setEnabled(bool enabled) {
    // The choice is set and saved before the guard is asked, so it stays even where the platform
    // refuses.
    setState(enabled);
    ref().read(preferencesServiceProvider)->setScreenshotProtection(enabled);
    auto guard = ref().read(screenGuardProvider);
    if (enabled)
        guard->enable();
    else
        guard->disable();
}

const NotifierProvider<ScreenProtectionController> screenProtectionControllerProvider{
    "screenProtectionControllerProvider"};

}  // namespace qv
