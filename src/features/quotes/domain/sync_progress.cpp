/*
 * Gives sync phases their text names and derives a new progress snapshot from an old one, leaving
 * the old one as it was.
 */
#include "features/quotes/domain/sync_progress.h"

#include <utility>

namespace qv {

std::string_view syncPhaseName(SyncPhase phase) {
    switch (phase) {
    case SyncPhase::probing:
        return "probing";
    case SyncPhase::syncing:
        return "syncing";
    case SyncPhase::completed:
        return "completed";
    case SyncPhase::failed:
        return "failed";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new phase is not handled.
    return "probing";
}

QuoteSyncProgress QuoteSyncProgress::copyWith(Changes changes) const {
    QuoteSyncProgress next = *this;
    if (changes.phase) next.phase = *changes.phase;
    if (changes.total) next.total = *changes.total;
    if (changes.completed) next.completed = *changes.completed;
    if (changes.succeeded) next.succeeded = *changes.succeeded;
    if (changes.failed) next.failed = *changes.failed;
    if (changes.skipped) next.skipped = *changes.skipped;
    if (changes.quotesSynced) next.quotesSynced = *changes.quotesSynced;
    // The changes were passed by value, so their texts can be moved out without touching the
    // caller's copy.
    if (changes.currentSymbol) next.currentSymbol = std::move(changes.currentSymbol);
    if (changes.currentProvider) next.currentProvider = std::move(changes.currentProvider);
    if (changes.finishedAt) next.finishedAt = changes.finishedAt;
    if (changes.error) next.error = std::move(changes.error);
    return next;
}

}  // namespace qv
