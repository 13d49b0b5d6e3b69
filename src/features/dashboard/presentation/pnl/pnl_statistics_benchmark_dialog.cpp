/*
 * Lets the user pick one asset as the benchmark for the statistics, or none. build() turns the
 * watched assets and quote stats into candidates and hands them to the list model, whose rows the
 * delegate paints as radio buttons. Clicks and keyboard moves both end in choose(), which keeps
 * the content's selected id and the model's copy equal. Adding an asset opens a form, then syncs
 * its quotes, and on success selects it and asks for a rebuild. showPnlBenchmarkDialog() wraps all
 * this in a dialog and returns the result as a future.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_benchmark_dialog.h"

#include "core/widgets/elided_text.h"

#include "features/dashboard/presentation/pnl/pnl_statistics_editor_dialogs.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_dialog_parts.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "features/quotes/data/quote_sync_service.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/asset_form_dialog.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVariantAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qv {

namespace {

// The delegate's size hint and the scroll target in build() both use this height. The scroll lands
// on a row's top edge because the two agree.
constexpr int kBenchmarkRowHeight = 72;

}  // namespace

// ---- benchmark list ----

PnlBenchmarkListModel::PnlBenchmarkListModel(QObject* parent) : QAbstractListModel(parent) {}

// Replaces everything in one model reset, which also makes attached views drop their current index
// and scroll state. selectedId_ survives, so the check mark returns if the id is still listed.
void PnlBenchmarkListModel::setRows(QString noneTitle, QString emptyText, std::vector<Row> candidates) {
    beginResetModel();
    noneTitle_ = std::move(noneTitle);
    emptyText_ = std::move(emptyText);
    candidates_ = std::move(candidates);
    endResetModel();
}

void PnlBenchmarkListModel::setSelectedId(const QString& id) {
    if (id == selectedId_) return;
    selectedId_ = id;
    // The whole range is reported because two rows can change at once: the one losing the mark and
    // the one gaining it. Naming the role tells views that the texts are unchanged.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

// One row for "none" plus the candidates, or plus a single info row when there are none: 0
// candidates give 2 rows, 3 give 4. A valid parent has no children, since the list is flat.
int PnlBenchmarkListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return 1 + (candidates_.empty() ? 1 : static_cast<int>(candidates_.size()));
}

// The added 1 skips the "none" row, so the candidate at vector index 2 is list row 3. build()
// reads an empty result as "the selected asset is not on offer".
std::optional<int> PnlBenchmarkListModel::candidateRowOf(const QString& id) const {
    for (std::size_t i = 0; i < candidates_.size(); ++i)
        if (candidates_[i].id == id) return static_cast<int>(i) + 1;
    return std::nullopt;
}

QVariant PnlBenchmarkListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const bool info = candidates_.empty() && row == 1;
    // Stays null for the "none" row and the info row. The display role may dereference it without
    // a check because both of those rows have returned by then.
    const Row* candidate = row >= 1 && !info ? &candidates_[static_cast<std::size_t>(row - 1)] : nullptr;
    const QString id = candidate ? candidate->id : QString();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row == 0) return noneTitle_;
        if (info) return emptyText_;
        return candidate->title;
    case SubtitleRole: return candidate ? candidate->subtitle : QString();
    case IdRole: return id;
    // The delegate picks its layout by this number: 0 and 1 get a radio button and one-line texts,
    // 2 gets plain wrapped text.
    case KindRole: return row == 0 ? 0 : info ? 2 : 1;
    case Qt::CheckStateRole:
        // The info row has an empty id, just like the "none" row. Without this exit it would
        // compare equal to an empty selection and count as checked too.
        if (info) return {};
        return id == selectedId_ ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleDescriptionRole: return candidate ? candidate->subtitle : QString();
    default: return {};
    }
}

Qt::ItemFlags PnlBenchmarkListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The info row is not selectable, and choose() tests that very flag to ignore clicks and key
    // moves landing on it.
    if (candidates_.empty() && index.row() == 1) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

namespace {

// A radio, the title on one line and the subtitle below it, each cut with an ellipsis.
class PnlBenchmarkRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kBenchmarkRowHeight};
    }

    // Draws the row entirely by itself without calling the base class, so no selection highlight
    // appears. The filled radio button is what shows the choice.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QWidget*>(option.widget);
        const auto& theme = Theme::of(view);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const int kind = index.data(PnlBenchmarkListModel::KindRole).toInt();
        if (option.state & QStyle::State_MouseOver && kind != 2) {
            QColor hover = theme.colors.onSurface;
            hover.setAlphaF(0.06);
            p->fillRect(r, hover);
        }
        if (option.state & QStyle::State_HasFocus && kind != 2) {
            p->setPen(QPen(theme.colors.focusRing, 2));
            p->setBrush(Qt::NoBrush);
            // The 2 pixel inset keeps the 2 pixel wide outline, which spreads 1 pixel to either
            // side of its path, inside the row. Otherwise its outer edge would be cut or spill
            // into the neighbours.
            p->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 8, 8);
        }
        int textLeft = r.left() + 16;
        if (kind != 2) {
            const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            const QPointF centre(r.left() + 26, r.center().y() + 0.5);
            p->setPen(QPen(on ? theme.colors.primary : theme.colors.onSurfaceVariant, 2));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(centre, 9, 9);
            if (on) {
                p->setPen(Qt::NoPen);
                p->setBrush(theme.colors.primary);
                p->drawEllipse(centre, 5, 5);
            }
            // The radio circle is centred 26 pixels in with radius 9, so it ends near 36 and
            // leaves about 14 pixels before the text. The info row has no circle and keeps the 16
            // pixel margin.
            textLeft = r.left() + 50;
        }
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(PnlBenchmarkListModel::SubtitleRole).toString();
        const int width = r.right() - 16 - textLeft;
        QFont titleFont = option.font;
        titleFont.setPixelSize(kind == 2 ? 13 : 15);
        const QFontMetrics tm(titleFont);
        QFont subFont = option.font;
        subFont.setPixelSize(12);
        const QFontMetrics sm(subFont);
        // Title and subtitle are centred as one block. With a title 18 high and a subtitle 14 high
        // the block is 34, so in a 72 pixel row the title starts 19 below the top. Without a
        // subtitle the title is centred alone.
        const int block = tm.height() + (subtitle.isEmpty() ? 0 : 2 + sm.height());
        int y = r.top() + (r.height() - block) / 2;
        p->setFont(titleFont);
        p->setPen(kind == 2 ? theme.colors.onSurfaceVariant : theme.colors.onSurface);
        // The info text is a sentence, so it wraps within the row, less 8 pixels above and below,
        // instead of being cut with an ellipsis.
        if (kind == 2) {
            p->drawText(QRect(textLeft, r.top() + 8, width, r.height() - 16), Qt::AlignVCenter | Qt::TextWordWrap,
                        title);
        } else {
            p->drawText(QRect(textLeft, y, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        elideAtWordBoundary(title, tm, width));
        }
        if (!subtitle.isEmpty()) {
            y += tm.height() + 2;
            p->setFont(subFont);
            p->setPen(theme.colors.onSurfaceVariant);
            p->drawText(QRect(textLeft, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        elideAtWordBoundary(subtitle, sm, width));
        }
        p->restore();
    }
};

}  // namespace

// ---- benchmark dialog ----

PnlBenchmarkDialogContent::PnlBenchmarkDialogContent(std::optional<std::string> currentAssetId,
                                                     std::string baseCurrency, int listHeight, QWidget* parent)
    : ConsumerWidget(parent), selectedId_(QString::fromStdString(currentAssetId.value_or(""))),
      baseCurrency_(std::move(baseCurrency)), scrollToSelected_(currentAssetId.has_value()) {
    // By now a missing asset id has become the empty string, which stands for "none" throughout
    // the dialog. The first scroll to the selection is requested just when an id was passed in.
    setObjectName("PnlBenchmarkDialogContent");
    const auto& l = l10nOrEnglish(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::sm);
    column->addWidget(AppDialog::titleLabel(l.dashboardPnlStatisticsBenchmark(), this));
    column->addWidget(pnlDialogText(l.dashboardPnlStatisticsBenchmarkHint(), TextStyle::bodySmall,
                                    TextColor::onSurfaceVariant, this));

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(spacing::sm);
    add_ = createButton(l.dashboardPnlStatisticsBenchmarkAdd(), ButtonVariant::text, QStringLiteral("add"), this);
    add_->setObjectName("pnl_statistics_benchmark_add");
    connect(add_, &QPushButton::clicked, this, [this] { addAsset(); });
    addRow->addWidget(add_);
    progress_ = new LinearProgress(this);
    progress_->setObjectName("pnl_statistics_benchmark_progress");
    progress_->setFixedHeight(2);
    progress_->hide();
    addRow->addWidget(progress_, 1);
    addRow->addStretch(0);
    column->addLayout(addRow);

    status_ = pnlDialogText(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
    status_->setObjectName("pnl_statistics_benchmark_status");
    // Caps the message at about two text lines, so a long translation cannot push the list and
    // buttons down without limit.
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    status_->hide();
    column->addWidget(status_);
    unavailable_ = pnlDialogText(l.dashboardPnlStatisticsBenchmarkUnavailable(), TextStyle::bodySmall,
                                 TextColor::error, this);
    unavailable_->setObjectName("pnl_statistics_benchmark_unavailable");
    unavailable_->hide();
    column->addWidget(unavailable_);

    auto* card = pnlRoundedCard("pnl_statistics_benchmark_card");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 4, 0, 4);
    model_ = new PnlBenchmarkListModel(this);
    list_ = new QListView(card);
    list_->setObjectName("pnl_statistics_benchmark_list");
    list_->setModel(model_);
    list_->setItemDelegate(new PnlBenchmarkRowDelegate(list_));
    // Lets the view measure one row and reuse the size for the rest. That holds because the
    // delegate's height is constant.
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes scroll bar values pixels instead of row numbers. The saved position and the animated
    // target in build() both rely on that unit.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAccessibleName(l.dashboardPnlStatisticsBenchmark());
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    cardLayout->addWidget(list_);
    card->setFixedHeight(listHeight);
    column->addWidget(card, 1);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index); });
    // Arrow keys move the current row without a click, while a click on the row that is already
    // current does not change it, so both signals are needed. A click that fires both runs
    // choose() twice with the same row, which changes nothing the second time.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { choose(index); });

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_ = createButton(l.commonCancel(), ButtonVariant::text, {}, this);
    cancel_->setObjectName("pnl_statistics_benchmark_cancel");
    save_ = createButton(l.commonSave(), ButtonVariant::filled, {}, this);
    save_->setObjectName("pnl_statistics_benchmark_save");
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    column->addLayout(actions);
}

PnlBenchmarkDialogContent::~PnlBenchmarkDialogContent() = default;

// With the empty id, assetId stays unset and the first option flag is false. Choosing "none" is
// therefore a real selection, distinct from cancelling.
PnlBenchmarkSelection PnlBenchmarkDialogContent::selection() const {
    PnlBenchmarkSelection s;
    if (!selectedId_.isEmpty()) s.assetId = selectedId_.toStdString();
    s.options = PnlLineOptions{!selectedId_.isEmpty(), true, false};
    return s;
}

void PnlBenchmarkDialogContent::choose(const QModelIndex& index) {
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsSelectable)) return;
    selectedId_ = index.data(PnlBenchmarkListModel::IdRole).toString();
    model_->setSelectedId(selectedId_);
    // A row that can be chosen is either "none" or a listed candidate, so the warning about a
    // missing asset no longer applies.
    unavailable_->setVisible(false);
}

// Rebuilds all rows from the watched providers while keeping the selected id, even if no row
// carries it at the moment.
void PnlBenchmarkDialogContent::build() {
    const auto& l = l10nOrEnglish(this);
    const auto assets = watch(assetsProvider);
    // Counted by one query on the database thread, never by walking the quote rows here.
    const auto stats = watch(benchmarkQuoteStatsProvider);
    candidates_.clear();
    // Both sources are needed: until each has data the candidates stay empty and the model shows
    // its info row.
    if (assets.isData() && stats.isData() && assets.valueOrNull() && stats.valueOrNull())
        candidates_ = pnlBenchmarkCandidates(*assets.valueOrNull(), *stats.valueOrNull());
    std::vector<PnlBenchmarkListModel::Row> rows;
    rows.reserve(candidates_.size());
    for (const auto& c : candidates_) {
        const QString subtitle = l.dashboardPnlStatisticsQuoteCount(c.quoteCount) + QStringLiteral(" · ") +
                                 l.dashboardPnlStatisticsLastQuote(formatDaySkeleton(this, c.lastQuoteDay.epochDay(), "yMMMd"));
        rows.push_back({QString::fromStdString(c.asset.id), QString::fromStdString(c.asset.name), subtitle});
    }
    // Read before the model reset and written back after it, so that a rebuild caused by changed
    // data does not have to throw the user back to the top.
    const int scroll = list_->verticalScrollBar()->value();
    model_->setRows(l.dashboardPnlStatisticsBenchmarkNone(), l.dashboardPnlStatisticsNoAssets(), std::move(rows));
    model_->setSelectedId(selectedId_);
    list_->verticalScrollBar()->setValue(scroll);
    const auto selectedRow = model_->candidateRowOf(selectedId_);
    unavailable_->setVisible(!selectedId_.isEmpty() && !selectedRow);
    // Scrolls once per request. If the selected asset is not listed yet the flag stays set, and a
    // later build that does list it performs the scroll. Once cleared, further rebuilds leave the
    // user's position alone.
    if (scrollToSelected_ && selectedRow) {
        scrollToSelected_ = false;
        const int candidate = *selectedRow - 1;
        // The target is read on every step: the list may get its final height only after this build.
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        const int from = list_->verticalScrollBar()->value();
        connect(animation, &QVariantAnimation::valueChanged, this, [this, candidate, from](const QVariant& v) {
            auto* bar = list_->verticalScrollBar();
            // Adding 1 turns the candidate index back into a list row: candidate 3 is row 4, so
            // its top is at 4 * 72 = 288. Starting from 0, the halfway step is 144. The clamp
            // stops at the end of a short list.
            const int target = std::clamp((candidate + 1) * kBenchmarkRowHeight, 0, bar->maximum());
            bar->setValue(from + static_cast<int>(std::lround((target - from) * v.toDouble())));
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void PnlBenchmarkDialogContent::setStatus(const QString& text, bool isError) {
    status_->setText(text);
    setTextColor(status_, isError ? TextColor::error : TextColor::onSurfaceVariant);
    status_->setProperty("isError", isError);
    status_->setVisible(!text.isEmpty());
}

// The flag, the disabled button and the progress bar change together. addAsset() tests the flag,
// so a second asset cannot be started from here during a sync.
void PnlBenchmarkDialogContent::setSyncing(bool on) {
    syncing_ = on;
    add_->setEnabled(!on);
    progress_->setVisible(on);
}

void PnlBenchmarkDialogContent::addAsset() {
    if (syncing_) return;
    QPointer<PnlBenchmarkDialogContent> self(this);
    auto future = showAssetFormDialog(this, baseCurrency_);
    auto* watcher = new QFutureWatcher<std::optional<AssetRecord>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher] {
        watcher->deleteLater();
        if (!self) return;
        std::optional<AssetRecord> asset;
        // result() rethrows what the form's future failed with. In that case, or when the form
        // gives no asset, the dialog simply stays as it was.
        try {
            asset = watcher->result();
        } catch (...) {
            return;
        }
        if (asset) self->syncNewAsset(*asset);
    });
    // Set after the signal is connected, so a future that has already finished is still reported.
    watcher->setFuture(future);
}

void PnlBenchmarkDialogContent::syncNewAsset(const AssetRecord& asset) {
    const auto& l = l10nOrEnglish(this);
    setSyncing(true);
    setStatus(l.dashboardPnlStatisticsQuotesSyncing(), false);
    QFuture<SyncSummary> future;
    // The sync can fail while being started as well as later through its future. Both paths show
    // the same message and end the syncing state.
    try {
        future = read(pnlBenchmarkAssetSyncProvider)(asset.id);
    } catch (...) {
        setStatus(l.dashboardPnlStatisticsQuotesSyncFailed(), true);
        setSyncing(false);
        return;
    }
    auto* watcher = new QFutureWatcher<SyncSummary>(this);
    // The id is copied because the asset parameter is a reference that may be gone when the sync
    // finishes.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id = asset.id] {
        watcher->deleteLater();
        const auto& l = l10nOrEnglish(this);
        try {
            const SyncSummary summary = watcher->result();
            // One asset was requested, so the first result decides. An empty result list counts as
            // a failure.
            const AssetSyncResult* first = summary.results.empty() ? nullptr : &summary.results.front();
            if (first && !first->error && !first->skipReason) {
                selectedId_ = QString::fromStdString(id);
                model_->setSelectedId(selectedId_);
                // The new row may not be in the list yet, so the scroll is left to the next build
                // that contains it.
                scrollToSelected_ = true;
                setStatus(l.dashboardPnlStatisticsQuotesSynced(), false);
                // Results computed before the sync do not include the new quotes, so both
                // providers are told to drop them. Skipped and failed syncs leave them alone.
                container().invalidate(kernelResultProvider);
                container().invalidate(pnlStatisticsDataProvider);
                scheduleRebuild();
            } else if (first && first->skipReason) {
                setStatus(l.dashboardPnlStatisticsQuotesSyncSkipped(), false);
            } else {
                setStatus(l.dashboardPnlStatisticsQuotesSyncFailed(), true);
            }
        } catch (...) {
            setStatus(l.dashboardPnlStatisticsQuotesSyncFailed(), true);
        }
        // Reached after success, skip and failure alike, since the handler above swallows
        // exceptions. The add button therefore becomes usable again.
        setSyncing(false);
    });
    watcher->setFuture(future);
}

QFuture<std::optional<PnlBenchmarkSelection>> showPnlBenchmarkDialog(QWidget* context,
                                                                     const std::optional<std::string>& currentAssetId,
                                                                     const std::string& baseCurrency) {
    // A window 800 high gives 580, clamped to 460, less 120 leaves 340. At 400 the clamp raises
    // 180 to 220, leaving 100, which the next line lifts to the minimum of 160.
    const int listHeight = std::clamp(pnlDialogWindowSize(context).height() - 220, 220, 460) - 120;
    auto* content = new PnlBenchmarkDialogContent(currentAssetId, baseCurrency, std::max(listHeight, 160), context);
    content->setFixedWidth(pnlDialogWidth(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = pnlDialogWidth(context)});
    dialog->setObjectName("PnlBenchmarkDialog");
    dialog->setAcceptButton(content->saveButton());
    QPointer<AppDialog> guard(dialog);
    QObject::connect(content->cancelButton(), &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // The content is captured as a plain pointer because its own button sends the signal, so it
    // exists when this runs. The dialog is checked through the guard. Cancel closes without a
    // value, Save with the selection.
    QObject::connect(content->saveButton(), &QPushButton::clicked, dialog, [guard, content] {
        if (guard) guard->done(QVariant::fromValue(content->selection()));
    });
    return pnlTypedResult<PnlBenchmarkSelection>(dialog);
}

}  // namespace qv
