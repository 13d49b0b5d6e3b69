#pragma once

#include "platform/state/provider.h"
#include "portfolio/data/freshness_service.h"

namespace qv {

// How old the newest data of every account and asset is, computed once per open database.
extern const FutureProvider<FreshnessReport> freshnessReportProvider;

}  // namespace qv
