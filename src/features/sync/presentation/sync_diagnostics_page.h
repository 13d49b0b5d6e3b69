#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace qv {

template <class T>
class AsyncValue;
class AppPage;
class DateTime;
class ScrollColumn;
class SyncTimer;
class SyncTimers;
struct SyncConflictRecord;
struct SyncCursorSummary;
struct SyncOutboxRecord;
struct SyncStatusSummary;

// The cloud numbers as the page shows them: the cursor request's sequence numbers win over the status's,
// and how far the local cursor is behind the cloud's latest event (never below 0).
struct SyncDiagnosticsNumbers {
    std::int64_t latestSeq = 0;
    std::int64_t snapshotSeq = 0;
    std::int64_t behind = 0;
};
SyncDiagnosticsNumbers syncDiagnosticsNumbers(const SyncStatusSummary& status, const SyncCursorSummary* cursor,
                                              std::int64_t localCursor);

// Sync's inner state for support and repair: the local state, the cloud's view of this device, a guide to
// the numbers, dead letters to retry or discard and conflicts to resolve. The cloud cursor is asked again
// every 60 s, and not for 300 s after it failed. In issues-only mode only the two lists show and the cloud
// is never asked.
class SyncDiagnosticsPage : public ConsumerWidget {
    Q_OBJECT
public:
    // Tests hand in timers they drive; the event loop's otherwise. "Now" comes from the container's clock.
    explicit SyncDiagnosticsPage(bool issuesOnly, std::shared_ptr<SyncTimers> timers = {}, QWidget* parent = nullptr);
    ~SyncDiagnosticsPage() override;

    AppPage* appPage() const { return appPage_; }
    bool issuesOnly() const { return issuesOnly_; }
    void refresh();
    void showDeadLetterActions(const SyncOutboxRecord& row);
    void showConflictActions(const SyncConflictRecord& conflict);

protected:
    void build() override;

private:
    void tick();
    void noteCursor(const AsyncValue<SyncCursorSummary>& cursor);
    DateTime now();

    bool issuesOnly_;
    std::shared_ptr<SyncTimers> timers_;
    std::unique_ptr<SyncTimer> timer_;
    std::optional<std::int64_t> backoffUntilMicros_;
    std::exception_ptr lastCursorError_;
    bool signedIn_ = false;
    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
};

}  // namespace qv
