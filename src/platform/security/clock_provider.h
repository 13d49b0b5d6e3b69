#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class Clock;

// "Now" for controllers that judge time (the app lock); tests override it with a fake clock.
extern const Provider<std::shared_ptr<const Clock>> clockProvider;

}  // namespace qv
