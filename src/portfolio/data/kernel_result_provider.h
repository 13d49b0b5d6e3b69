#pragma once

// The current kernel result: brought up to date from the invalidation markers with the least work
// (the cache, a facts patch, a quote revaluation, a refold of some accounts, or a full run), persisted,
// and only then are the markers consumed. Kept alive for the life of the container.

#include <memory>

#include "platform/state/provider.h"

namespace qv {

class FactsCache;
class KernelResult;

extern const FutureProvider<std::shared_ptr<const KernelResult>> kernelResultProvider;

// The one-entry memo of canonical facts by generation; a new, empty one for every database, since
// generations restart and another file's facts must never be served.
extern const Provider<std::shared_ptr<FactsCache>> factsCacheProvider;

}  // namespace qv
