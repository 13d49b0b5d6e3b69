/*
 * Translates sync counters into weighted ring segments and one status text. Both put errors ahead
 * of pending uploads, but only the text looks at the connected and syncing flags.
 */
#include "core/widgets/charts/cloud_events_ring.h"

#include "l10n/generated/app_localizations.h"

namespace qv {

std::vector<SyncRingSegment> CloudEventsRingState::segments(const QColor& error, const QColor& pending,
                                                            const QColor& success) const {
    // A weight of 1 is enough for a full ring, since it is the sole segment.
    if (processed == 0 && !hasError() && pendingUpload == 0) return {{1, success}};
    std::vector<SyncRingSegment> out;
    if (processed > 0) out.push_back({static_cast<double>(processed), success});
    const int problems = dead + conflicts;
    // Counted problems set the weight; a failed run without any still gets a weight of 1, so the
    // error stays visible.
    if (problems > 0)
        out.push_back({static_cast<double>(problems), error});
    else if (runFailed)
        out.push_back({1, error});
    if (pendingUpload > 0) out.push_back({static_cast<double>(pendingUpload), pending});
    return out;
}

QString CloudEventsRingState::status(const AppLocalizations& l) const {
    if (!connected) return l.dataSyncNotConnected();
    if (syncing) return l.dataSyncSyncing();
    // The combined case must precede the single ones, or the first match would hide the other
    // problem.
    if (dead > 0 && conflicts > 0) return l.cloudSyncDeadLetters() + QStringLiteral(" · ") + l.cloudSyncConflicts();
    if (dead > 0) return l.cloudSyncDeadLetters();
    if (conflicts > 0) return l.cloudSyncConflicts();
    if (runFailed) return l.dataSyncHasIssues();
    if (pendingUpload >= 1) return l.dataSyncPendingUpload(pendingUpload);
    return l.dataSyncSynced();
}

}  // namespace qv
