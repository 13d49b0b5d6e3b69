#pragma once

#include "platform/state/provider.h"

namespace qv {

namespace db {
class Executor;
}  // namespace db

struct ChargesSummary;

// The charge lines of every live activity added up, from their metadata texts.
ChargesSummary readChargesSummary(db::Executor& ex);

// The summary, read and added up again on the database thread after every change of the activities: a large
// ledger's metadata is never parsed on the UI thread.
extern const StreamProvider<ChargesSummary> chargesSummaryProvider;

}  // namespace qv
