/*
 * Turns the state of the quote sync, the mailbox, the cloud cursor and the last report into texts
 * and ring segments. For the market ring, dataSyncMarketFigures() first reduces the inputs to one
 * set of counts, and the status, detail and segment functions work from that set, so text and ring
 * agree. The functions keep no state between calls; colours are looked up once by
 * dataSyncColorsOf() and passed in.
 */
#include "features/sync/application/data_sync_figures.h"

#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/charts/sync_ring_colors.h"
#include "core/widgets/theme.h"
#include "features/sync/domain/sync_snapshot_types.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"

#include <QStringList>

#include <algorithm>

namespace qv {

DataSyncColors dataSyncColorsOf(const QWidget* context, QColor accent) {
    const auto& c = Theme::of(context).colors;
    DataSyncColors colors;
    colors.accent = accent;
    colors.success = syncRingSuccessColor(context);
    colors.skipped = syncRingSkippedColor(context);
    colors.error = c.error;
    colors.outline = c.outline;
    // A colour the theme leaves unset is an invalid QColor, so the track falls back to surface,
    // and tertiary below to secondary.
    colors.track = withOpacity(c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface, 0.55);
    colors.tertiary = c.tertiary.isValid() ? c.tertiary : c.secondary;
    return colors;
}

// Progress, when there is one, supplies all the counts, even if a report exists too; the two are
// never mixed.
DataSyncMarketFigures dataSyncMarketFigures(const DataSyncMarketInputs& in) {
    const auto& p = in.progress;
    DataSyncMarketFigures f;
    f.syncing = (p && (p->phase == SyncPhase::probing || p->phase == SyncPhase::syncing)) || in.inProgress;
    f.pending = std::max(0, in.pending);
    f.pendingIdle = !f.syncing && f.pending > 0;
    f.failedRun = p && p->phase == SyncPhase::failed;
    f.succeeded = p ? p->succeeded : in.report ? in.report->synced : 0;
    f.failed = p ? p->failed : in.report ? in.report->failed : 0;
    f.skipped = p ? p->skipped : in.report ? in.report->skipped : 0;
    f.quotesSynced = p ? p->quotesSynced : in.report ? in.report->quotesSynced : 0;
    // A report has no total of its own, so its three counts are added and the run is taken as
    // complete: 8 synced, 1 failed and 1 skipped give 10 of 10.
    f.total = p ? p->total : f.succeeded + f.failed + f.skipped;
    f.completed = p ? p->completed : f.total;
    return f;
}

std::optional<QString> dataSyncMarketProgressText(const DataSyncMarketFigures& f, const AppLocalizations& l) {
    const auto ratio = [](int a, int b) { return QString::number(a) + u'/' + QString::number(b); };
    // The order sets the priority: a running sync hides waiting assets, and waiting assets hide a
    // failed run. Until the total is known, a plain text stands in for a ratio such as "0/0".
    if (f.syncing) return f.total < 1 ? l.dataSyncSyncing() : ratio(f.completed, f.total);
    if (f.pending > 0) return l.dataSyncMarketPending(f.pending);
    if (f.failedRun) return l.dataSyncFailed();
    if (f.total < 1) return std::nullopt;
    return ratio(f.succeeded, f.total);
}

QString dataSyncMarketStatus(const DataSyncMarketFigures& f, const AppLocalizations& l) {
    return dataSyncMarketProgressText(f, l).value_or(l.dataSyncMarketLabel());
}

QString dataSyncMarketDetail(const DataSyncMarketFigures& f, const AppLocalizations& l) {
    return l.dataSyncMarketCounts(f.succeeded, f.failed, f.skipped, f.quotesSynced);
}

// Segment values are weights, not percentages. With 5 succeeded, 1 failed and 6 of 20 completed,
// the ring gets 5, 1 and 14, the last in the track colour. Waiting assets or a zero total give one
// full ring instead.
std::vector<SyncRingSegment> dataSyncMarketSegments(const DataSyncMarketFigures& f, const DataSyncColors& colors) {
    if (f.pendingIdle) return {{1, colors.tertiary}};
    if (f.total <= 0) return {{1, colors.track}};
    std::vector<SyncRingSegment> out;
    if (f.succeeded > 0) out.push_back({static_cast<double>(f.succeeded), colors.success});
    if (f.failed > 0) out.push_back({static_cast<double>(f.failed), colors.error});
    if (f.skipped > 0) out.push_back({static_cast<double>(f.skipped), colors.skipped});
    // Skipped when nothing is left, or when completed exceeds the total, so no segment has a zero
    // or negative weight.
    if (f.total - f.completed > 0) out.push_back({static_cast<double>(f.total - f.completed), colors.track});
    return out;
}

QString dataSyncMailStatus(const DataSyncMailInputs& in, const AppLocalizations& l) {
    // Loading comes first, so a first poll under way reads as refreshing and not as unconnected.
    if (in.loading) return l.dataSyncRefreshing();
    if (!in.polled) return l.dataSyncNotConnected();
    if (in.unread < 1) return l.dataSyncNoUnread();
    return l.dataSyncUnreadCount(in.unread);
}

std::vector<SyncRingSegment> dataSyncMailSegments(const DataSyncMailInputs& in, const DataSyncColors& colors) {
    if (!in.polled) return {{1, colors.outline}};
    return {{1, in.unread >= 1 ? colors.error : colors.success}};
}

int dataSyncMailBadge(const DataSyncMailInputs& in) {
    // Clamped while still a long long, so the cast to int cannot overflow: 5000000 becomes 1000000
    // and -3 becomes 0.
    return in.polled ? static_cast<int>(std::clamp<long long>(in.unread, 0, 1000000)) : 0;
}

std::optional<std::int64_t> dataSyncPendingDownload(std::optional<std::int64_t> cloudLatestSeq,
                                                    std::int64_t localCursor) {
    if (!cloudLatestSeq) return std::nullopt;
    // Cloud 120 and cursor 100 leave 20; a cursor ahead of the cloud's number gives 0.
    return std::max<std::int64_t>(*cloudLatestSeq - localCursor, 0);
}

QString dataSyncReportTime(const SyncReport& report, const l10n::Locale& locale) {
    // Day and time both come from this one local value, so they match around midnight.
    const DateTime local = report.finishedAt.toLocal();
    return formatDaySkeleton(locale, local.epochDay(), "yMd") + u' ' +
           QStringLiteral("%1:%2").arg(local.hour(), 2, 10, QChar(u'0')).arg(local.minute(), 2, 10, QChar(u'0'));
}

QString dataSyncReportSummary(const SyncReport& report, const l10n::Locale& locale, const AppLocalizations& l) {
    return dataSyncReportTime(report, locale) + QStringLiteral(" · ") +
           l.settingsSyncSummary(report.synced, report.failed, report.skipped, report.quotesSynced);
}

QString dataSyncReportItemTitle(const SyncReportItem& item) {
    QString title = QString::fromStdString(item.symbol);
    if (item.name && !item.name->empty()) title += QStringLiteral(" · ") + QString::fromStdString(*item.name);
    return title;
}

QString dataSyncReportItemSubtitle(const SyncReportItem& item) {
    QStringList parts;
    // Drops absent and empty parts alike, so the joined text has no stray separators.
    const auto add = [&](const std::optional<std::string>& part) {
        if (part && !part->empty()) parts << QString::fromStdString(*part);
    };
    add(item.provider);
    if (item.quotes > 0) parts << QString::number(item.quotes);
    add(item.error);
    add(item.skipReason);
    return parts.join(QStringLiteral(" · "));
}

QString dataSyncRestorePhaseLabel(SyncRestorePhase phase, const AppLocalizations& l) {
    switch (phase) {
        case SyncRestorePhase::idle:
        case SyncRestorePhase::selecting: return l.cloudSyncRestoreSelecting();
        case SyncRestorePhase::downloading: return l.cloudSyncRestoreDownloading();
        case SyncRestorePhase::replacing: return l.cloudSyncRestoreReplacing();
        case SyncRestorePhase::catchingUp: return l.cloudSyncRestoreCatchingUp();
        case SyncRestorePhase::ready: return l.cloudSyncRestoreReady();
        case SyncRestorePhase::failed: return l.cloudSyncRestoreFailed();
    }
    // Reached only by a value outside the listed phases. The switch has no default, which lets
    // compilers warn when a new phase is not handled.
    return l.cloudSyncRestoreSelecting();
}

}  // namespace qv
