/*
 * Shows the holdings of one allocation slice as a painted list with symbol, name, market value and
 * weight. build() leaves the kernel result to the base page, and buildContent() turns it into a
 * spinner, an error, an empty state or the list. The slice is computed by a worker job that asks
 * for a rebuild, so buildContent() normally runs at least twice for a new result: once to start
 * the job and once to show its value. Group and key stay fixed for the page's life, so only the
 * result and the taxonomy assignments identify a job.
 */
#include "features/reports/presentation/allocation_detail_page.h"

#include "core/widgets/elided_text.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPainter>

#include <algorithm>
#include <memory>

#include "core/async/worker_job.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/painted_row_list.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "features/reports/presentation/allocation_detail_model.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/taxonomy_providers.h"

namespace qv {

// The base is constructed before the members, so the title is joined from group and key while they
// still hold their text; only afterwards are they moved into the fields.
AllocationDetailPage::AllocationDetailPage(std::string group, std::string key, QWidget* parent)
    : KernelReportPage("AllocationDetailPage", "allocationDetailView", QString::fromStdString(group + " · " + key), {},
                       parent),
      group_(std::move(group)),
      key_(std::move(key)) {}

// What a slice is built from. Outside the unnamed namespace: the page's job type, which has external
// linkage, is built on it.
struct AllocationSliceKey {
    std::shared_ptr<const KernelResult> result;
    TaxonomyAssignmentMap assignments;
    // Results compare by pointer and assignments by content: a new kernel result is a different
    // key even with equal figures, while a fresh copy of the same assignments is not.
    bool operator==(const AllocationSliceKey&) const = default;
};

// Inheriting the constructors is enough: the type gives the job template a name that belongs to
// the page.
struct AllocationDetailPage::Slice : WorkerJob<AllocationSliceKey, std::vector<HoldingResult>> {
    using WorkerJob::WorkerJob;
};

// Defined here, where Slice is complete, because destroying the owned job needs its full type.
AllocationDetailPage::~AllocationDetailPage() = default;

void AllocationDetailPage::build() {
    showKernelResult();
}

QWidget* AllocationDetailPage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    TaxonomyAssignmentMap assignments;
    // Assignments that are still loading or have failed leave the map empty, and the page carries
    // on. Only taxonomy groups read the map; with it empty every asset counts there as
    // "unclassified". Watching brings a rebuild once they arrive, and the changed key then starts
    // a new slice.
    try {
        if (const auto* map = watch(taxonomyAssignmentsProvider).valueOrNull()) assignments = *map;
    } catch (...) {
    }
    // The slice comes from the summary of the whole portfolio, which on a large one takes longer than
    // a frame: it is built on a worker for each result and assignments in turn, the last list (or a
    // spinner) showing meanwhile.
    if (!slice_) slice_ = std::make_unique<Slice>(this, [this] { scheduleRebuild(); });
    if (result) {
        // The task works on copies of the group, key and assignments and shares ownership of the
        // result, so it never reads the page's fields from the worker.
        slice_->ensure({result, assignments}, [result, assignments, group = group_, key = key_] {
            return allocationSliceHoldings(*result, group, key, assignments);
        });
    }
    if (result && !slice_->ready()) {
        // Only an earlier list stays up while the new slice is built. An empty state or an error
        // is replaced by the spinner, since it may no longer hold.
        if (qobject_cast<ScrollColumn*>(previous)) return previous;
        auto* box = new QWidget;
        box->setObjectName("allocationDetailLoading");
        auto* center = new QGridLayout(box);
        center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
        return box;
    }
    std::vector<HoldingResult> holdings;
    // A failure in the worker surfaces when the value is read, so the read is guarded and becomes
    // an error with a retry, which computes the kernel result again. With no result there is
    // nothing to read, and the empty holdings lead to the empty state below.
    try {
        if (result) holdings = slice_->value();
    } catch (...) {
        return new ErrorState(AsyncValueViewBase::errorMessage(std::current_exception(), this),
                              [this] { container().invalidate(kernelResultProvider); });
    }
    if (holdings.empty()) {
        auto* empty = new EmptyState(l10n.reportsNoData(), l10n.reportsNoDataMessage(), QStringLiteral("pie_chart"));
        empty->setObjectName("allocationDetailEmpty");
        return empty;
    }
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("allocationDetailList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("allocationDetailCard");
    // A slice can hold every position of a large portfolio: the rows are painted, not built.
    auto* rows = new PaintedRowList;
    rows->setObjectName("allocationHoldings");
    // Font heights are measured once, outside the painter, because the row height must be known
    // before any row is drawn and is the same for all.
    QFont titleFont = rows->font();
    titleFont.setPixelSize(16);
    QFont smallFont = rows->font();
    smallFont.setPixelSize(14);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int smallHeight = QFontMetrics(smallFont).height();
    // As a list row: the title over the subtitle, the weight on the right, a divider between rows.
    const int rowHeight = 1 + spacing::md + titleHeight + 2 + smallHeight + spacing::md;
    // The painter outlives this call, so it shares ownership of the holdings; a reference to the
    // local vector would dangle at the first paint.
    auto shared = std::make_shared<const std::vector<HoldingResult>>(std::move(holdings));
    rows->setRows(static_cast<int>(shared->size()), rowHeight,
                  [rows, shared, titleFont, smallFont, titleHeight, smallHeight](QPainter& p, int i, const QRect& r) {
                      const HoldingResult& h = (*shared)[static_cast<std::size_t>(i)];
                      // The theme is looked up at each paint, so the colours follow a switch
                      // between light and dark without new rows.
                      const ColorScheme& colors = Theme::of(rows).colors;
                      // The divider takes the top pixel of its row, which is reserved in the first
                      // row too but left unpainted there.
                      if (i > 0) p.fillRect(QRect(r.left(), r.top(), r.width(), 1), QColor(128, 128, 128, 64));
                      const QString weight = formatPercent(
                          rows, h.weight ? std::optional<double>(h.weight->toDouble()) : std::nullopt);
                      const int weightWidth = QFontMetrics(smallFont).horizontalAdvance(weight);
                      const QRect inner = r.adjusted(spacing::lg, 1 + spacing::md, -spacing::sm, -spacing::md);
                      // The weight is measured first and the texts get what is left, less a gap.
                      // In a very narrow row that would be negative, so it stops at zero.
                      const int textWidth = std::max(0, inner.width() - weightWidth - spacing::lg);
                      p.setPen(colors.onSurface);
                      p.setFont(titleFont);
                      p.drawText(QRect(inner.left(), inner.top(), textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 elideAtWordBoundary(QString::fromStdString(h.symbol + " · " + h.name),
                                                                    QFontMetrics(titleFont), textWidth));
                      p.setFont(smallFont);
                      p.setPen(colors.onSurfaceVariant);
                      p.drawText(QRect(inner.left(), inner.top() + titleHeight + 2, textWidth, smallHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter,
                                 elideAtWordBoundary(
                                     formatMoney(rows, h.marketValue, QString::fromStdString(h.currency)),
                                     QFontMetrics(smallFont), textWidth));
                      p.setPen(colors.onSurface);
                      // The right edge of a QRect is its last pixel, hence the + 1: with an edge
                      // at 299 and a weight 40 wide, the box starts at 260 and covers 260 to 299.
                      // It spans the full inner height, which centres the weight against both text
                      // lines.
                      p.drawText(QRect(inner.right() - weightWidth + 1, inner.top(), weightWidth, inner.height()),
                                 Qt::AlignRight | Qt::AlignVCenter, weight);
                  });
    card->addWidget(rows);
    list->setRows({card});
    return list;
}

}  // namespace qv
