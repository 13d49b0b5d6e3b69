#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class DiagnosticsService;

// Over the live database (a swapped database gives a new service), the cloud API client and the
// logger tagged "诊断".
extern const Provider<std::shared_ptr<DiagnosticsService>> diagnosticsServiceProvider;

}  // namespace qv
