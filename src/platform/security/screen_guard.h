#pragma once

#include "core/logging/app_logger.h"
#include "platform/state/provider.h"

#include <memory>
#include <optional>

namespace qv {

class ChannelRegistry;

// Keeps the window out of screenshots and recordings through the platform's screen-protection
// service. Platform failures never reach the caller: they are logged and ignored (the desktop
// host registers no handler, so there every call fails).
class ScreenGuard {
public:
    explicit ScreenGuard(ChannelRegistry* channels, std::optional<AppLogger> logger = std::nullopt)
        : channels_(channels), logger_(std::move(logger)) {}

    void enable();
    void disable();
    bool active() const { return active_; }

    static constexpr const char* kLoggerTag = "截屏保护";

private:
    void call(const char* method);

    ChannelRegistry* channels_;
    std::optional<AppLogger> logger_;
    bool active_ = false;
};

extern const Provider<std::shared_ptr<ScreenGuard>> screenGuardProvider;

// The on/off switch of the settings page; stored in the preferences and applied after every start.
class ScreenProtectionController : public Notifier<bool> {
public:
    bool build() override;
    // Called once by the app-lock gate after its first frame.
    void initialize();
    // Stores the choice first (errors reach the caller), then applies it.
    void setEnabled(bool enabled);
};

extern const NotifierProvider<ScreenProtectionController> screenProtectionControllerProvider;

}  // namespace qv
