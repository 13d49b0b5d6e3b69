/*
 * Lets callers wait for the end of a quote sync through a future. The flag is a plain state
 * provider; the idle provider reads it on each run and returns either a finished future or one
 * that its listener completes when the flag clears. Completion and disposal share the same future
 * interface, and whichever comes first settles it.
 */
#include "platform/market_data/quote_sync_activity.h"

#include <QFutureInterface>

#include <memory>

namespace qv {

// Starts as false, so a waiter that asks before the first sync gets its answer at once.
const StateProvider<bool> syncInProgressProvider{"syncInProgressProvider", [](Ref&) { return false; }};

const FutureProvider<bool> syncIdleProvider{"syncIdleProvider", [](Ref& ref) -> QFuture<bool> {
                                                // Watching, not just reading, makes a change of the
                                                // flag run this provider again.
                                                if (!ref.watch(syncInProgressProvider)) return readyFuture(true);
                                                // Shared by the listener, the dispose callback and
                                                // this run, since both callbacks outlive the
                                                // function body.
                                                auto idle = std::make_shared<QFutureInterface<bool>>();
                                                idle->reportStarted();
                                                // A later run returns another future, so code
                                                // already waiting on this one depends on the
                                                // listener to finish it.
                                                ref.listen(syncInProgressProvider,
                                                           [idle](const auto&, const bool& running) {
                                                               // Another true means a sync is still running. A
                                                               // future already finished or cancelled must not be
                                                               // reported a second time.
                                                               if (running || idle->isFinished()) return;
                                                               idle->reportResult(true);
                                                               idle->reportFinished();
                                                           });
                                                // A run disposed before the flag clears leaves its future cancelled, not hanging.
                                                ref.onDispose([idle] {
                                                    // After a normal completion the result stands, and
                                                    // disposal does not turn it into a cancellation.
                                                    if (idle->isFinished()) return;
                                                    idle->reportCanceled();
                                                    idle->reportFinished();
                                                });
                                                return idle->future();
                                            }};

}  // namespace qv
