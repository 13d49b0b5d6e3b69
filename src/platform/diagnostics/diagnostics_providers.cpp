/*
 * Builds the diagnostics service from the key-value store, API client and tagged logger it
 * watches, so a replacement of one of these replaces the service. The system clock is passed in
 * directly and triggers no rebuild.
 */
#include "platform/diagnostics/diagnostics_providers.h"

#include "core/diagnostics/diagnostics_service.h"
#include "core/time/clock.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const Provider<std::shared_ptr<DiagnosticsService>> diagnosticsServiceProvider{
    "diagnosticsServiceProvider", [](Ref& ref) {
        return std::make_shared<DiagnosticsService>(ref.watch(appKvStoreProvider), ref.watch(apiClientProvider),
                                                    ref.watch(taggedLoggerProvider(DiagnosticsService::kLoggerTag)),
                                                    systemClock());
    }};

}  // namespace qv
