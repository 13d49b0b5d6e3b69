#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace qv {

class SyncTimer;
class SyncTimers;

// Puts a secret on the clipboard and takes it off again after a while if it is still there. It keeps only a
// digest of the secret, never the secret, and outlives the page that copied it. UI thread only.
class SensitiveClipboard {
public:
    static constexpr std::chrono::seconds kClearAfter{60};

    explicit SensitiveClipboard(std::shared_ptr<SyncTimers> timers);
    ~SensitiveClipboard();

    void copy(const QString& secret);
    // Whether a copied secret is waiting to be cleared.
    bool pending() const { return timer_ != nullptr; }

private:
    void clearIfStillThere();

    std::shared_ptr<SyncTimers> timers_;
    std::unique_ptr<SyncTimer> timer_;
    QByteArray digest_;
};

extern const Provider<std::shared_ptr<SensitiveClipboard>> sensitiveClipboardProvider;

}  // namespace qv
