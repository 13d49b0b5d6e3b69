/*
 * Supplies the scheduler's timers from Qt. Each handle owns one QTimer, so firing needs a running
 * event loop in the thread that created it.
 */
#include "features/sync/session/sync_timers.h"

#include <QTimer>

namespace qv {
namespace {

class EventLoopSyncTimer final : public SyncTimer {
public:
    EventLoopSyncTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire)
        : timer_(new QTimer) {
        timer_->setSingleShot(!repeat);
        timer_->setTimerType(Qt::CoarseTimer);
        // The callback is stored in the connection, not in the handle, so dropping the handle
        // while it runs does not destroy it.
        QObject::connect(timer_, &QTimer::timeout, timer_, [fire = std::move(fire)] { fire(); });
        timer_->start(delay);
    }
    // The handle may be dropped from inside its own callback: the QTimer goes later.
    ~EventLoopSyncTimer() override {
        // Stopping at once prevents another firing before the deferred deletion takes place.
        timer_->stop();
        timer_->deleteLater();
    }
    void cancel() override { timer_->stop(); }

private:
    QTimer* timer_;
};

class EventLoopSyncTimers final : public SyncTimers {
public:
    std::unique_ptr<SyncTimer> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
        return std::make_unique<EventLoopSyncTimer>(delay, false, std::move(fire));
    }
    std::unique_ptr<SyncTimer> every(std::chrono::milliseconds interval, std::function<void()> fire) override {
        return std::make_unique<EventLoopSyncTimer>(interval, true, std::move(fire));
    }
};

}  // namespace

std::shared_ptr<SyncTimers> eventLoopSyncTimers() { return std::make_shared<EventLoopSyncTimers>(); }

}  // namespace qv
