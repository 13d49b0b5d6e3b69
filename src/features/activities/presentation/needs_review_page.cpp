/*
 * Shows the activities flagged for review as one list of rows that can be opened, deleted or
 * confirmed together. build() watches the ledger, hands each list read to a worker scan and passes
 * the flagged activities to the async view, which calls buildContent() to fill the model. The
 * delegate draws the rows and the event filter handles the bin, both using the same geometry
 * helpers. Neither deleting nor confirming touches the model: they write through the repository,
 * and the rows change when the watched list makes build() run again.
 */
#include "features/activities/presentation/needs_review_page.h"

#include "core/widgets/elided_text.h"

#include "core/async/worker_job.h"
#include "core/domain/activity_type.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/activities/presentation/review_rows.h"
#include "features/activities/presentation/transactions_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/activity_labels.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

constexpr int kReviewColumnWidth = 880;
constexpr int kReviewRowHeight = 64;

QRect reviewColumn(const QRect& item) {
    // Takes the full column width when it fits and otherwise leaves a margin on both sides. An
    // item 1000 wide gives a column of 880 that starts 60 in from the item's left edge.
    const int width = std::min(kReviewColumnWidth, item.width() - 2 * spacing::lg);
    return QRect(item.left() + (item.width() - width) / 2, item.top(), width, item.height());
}

QRect reviewBinRect(const QRect& item) {
    const QRect column = reviewColumn(item);
    // Painting, tooltip and click handling all call this, so the drawn bin and its active area
    // stay the same. For a row 64 high starting at y 0 the centre is 31, which puts the 36 pixel
    // square at 13 to 48.
    return QRect(column.right() - spacing::xs - 36, column.center().y() - 18, 36, 36);
}

// A flagged activity: the type icon, title and subtitle, the bin button, and a rule below.
class NeedsReviewDelegate : public QStyledItemDelegate {
public:
    // The view becomes the parent, which matters because setItemDelegate() does not take
    // ownership. It is also kept for the theme and focus lookups in paint().
    explicit NeedsReviewDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The height is constant, which setUniformItemSizes(true) in buildContent() relies on. The
        // width is nominal: the geometry helpers work from the rectangle the view passes in.
        return QSize(1, kReviewRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ColorScheme& s = Theme::of(view_).colors;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect column = reviewColumn(option.rect);
        // Selection wins over hover: a row that is both gets the stronger tint of 0.08, not 0.04.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
            p->fillRect(column, withOpacity(s.onSurface, (option.state & QStyle::State_Selected) ? 0.08 : 0.04));
        // The current row gets a ring only while the list itself has the keyboard focus.
        if ((option.state & QStyle::State_HasFocus) && view_->hasFocus()) {
            p->setPen(QPen(s.focusRing, 2));
            // The inset of one pixel keeps the two pixel wide stroke inside the column, so it does
            // not spill into the neighbouring rows.
            p->drawRect(QRectF(column).adjusted(1, 1, -1, -1));
        }
        // Icon, title and subtitle are all placed from this centre line. With a row top of 0 it is
        // 31: the title takes 9 to 29, the subtitle 32 to 51.
        const int mid = column.center().y();
        const QRect icon(column.left() + spacing::lg, mid - 12, 24, 24);
        material_icons::icon(index.data(NeedsReviewModel::iconRole).toString(), s.onSurface).paint(p, icon);
        const QRect bin = reviewBinRect(option.rect);
        // Taking 7 off each side leaves a 22 pixel glyph in the middle of the 36 pixel click area.
        material_icons::icon(QStringLiteral("delete_outline"), s.onSurfaceVariant).paint(p, bin.adjusted(7, 7, -7, -7));
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the first
        // pixel after the icon.
        const int left = icon.right() + 1 + spacing::lg;
        // The text ends before the bin; in a very narrow window the width stops at 0 instead of
        // going negative.
        const int width = std::max(0, bin.left() - spacing::sm - left);
        QFont title = option.font;
        title.setPixelSize(16);
        QFont small = option.font;
        small.setPixelSize(13);
        p->setFont(title);
        p->setPen(s.onSurface);
        p->drawText(QRect(left, mid - 22, width, 21), Qt::AlignLeft | Qt::AlignBottom,
                    elideAtWordBoundary(index.data().toString(), QFontMetrics(title), width));
        p->setFont(small);
        p->setPen(s.onSurfaceVariant);
        p->drawText(QRect(left, mid + 1, width, 20), Qt::AlignLeft | Qt::AlignTop,
                    elideAtWordBoundary(index.data(NeedsReviewModel::subtitleRole).toString(),
                                                   QFontMetrics(small), width));
        // bottom() is the last pixel line of the item itself, so the rule belongs to this row and
        // is not painted over by the next one.
        p->fillRect(QRect(column.left(), option.rect.bottom(), column.width(), 1), s.outlineVariant);
        p->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex&) override {
        // The label appears just over the bin. Elsewhere on the row a label still showing is
        // hidden, and the event counts as handled in both cases, so the base class never looks up
        // a tooltip from the model.
        if (event->type() == QEvent::ToolTip && reviewBinRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), l10nOrEnglish(view).needsReviewDelete(), view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }

private:
    QAbstractItemView* view_;
};

// A click on a row's bin deletes it without opening the row; Delete does the same for the current row.
class NeedsReviewEvents : public QObject {
public:
    NeedsReviewEvents(QListView* list, std::function<void(int)> onDelete)
        : QObject(list), list_(list), onDelete_(std::move(onDelete)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_->viewport() &&
            (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
            // The cast is valid because the event type was checked just above. The position is in
            // viewport coordinates, the same system that indexAt() and visualRect() use.
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pos = mouse->position().toPoint();
            const QModelIndex index = list_->indexAt(pos);
            // Both press and release over the bin are swallowed, so the view sees no click there
            // and the row is not opened. The deletion itself waits for the release of the left
            // button; other buttons do nothing.
            if (index.isValid() && reviewBinRect(list_->visualRect(index)).contains(pos)) {
                if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
                    onDelete_(index.row());
                return true;
            }
        }
        // Key events arrive at the list and mouse events at its viewport, which is why the two
        // branches compare against different objects. Without a current row, Delete passes on to
        // the normal handling.
        if (watched == list_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && list_->currentIndex().isValid()) {
            onDelete_(list_->currentIndex().row());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListView* list_;
    std::function<void(int)> onDelete_;
};

}  // namespace

void NeedsReviewModel::setRows(std::vector<Row> rows) {
    // A full reset makes attached views drop their current index and selection, so the Delete key
    // has no target until a row is current again.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int NeedsReviewModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant NeedsReviewModel::data(const QModelIndex& index, int role) const {
    // An invalid index or one past the end yields an empty value instead of reading outside rows_.
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case subtitleRole:
        return row.subtitle;
    case iconRole:
        return row.icon;
    case idRole:
        return QString::fromStdString(row.activity.id);
    default:
        return {};
    }
}

// The read scanned, by identity. Outside the unnamed namespace: the page's job type, which has external
// linkage, is built on it.
struct SameRead {
    bool operator()(const ActivityRows& a, const ActivityRows& b) const { return a.sharesRowsWith(b); }
};

// The flagged activities of one list read.
struct NeedsReviewPage::Scan : WorkerJob<ActivityRows, std::shared_ptr<const std::vector<ActivityRecord>>, SameRead> {
    using WorkerJob::WorkerJob;
};

NeedsReviewPage::~NeedsReviewPage() = default;

NeedsReviewPage::NeedsReviewPage(std::function<void(const std::string&)> openActivity, QWidget* parent)
    : ReviewPage("NeedsReviewPage", {&AppLocalizations::needsReviewTitle, &AppLocalizations::needsReviewEmpty, "checklist"},
                 parent),
      openActivity_(std::move(openActivity)) {
    // The view calls this builder when it has flagged activities to show, and passes the widget it
    // showed before so that buildContent() can reuse it.
    auto* view = new AsyncValueView<std::vector<ActivityRecord>>(
        [this](const std::vector<ActivityRecord>& flagged, QWidget* previous) { return buildContent(flagged, previous); });
    // A scan that finds nothing shows the empty state, not a list with a count of 0.
    view->setIsEmpty([](const std::vector<ActivityRecord>& flagged) { return flagged.empty(); });
    setView(view, "needsReviewView");
}

// Runs again after a change in the watched data and when a scan finishes. Each pass ends by giving
// the view one value: flagged rows, an error or the loading state.
void NeedsReviewPage::build() {
    showTexts();
    using Flagged = std::vector<ActivityRecord>;
    auto* view = static_cast<AsyncValueView<Flagged>*>(view_);
    AsyncValue<ActivityRows> activities = AsyncValue<ActivityRows>::loading();
    try {
        // The watches sit inside the try so that a provider that throws ends in the view's error
        // state.
        watchNames();
        activities = keepShownWhileReloading(watch(activitiesProvider));
    } catch (...) {
        view->setValue(AsyncValue<Flagged>::error(std::current_exception()));
        return;
    }
    activities.when(
        [&](const ActivityRows& rows) {
            // The whole ledger is scanned on a worker for each list read; the rows shown last (or a
            // spinner) stay meanwhile.
            if (!scan_) scan_ = std::make_shared<Scan>(this, [this] { scheduleRebuild(); });
            // The job captures rows by value, because it can run after this call has returned and
            // must not depend on the local variable.
            scan_->ensure(rows, [rows] { return std::make_shared<const Flagged>(activitiesNeedingReview(rows)); });
            if (scan_->ready()) {
                try {
                    // value() rethrows a failure from the worker, so a failed scan ends in the
                    // catch below, which also drops the older result.
                    shown_ = scan_->value();
                } catch (...) {
                    shown_ = nullptr;
                    view->setValue(AsyncValue<Flagged>::error(std::current_exception()));
                    return;
                }
            }
            // While a scan is running shown_ still holds the previous result, so deleting a row
            // does not flash a spinner. Only without a previous result is the loading state shown.
            view->setValue(shown_ ? AsyncValue<Flagged>::shared(shown_) : AsyncValue<Flagged>::loading());
        },
        [&](const std::exception_ptr& error, const QString& text) {
            // Forgetting the old rows here means that the next scan after an error starts from the
            // loading state, not from rows that predate the failure.
            shown_ = nullptr;
            view->setValue(AsyncValue<Flagged>::error(error, text));
        },
        [&] {
            shown_ = nullptr;
            view->setValue(AsyncValue<Flagged>::loading());
        });
}

QWidget* NeedsReviewPage::buildContent(const std::vector<ActivityRecord>& flagged, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // The widgets are built once and then refilled as long as the view still shows them. If the
    // view has deleted the content, the QPointer is null and a new set is built. count_,
    // confirmAll_, list_ and model_ live inside content_, so they are valid just as long as it is
    // and must be replaced with it.
    if (!content_ || previous != content_) {
        content_ = new QWidget;
        content_->setObjectName("needsReviewContent");
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, spacing::sm, 0, 0);
        column->setSpacing(spacing::sm);
        auto* header = new QWidget(content_);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(spacing::lg, 0, spacing::sm, 0);
        count_ = new QLabel(header);
        count_->setObjectName("needsReviewCount");
        setTextStyle(count_, TextStyle::titleMedium);
        headerRow->addWidget(count_, 1);
        confirmAll_ = createButton(l10n.needsReviewConfirmAll(), ButtonVariant::tonal, QStringLiteral("done_all"), header);
        confirmAll_->setObjectName("needsReviewConfirmAll");
        connect(confirmAll_, &QPushButton::clicked, this, [this] { markAllReviewed(); });
        headerRow->addWidget(confirmAll_);
        column->addLayout(centeredRow(header, kReviewColumnWidth));
        list_ = new QListView(content_);
        list_->setObjectName("needsReviewList");
        model_ = new NeedsReviewModel(list_);
        list_->setModel(model_);
        list_->setItemDelegate(new NeedsReviewDelegate(list_));
        list_->setUniformItemSizes(true);
        list_->setMouseTracking(true);
        list_->setFrameShape(QFrame::NoFrame);
        list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        // The row number is checked against the model's present rows before the id is looked up,
        // so a number outside them is ignored.
        auto* events = new NeedsReviewEvents(list_, [this](int row) {
            if (row >= 0 && row < int(model_->rows().size()))
                deleteActivity(model_->rows()[std::size_t(row)].activity.id);
        });
        // One filter serves two objects: the viewport for the mouse, the list for the Delete key.
        // Leaving out either installation disables that half.
        list_->viewport()->installEventFilter(events);
        list_->installEventFilter(events);
        auto open = [this](const QModelIndex& index) {
            // With the default empty callback a click or Enter on a row does nothing.
            if (openActivity_ && index.isValid()) openActivity_(index.data(NeedsReviewModel::idRole).toString().toStdString());
        };
        connect(list_, &QListView::clicked, this, open);
        // Enter on the current row arrives as activated, so keyboard and mouse share the same
        // opener.
        connect(list_, &QListView::activated, this, open);
        column->addWidget(list_, 1);
    }
    const ReviewNames names = currentNames();
    std::vector<NeedsReviewModel::Row> rows;
    rows.reserve(flagged.size());
    // Refilled together with the rows, so that "mark all" covers exactly the activities on
    // display.
    flaggedIds_.clear();
    for (const ActivityRecord& a : flagged) {
        flaggedIds_.push_back(a.id);
        rows.push_back({a, needsReviewTitle(l10n, a, names), needsReviewSubtitle(this, a, names),
                        activityTypeIcon(activityTypeFromStorage(a.type))});
    }
    count_->setText(QString::number(flagged.size()));
    // Set again on each pass because reused widgets would otherwise keep the text of an earlier
    // language.
    confirmAll_->setText(l10n.needsReviewConfirmAll());
    model_->setRows(std::move(rows));
    return content_;
}

void NeedsReviewPage::deleteActivity(const std::string& id) {
    // No confirmation: the row goes when the watched list follows.
    runReviewAction(this, container().read(activityRepositoryProvider)->remove(id));
}

// Works on the ids collected by the last buildContent(), so an activity flagged since then is left
// for the next pass.
void NeedsReviewPage::markAllReviewed() {
    runReviewAction(this, container().read(activityRepositoryProvider)->markReviewed(flaggedIds_),
                    l10nOrEnglish(this).needsReviewConfirmed());
}

}  // namespace qv
