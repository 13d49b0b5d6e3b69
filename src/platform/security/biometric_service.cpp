/*
 * Puts yes-or-no questions to the local-authentication channel and wraps the answers in finished
 * futures, so the call itself lasts until the channel has replied.
 */
#include "platform/security/biometric_service.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/state/provider.h"

namespace qv {

bool ChannelBiometricService::ask(const char* method, const QString& reason) {
    if (!channels_) return false;
    try {
        nlohmann::json arguments = nlohmann::json::object();
        if (!reason.isEmpty()) arguments["localizedReason"] = reason.toStdString();
        const auto answer = channels_->invoke(channels::kLocalAuth, method, arguments);
        // Only a JSON true counts; null, text or a number means no.
        return answer.is_boolean() && answer.get<bool>();
    } catch (...) {
        return false;
    }
}

// The second question is skipped when the first is answered no.
QFuture<bool> ChannelBiometricService::isAvailable() {
    return readyFuture(ask("canCheckBiometrics") && ask("isDeviceSupported"));
}

QFuture<bool> ChannelBiometricService::authenticate(const QString& reason) {
    return readyFuture(ask("authenticate", reason));
}

}  // namespace qv
