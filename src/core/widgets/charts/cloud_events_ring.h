#pragma once

#include "core/widgets/charts/sync_ring_geometry.h"

#include <QColor>
#include <QString>

#include <vector>

namespace qv {

class AppLocalizations;

// The cloud sync counters as the events ring shows them.
struct CloudEventsRingState {
    bool connected = false;  // a user is signed in
    bool syncing = false;    // a run is in progress
    int processed = 0;       // pushed + pulled + applied of the last finished run
    int dead = 0;            // outbox events that failed for good
    int conflicts = 0;
    bool runFailed = false;  // the last run ended with an error
    int pendingUpload = 0;

    bool hasError() const { return dead + conflicts >= 1 || runFailed; }
    // With nothing processed, no error and nothing pending: one full ring in `success`.
    std::vector<SyncRingSegment> segments(const QColor& error, const QColor& pending, const QColor& success) const;
    QString status(const AppLocalizations& l10n) const;

    bool operator==(const CloudEventsRingState&) const = default;
};

}  // namespace qv
