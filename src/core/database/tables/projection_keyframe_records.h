#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// An account's projected state at the start of a day, the seed for refolding from a later day.
#define QV_PROJECTION_KEYFRAME_RECORDS(R, O)            \
    R(Text, accountId, ref("account_records", Cascade)) \
    R(Time, date)                                       \
    R(Text, payloadJson)                                \
    O(Int, version, dflt("1"))                          \
    R(Time, createdAt)

QV_DB_TABLE(ProjectionKeyframeRecordsTable, ProjectionKeyframeRecord, ProjectionKeyframeRecordsCompanion,
            QV_PROJECTION_KEYFRAME_RECORDS)

}  // namespace qv
