/*
 * Keeps a single deadline: crossing the slop, releasing after a drag or an outside call to
 * suppress() sets it 300 ms ahead, and shouldSuppress() compares the clock with it.
 */
#include "features/dashboard/presentation/holdings/holdings_chart_gesture_guard.h"

#include <chrono>
#include <cmath>

namespace qv {

HoldingsChartGestureGuard::HoldingsChartGestureGuard(Clock clock) : clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

void HoldingsChartGestureGuard::onPointerDown(QPointF position) {
    down_ = position;
    moved_ = false;
    // A new press drops an earlier deadline, so a still click right after a scroll counts.
    suppressUntil_.reset();
}

void HoldingsChartGestureGuard::onPointerMove(QPointF position) {
    if (!down_) return;
    const QPointF d = position - *down_;
    if (std::hypot(d.x(), d.y()) > kMoveSlop) {
        moved_ = true;
        suppress();
    }
}

void HoldingsChartGestureGuard::onPointerUp() {
    // Renewed at release: a drag held still for a second would otherwise have outlived its
    // deadline.
    if (moved_) suppress();
    down_.reset();
    moved_ = false;
}

void HoldingsChartGestureGuard::suppress() { suppressUntil_ = clock_() + kSuppressMs; }

bool HoldingsChartGestureGuard::shouldSuppress() const { return suppressUntil_ && clock_() < *suppressUntil_; }

}  // namespace qv
