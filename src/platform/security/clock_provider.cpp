/*
 * Hands out the system clock through a shared pointer that never deletes it.
 */
#include "platform/security/clock_provider.h"

#include "core/time/clock.h"

namespace qv {

const Provider<std::shared_ptr<const Clock>> clockProvider{
    "clockProvider", [](Ref&) { return std::shared_ptr<const Clock>(&systemClock(), [](const Clock*) {}); }};

}  // namespace qv
