/*
 * Lists the recorded import runs as cards, with an empty state and a retry. The constructor sets
 * up one async view with buildRows() as its builder for loaded data; build() refreshes the texts
 * and hands the view the current value of importRunsProvider. The first build() also invalidates
 * that provider, so opening the page leads to a new read. A click on a card passes the run's
 * location to push_.
 */
#include "features/import/presentation/import_history_page.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/import/data/import_run_repository.h"
#include "features/import/presentation/import_labels.h"
#include "l10n/generated/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

namespace {

// A run on 10 January 2025 with 0 valid rows of 2, one error and one duplicate reads "2025-01-10 ·
// 0/2 · errors 1 · dup 1". The arg() calls apply to the literal alone, before the date is joined
// on.
QString importRunSubtitle(const ImportRunRecord& run) {
    return QString::fromStdString(run.startedAt.dayKey()) + QStringLiteral(" · %1/%2 · errors %3 · dup %4")
                                                                .arg(run.validRows)
                                                                .arg(run.totalRows)
                                                                .arg(run.errorRows)
                                                                .arg(run.duplicateRows);
}

}  // namespace

ImportHistoryPage::ImportHistoryPage(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("ImportHistoryPage");
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<ImportRunRecord>>(
        [this](const std::vector<ImportRunRecord>& runs, QWidget*) { return buildRows(runs); });
    view_->setObjectName("importHistoryView");
    view_->setIsEmpty([](const std::vector<ImportRunRecord>& runs) { return runs.empty(); });
    // Dropping the provider's result makes it read the runs again.
    view_->setOnRetry([this] { container().invalidate(importRunsProvider); });
    view_->setEmpty(l.importsEmpty(), l.importsHistorySubtitle(), QStringLiteral("upload_file"));
    appPage_ = AppPage::fill(this, l.importsHistoryTitle(), view_, {}, nullptr);
}

void ImportHistoryPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    appPage_->setTitle(l.importsHistoryTitle());
    view_->setEmpty(l.importsEmpty(), l.importsHistorySubtitle(), QStringLiteral("upload_file"));
    // Each visit reads the runs again, so that an import made since the last visit is listed.
    if (!readOnOpen_) {
        // Set before the invalidation, so that a rebuild caused by it does not invalidate again
        // and loop.
        readOnOpen_ = true;
        container().invalidate(importRunsProvider);
    }
    // Watched after the invalidation above, so the page follows the new read and is rebuilt when
    // its result arrives.
    view_->setValue(watch(importRunsProvider));
}

// Keeps the order of `runs`; sorting is left to whoever supplies them. The list is created without
// a parent and returned to the view.
QWidget* ImportHistoryPage::buildRows(const std::vector<ImportRunRecord>& runs) {
    auto* list = new ScrollColumn(880, spacing::lg);
    list->setObjectName("importHistoryList");
    list->column()->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    list->column()->setSpacing(spacing::sm);
    const auto& colors = Theme::of(this).colors;
    QList<QWidget*> rows;
    for (const auto& run : runs) {
        auto* row = new ListRow;
        row->setObjectName("importRunRow");
        // Any status other than "completed" gets the error icon, a run still marked as running
        // included; the label at the end of the row tells them apart.
        const bool completed = run.status == "completed";
        auto* icon = new IconLabel(completed ? QStringLiteral("check_circle") : QStringLiteral("error_outline"), 24);
        icon->setObjectName(completed ? "importRunCompleted" : "importRunFailed");
        icon->setColor(completed ? colors.primary : colors.error);
        row->setLeading(icon);
        // A run without a file name is titled by its source, for example "csv".
        row->setTitle(QString::fromStdString(run.fileName.value_or(run.source)));
        row->setSubtitle(importRunSubtitle(run));
        auto* status = new QLabel(importRunStatusLabel(l10nOrEnglish(this), run.status));
        // Keeps QLabel from detecting and rendering markup in the text.
        status->setTextFormat(Qt::PlainText);
        setTextColor(status, TextColor::onSurfaceVariant);
        row->setTrailing(status);
        row->setClickable(true);
        // The id is copied into the handler because `run` refers into a vector that may be gone by
        // the time of the click.
        connect(row, &ListRow::clicked, this, [this, id = run.id] {
            if (push_) push_("/settings/imports/" + id);
        });
        rows << new AppListRowCard(row);
    }
    list->setRows(rows);
    return list;
}

}  // namespace qv
