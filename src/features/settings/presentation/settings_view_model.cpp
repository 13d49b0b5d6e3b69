#include "features/settings/presentation/settings_view_model.h"

namespace qv {

bool VersionTapCounter::tap(const DateTime& now) {
    // A gap of exactly two seconds still counts as quick.
    if (!last_ || now.microsecondsSinceEpoch() - last_->microsecondsSinceEpoch() > kMaxGapMicros) count_ = 0;
    last_ = now;
    if (++count_ < kTapsNeeded) return false;
    count_ = 0;
    return true;
}

}  // namespace qv
