#pragma once

// What the data sync page and the dashboard's data sync widget show of the quote sync, the mailbox, the
// cloud cursors and the last quote sync report: texts and ring segments, computed from plain inputs.

#include "core/widgets/charts/sync_ring_geometry.h"
#include "features/quotes/data/sync_report.h"
#include "features/quotes/domain/sync_progress.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

class AppLocalizations;
enum class SyncRestorePhase;
namespace l10n {
class Locale;
}

struct DataSyncColors {
    QColor accent, success, skipped, error, outline, track, tertiary;
};
// The theme's colours for the rings; `track` is the open part of a ring.
DataSyncColors dataSyncColorsOf(const QWidget* context, QColor accent);

struct DataSyncMarketInputs {
    std::optional<QuoteSyncProgress> progress;  // none before the first quote sync of this run of the app
    std::optional<SyncReport> report;           // the last stored one
    bool inProgress = false;
    int pending = 0;  // market-priced assets never synced
};

// The quote sync's counts from the progress, else the report, else zeros.
struct DataSyncMarketFigures {
    bool syncing = false;      // probing or syncing, or the running flag
    bool pendingIdle = false;  // not syncing and assets wait for a first sync
    bool failedRun = false;
    int succeeded = 0, failed = 0, skipped = 0, quotesSynced = 0;
    int total = 0, completed = 0;
    int pending = 0;
};
DataSyncMarketFigures dataSyncMarketFigures(const DataSyncMarketInputs& in);
// The market ring's status; none when nothing was synced yet (the ring then reads the market label).
std::optional<QString> dataSyncMarketProgressText(const DataSyncMarketFigures& f, const AppLocalizations& l10n);
QString dataSyncMarketStatus(const DataSyncMarketFigures& f, const AppLocalizations& l10n);
QString dataSyncMarketDetail(const DataSyncMarketFigures& f, const AppLocalizations& l10n);
std::vector<SyncRingSegment> dataSyncMarketSegments(const DataSyncMarketFigures& f, const DataSyncColors& colors);

struct DataSyncMailInputs {
    bool polled = false;  // a mailbox poll is known
    long long unread = 0;
    bool loading = false;
};
QString dataSyncMailStatus(const DataSyncMailInputs& in, const AppLocalizations& l10n);
std::vector<SyncRingSegment> dataSyncMailSegments(const DataSyncMailInputs& in, const DataSyncColors& colors);
// The unread count the badge shows: 0 without a poll, never negative.
int dataSyncMailBadge(const DataSyncMailInputs& in);

// Events the cloud holds beyond the local cursor, never below 0; none while the cloud's number is unknown.
std::optional<std::int64_t> dataSyncPendingDownload(std::optional<std::int64_t> cloudLatestSeq,
                                                    std::int64_t localCursor);

// The report's finish time in local time: the locale's year-month-day and 24-hour hours and minutes.
QString dataSyncReportTime(const SyncReport& report, const l10n::Locale& locale);
// The time, " · ", and the report's counts.
QString dataSyncReportSummary(const SyncReport& report, const l10n::Locale& locale, const AppLocalizations& l10n);
// The symbol, with " · " and the name when it has one.
QString dataSyncReportItemTitle(const SyncReportItem& item);
// Provider, quote count (above 0), error and skip reason, those present, joined by " · "; empty when none.
QString dataSyncReportItemSubtitle(const SyncReportItem& item);

QString dataSyncRestorePhaseLabel(SyncRestorePhase phase, const AppLocalizations& l10n);

}  // namespace qv
