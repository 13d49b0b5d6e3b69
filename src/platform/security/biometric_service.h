#pragma once

#include <QFuture>
#include <QString>

namespace qv {

class ChannelRegistry;

// The platform's owner authentication. Every error reads as "no".
class BiometricService {
public:
    virtual ~BiometricService() = default;
    // The platform can check biometrics and the device supports authentication.
    virtual QFuture<bool> isAvailable() = 0;
    // Asks the platform to authenticate the owner, showing `reason`.
    virtual QFuture<bool> authenticate(const QString& reason) = 0;
};

// Over the local-authentication channel; on a desktop without a handler both answers are false.
class ChannelBiometricService : public BiometricService {
public:
    explicit ChannelBiometricService(ChannelRegistry* channels) : channels_(channels) {}
    QFuture<bool> isAvailable() override;
    QFuture<bool> authenticate(const QString& reason) override;

private:
    bool ask(const char* method, const QString& reason = {});
    ChannelRegistry* channels_;
};

}  // namespace qv
