#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Resolved quote conflicts: the source kept and those removed. Outlives its asset (no reference).
#define QV_FX_CONFLICT_RESOLUTION_RECORDS(R, O) \
    R(Text, id)                                 \
    R(Text, assetId)                            \
    R(Time, day)                                \
    R(Text, keptSource)                         \
    R(Text, removedSourcesJson)                 \
    R(Dec, keptRate)                            \
    R(Text, removedRatesJson)                   \
    R(Time, resolvedAt)

QV_DB_TABLE(FxConflictResolutionRecordsTable, FxConflictResolutionRecord, FxConflictResolutionRecordsCompanion,
            QV_FX_CONFLICT_RESOLUTION_RECORDS)

}  // namespace qv
