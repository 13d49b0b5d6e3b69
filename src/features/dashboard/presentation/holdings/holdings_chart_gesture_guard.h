#pragma once

// Tells a tap on a holdings chart from the lift at the end of a drag or a scroll: after a pointer moved
// more than 18 px, and around every scroll, taps are ignored for 300 ms.

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace qv {

class HoldingsChartGestureGuard {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds
    static constexpr double kMoveSlop = 18;
    static constexpr std::int64_t kSuppressMs = 300;

    // The steady clock unless one is given (tests).
    explicit HoldingsChartGestureGuard(Clock clock = {});

    void onPointerDown(QPointF position);
    void onPointerMove(QPointF position);
    void onPointerUp();
    void onPointerCancel() { onPointerUp(); }
    void suppress();
    bool shouldSuppress() const;
    bool moved() const { return moved_; }

private:
    Clock clock_;
    std::optional<QPointF> down_;
    bool moved_ = false;
    std::optional<std::int64_t> suppressUntil_;
};

}  // namespace qv
