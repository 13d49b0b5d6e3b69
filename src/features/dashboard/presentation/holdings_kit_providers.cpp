/*
 * Publishes the local day key as a stream. Each subscription owns one timer: it emits at once,
 * then sleeps until just after the next local midnight, emits again and works out the next wait
 * from the clock.
 */
#include "features/dashboard/presentation/holdings_kit_providers.h"

#include "core/async/stream.h"
#include "core/time/clock.h"
#include "core/time/date_time.h"
#include "platform/security/clock_provider.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace qv {

std::int64_t millisecondsUntilNextDayKey(const DateTime& now) {
    const DateTime local = now.toLocal();
    // Steps by calendar day instead of adding 24 hours, so days of 23 or 25 hours come out right.
    const DateTime nextMidnight = DateTime::fromEpochDay(local.epochDay() + 1, false);
    return std::max<std::int64_t>(nextMidnight.millisecondsSinceEpoch() - local.millisecondsSinceEpoch(), 0) + 1000;
}

const StreamProvider<std::string> currentDayProvider{"currentDayProvider", [](Ref& ref) {
    const std::shared_ptr<const Clock> clock = ref.read(clockProvider);
    return Stream<std::string>([clock](Stream<std::string>::DataFn onData, auto, auto) {
        // One pending timer at a time; each expiry emits and arms the next.
        auto timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        auto step = std::make_shared<std::function<void()>>();
        *step = [clock, onData, weak = std::weak_ptr<QTimer>(timer)] {
            const DateTime now = clock->now().toLocal();
            if (onData) onData(now.dayKey());
            // Holds the timer weakly, since the timer's connection owns this function and a strong
            // pointer would form a cycle. The wait is capped at 25 hours, which fits an int; an
            // expiry simply emits and arms again.
            if (auto t = weak.lock()) t->start(static_cast<int>(std::min<std::int64_t>(millisecondsUntilNextDayKey(now), 90'000'000)));
        };
        QObject::connect(timer.get(), &QTimer::timeout, [step] { (*step)(); });
        (*step)();
        // Cancelling stops the timer and empties the function, which releases the captured clock
        // and data callback.
        return Subscription([timer, step]() mutable {
            timer->stop();
            timer.reset();
            *step = {};
        });
    });
}};

}  // namespace qv
