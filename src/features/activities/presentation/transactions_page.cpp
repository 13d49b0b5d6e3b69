/*
 * Shows the ledger's activities as cards grouped by day, with filters, a row menu, deletion and
 * loading in steps. build() watches the providers and feeds the view-model; the async view then
 * calls buildContent(), which makes the widgets once and refreshes filters and list. Filter
 * changes go to the view-model and back through refreshList(). The list items carry an index into
 * rows_, and each row an index into the loaded activities, so rows_ must be filled before the list
 * is told of new items. Painting, tooltips and clicks share one geometry function, and forms and
 * other pages are reached through the navigation_ callbacks.
 */
#include "features/activities/presentation/transactions_page.h"

#include "core/widgets/elided_text.h"

#include "core/async/continue_on.h"
#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "features/activities/data/activity_view_provider.h"
#include "features/activities/presentation/review_rows.h"
#include "features/activities/presentation/transactions_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/widgets/projection_issues_banner.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace qv {
namespace {

constexpr int kTxnColumnWidth = 880;
constexpr int kTxnHeaderHeight = 40;
// Includes the gap below the card: 72 less kTxnCardGap leaves a card 64 high.
constexpr int kTxnRowHeight = 72;
constexpr int kTxnCardGap = 8;
constexpr int kTxnFabRoom = 88;
// One feature key decides both whether the exchange button shows and whether the extra activity
// types are offered; see build().
const char* const kTxnExtraTypesFeature = "experimental.activityExtraTypes";

// Stored as the data of the menu's actions. openRowMenu() treats whatever is not edit as remove,
// so a new action needs a branch of its own there.
enum class TxnRowAction { edit = 1, remove = 2 };

// Where the parts of an activity row sit, for painting and for hit tests alike.
struct TxnRowGeometry {
    QRect card;
    QRect avatar;
    QRect menu;
    QRect issue;  // empty without an issue
    // Exactly as wide as the amount's text, so it has to be measured with the font that paints it.
    QRect amount;
    QRect text;
};

// Centres the column in the item and caps its width. An item 1200 wide gives a column of 880 that
// starts 160 in, as long as the side margins take no more than that; a narrow item keeps
// spacing::lg on each side.
QRect txnColumn(const QRect& item) {
    const int width = std::min(kTxnColumnWidth, item.width() - 2 * spacing::lg);
    return QRect(item.left() + (item.width() - width) / 2, item.top(), width, item.height());
}

// Works inwards from the right edge: menu, then the issue marker if there is one, then the amount.
// The text gets what is left between avatar and amount, so a long amount shortens the title and
// never the other way round.
TxnRowGeometry txnRowGeometry(const QRect& item, bool hasIssue, int amountWidth) {
    TxnRowGeometry g;
    const QRect column = txnColumn(item);
    g.card = column.adjusted(0, 0, 0, -kTxnCardGap);
    // With the item's top at 0 the card covers 0 to 63, mid is 31 and the avatar covers 11 to 50.
    const int mid = g.card.center().y();
    g.avatar = QRect(g.card.left() + spacing::lg, mid - 20, 40, 40);
    g.menu = QRect(g.card.right() - spacing::sm - 36, mid - 18, 36, 36);
    // Moves left past each part that is placed, so a row without an issue gives the marker's room
    // to the amount and text.
    int right = g.menu.left() - spacing::xs;
    if (hasIssue) {
        g.issue = QRect(right - 18, mid - 9, 18, 18);
        right = g.issue.left() - spacing::sm;
    }
    g.amount = QRect(right - amountWidth, g.card.top(), amountWidth, g.card.height());
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1.
    const int textLeft = g.avatar.right() + 1 + spacing::lg;
    // Clamped at 0, because a wide amount in a narrow window would otherwise give a negative
    // width.
    g.text = QRect(textLeft, g.card.top(), std::max(0, g.amount.left() - spacing::lg - textLeft), g.card.height());
    return g;
}

QFont txnFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// Shared by geometry(), which measures the amount, and paint(), which draws it. A size or weight
// changed in just one of them would cut the amount off or misplace the text.
QFont txnAmountFont(const QFont& base) {
    QFont f = txnFont(base, 14, QFont::DemiBold);
    return f;
}

// Paints the day headers and the activity cards of the transactions list.
class TxnRowDelegate : public QStyledItemDelegate {
public:
    // The view is the parent and so owns the delegate. The page is only borrowed, which holds
    // because the page deletes its widgets before its own data goes.
    TxnRowDelegate(TransactionsPage* page, QAbstractItemView* view)
        : QStyledItemDelegate(view), page_(page), view_(view) {}

    // The width is a token, as painting takes its width from the rectangle it is given. The height
    // must tell headers from cards, since txnRowGeometry() derives the card from it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return QSize(1, index.data(DayListModel::isHeaderRole).toBool() ? kTxnHeaderHeight : kTxnRowHeight);
    }

    // The single source of positions for painting, tooltips and the menu hit test. An index
    // without row data gets no marker and an amount 0 wide; callers rule out day headers
    // beforehand.
    TxnRowGeometry geometry(const QRect& rect, const QModelIndex& index) const {
        const TransactionRowData* row = page_->rowData(index.data(DayListModel::itemIndexRole).toInt());
        const QFontMetrics amountMetrics(txnAmountFont(view_->font()));
        const int amountWidth = row ? amountMetrics.horizontalAdvance(row->amount) : 0;
        return txnRowGeometry(rect, row && !row->issue.isEmpty(), amountWidth);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ColorScheme& s = Theme::of(view_).colors;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (index.data(DayListModel::isHeaderRole).toBool()) {
            const QRect column = txnColumn(option.rect);
            p->setFont(txnFont(option.font, 14, QFont::Medium));
            p->setPen(s.onSurfaceVariant);
            p->drawText(column.adjusted(spacing::xs, spacing::sm, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        index.data().toString());
            // Each early return needs its own restore() to match the save() above, or the
            // painter's state would leak into the next row.
            p->restore();
            return;
        }
        const TransactionRowData* row = page_->rowData(index.data(DayListModel::itemIndexRole).toInt());
        // The list can ask for an item that rows_ does not hold; such a row stays blank.
        if (!row) {
            p->restore();
            return;
        }
        const TxnRowGeometry g = geometry(option.rect, index);
        QPainterPath card;
        card.addRoundedRect(QRectF(g.card), 12, 12);
        p->fillPath(card, s.surface);
        // Selected wins over hovered: a row that is both gets the 0.08 tint once, not the two
        // added up.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
            p->fillPath(card, withOpacity(s.onSurface, (option.state & QStyle::State_Selected) ? 0.08 : 0.04));
        // The ring needs the view itself to have the keyboard focus. It is inset by 1 so that the
        // pen, 2 wide, stays inside the card, and its radius drops from 12 to 11 to run parallel
        // to the edge.
        if ((option.state & QStyle::State_HasFocus) && view_->hasFocus()) {
            p->setPen(QPen(s.focusRing, 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), 11, 11);
        }

        const QColor typeColor = activityTypeColor(s, row->type);
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(typeColor, 0.12));
        p->drawEllipse(g.avatar);
        // The inset of 10 on each side leaves an icon of 20 in the avatar of 40.
        material_icons::icon(activityTypeIcon(row->type), typeColor)
            .paint(p, g.avatar.adjusted(10, 10, -10, -10));

        const QFont titleFont = txnFont(option.font, 16);
        const QFont subtitleFont = txnFont(option.font, 13);
        const int mid = g.card.center().y();
        p->setFont(titleFont);
        p->setPen(s.onSurface);
        // The title sits on the bottom of its box, which ends at mid - 2, and the subtitle hangs
        // from mid + 1, so the pair stays together around the card's middle whatever the font's
        // real height.
        p->drawText(QRect(g.text.left(), mid - 23, g.text.width(), 22), Qt::AlignLeft | Qt::AlignBottom,
                    elideAtWordBoundary(row->title, QFontMetrics(titleFont), g.text.width()));
        p->setFont(subtitleFont);
        p->setPen(s.onSurfaceVariant);
        p->drawText(QRect(g.text.left(), mid + 1, g.text.width(), 20), Qt::AlignLeft | Qt::AlignTop,
                    elideAtWordBoundary(row->subtitle, QFontMetrics(subtitleFont), g.text.width()));

        p->setFont(txnAmountFont(option.font));
        // A row without an amount is drawn muted, whatever its negative flag says.
        p->setPen(!row->hasAmount ? s.onSurfaceVariant : row->negative ? s.errorText : s.primary);
        p->drawText(g.amount, Qt::AlignRight | Qt::AlignVCenter, row->amount);
        if (!g.issue.isEmpty()) material_icons::icon(QStringLiteral("warning_amber"), s.error).paint(p, g.issue);
        material_icons::icon(QStringLiteral("more_vert"), s.onSurfaceVariant).paint(p, g.menu.adjusted(7, 7, -7, -7));
        p->restore();
    }

    // Answers for the marker and the menu button only. Over the rest of a card or over a header it
    // hides the tooltip, so that the last text does not linger, and it returns true so that the
    // base class adds none.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && !index.data(DayListModel::isHeaderRole).toBool()) {
            const TxnRowGeometry g = geometry(option.rect, index);
            const TransactionRowData* row = page_->rowData(index.data(DayListModel::itemIndexRole).toInt());
            // Without an issue the rectangle is empty and contains no point, so the test needs no
            // separate check.
            if (row && g.issue.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), row->issue, view);
                return true;
            }
            if (g.menu.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), l10nOrEnglish(view).commonEdit(), view);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }

private:
    TransactionsPage* page_;
    QAbstractItemView* view_;
};

// The list with room below its last row, so that the floating button never covers it; the page frame
// widens that room by the floating navigation bar where one floats over the list.
class TxnList : public LazyDayList {
public:
    explicit TxnList(QWidget* parent) : LazyDayList(parent) { setBottomRoom(kTxnFabRoom); }
};

// Opens the row menu on a click on its button, and on the menu or Delete key for the current row; the
// click then does not reach the list, so it does not open the row as well.
class TxnListEvents : public QObject {
public:
    // Parented to the list, so the filter lives as long as the widget it watches.
    TxnListEvents(TransactionsPage* page, LazyDayList* list, TxnRowDelegate* delegate)
        : QObject(list), page_(page), list_(list), delegate_(delegate) {}

    std::function<void(int item, const QPoint& globalPos)> onMenu;
    std::function<void(int item)> onDelete;

protected:
    // Watches two objects, because an item view receives the mouse on its viewport and the keys on
    // itself. Both paths skip day headers and turn the list row into an item index before calling
    // back.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_->viewport() &&
            (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pos = mouse->position().toPoint();
            const QModelIndex index = list_->indexAt(pos);
            if (index.isValid() && !index.data(DayListModel::isHeaderRole).toBool() &&
                delegate_->geometry(list_->visualRect(index), index).menu.contains(pos)) {
                // The press is swallowed as well as the release, since a press that reached the
                // list would select the row. The menu opens on the release of the left button;
                // other buttons over the menu area do nothing.
                if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && onMenu)
                    onMenu(index.data(DayListModel::itemIndexRole).toInt(), list_->viewport()->mapToGlobal(pos));
                return true;
            }
        }
        if (watched == list_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QModelIndex current = list_->currentIndex();
            if (current.isValid() && !current.data(DayListModel::isHeaderRole).toBool()) {
                const int item = current.data(DayListModel::itemIndexRole).toInt();
                if (key->key() == Qt::Key_Delete && onDelete) {
                    onDelete(item);
                    return true;
                }
                if ((key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) &&
                    onMenu) {
                    // There is no pointer position for a key, so the menu opens at the lower left
                    // corner of the row's own button.
                    const QRect menu = delegate_->geometry(list_->visualRect(current), current).menu;
                    onMenu(item, list_->viewport()->mapToGlobal(menu.bottomLeft()));
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TransactionsPage* page_;
    LazyDayList* list_;
    TxnRowDelegate* delegate_;
};

}  // namespace

TransactionsPage::TransactionsPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), navigation_(std::move(navigation)), model_(std::make_unique<TransactionsViewModel>()) {
    setObjectName("TransactionsPage");
    // Texts set in the constructor are provisional: build() writes the title, the tooltips and the
    // add button's label again with the page's own localization.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);

    auto* view = new AsyncValueView<ActivityViewDataPtr>([this](const ActivityViewDataPtr& data, QWidget* previous) {
        // Hands the view-model new data only when it differs from what it holds. The builder can
        // also run for unchanged data, and then just the content is refreshed.
        if (!model_->data() || model_->data() != data) model_->setData(data);
        return buildContent(previous);
    });
    view->setObjectName("transactionsView");
    view->setOnRetry([this] {
        // The inputs too: a failed read of the ledger stays failed until it is read again.
        container().invalidate(activitiesProvider);
        container().invalidate(allAccountsProvider);
        container().invalidate(assetsProvider);
        container().invalidate(activityViewProvider);
    });
    view_ = view;

    searchToggle_ = createIconButton(QStringLiteral("search"), l10n.commonSearch());
    searchToggle_->setObjectName("transactionsSearchToggle");
    connect(searchToggle_, &QToolButton::clicked, this, [this] {
        // Hiding the panel keeps every filter.
        showFilters_ = !showFilters_;
        searchToggle_->setIcon(
            material_icons::icon(showFilters_ ? QStringLiteral("close") : QStringLiteral("search"), searchToggle_));
        // The panel and the search field do not exist until data has first arrived. A toggle
        // before that is kept in showFilters_, which buildContent() applies.
        if (filters_) filters_->setVisible(showFilters_);
        if (showFilters_ && search_) search_->setFocus();
    });
    exchange_ = createIconButton(QStringLiteral("currency_exchange"), l10n.fxWizardTitle());
    exchange_->setObjectName("transactionsExchange");
    // Hidden until build() knows that the feature may be seen.
    exchange_->hide();
    connect(exchange_, &QToolButton::clicked, this, [this] {
        if (!navigation_.openExchange) return;
        std::vector<AccountRecord> accounts;
        // A failed or unfinished read leaves the list empty, and the callback is still called with
        // it. The handling of no accounts is left to the callback.
        try {
            if (const auto* rows = container().read(accountsProvider).valueOrNull()) accounts = *rows;
        } catch (...) {
        }
        QPointer<TransactionsPage> self(this);
        whenFinished(navigation_.openExchange(this, accounts), this, [self](const QFuture<bool>& saved) {
            // The order counts: result() may be asked for only when the future is valid and holds
            // a result, which a cancelled one need not. The ledger is read again only after a
            // saved exchange.
            if (self && saved.isValid() && saved.resultCount() > 0 && saved.result())
                self->container().invalidate(activitiesProvider);
        });
    });
    import_ = createIconButton(QStringLiteral("upload_file"), l10n.importTitle());
    import_->setObjectName("transactionsImport");
    connect(import_, &QToolButton::clicked, this, [this] {
        if (navigation_.openImport) navigation_.openImport();
    });
    QPushButton* fab = createExtendedFab(l10n.activityAdd(), QStringLiteral("add"));
    fab->setObjectName("transactionsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { openForm(); });

    appPage_ = AppPage::fill(this, l10n.transactionsTitle(), view_, {searchToggle_, exchange_, import_}, fab);
}

// Without this delete the members, model_ and rows_ among them, would be destroyed first, and the
// child widgets only afterwards by the QWidget destructor.
TransactionsPage::~TransactionsPage() {
    // The list's signals and painting reach back into the view-model: they go first, while it still lives.
    delete appPage_;
}

// Returns a pointer into rows_, or null for an index outside it. It is good only until rows_
// changes: a refresh replaces the vector, and loading more may move its elements.
const TransactionRowData* TransactionsPage::rowData(int item) const {
    if (item < 0 || item >= int(rows_.size())) return nullptr;
    return &rows_[std::size_t(item)];
}

// Follows the row's index into the loaded activities. The result belongs to the view-model's data,
// so whoever needs it past a reload must copy it or keep its id.
const ActivityRecord* TransactionsPage::activityOf(const TransactionRowData& row) const {
    const auto& data = model_->data();
    if (!data || row.activity < 0 || std::size_t(row.activity) >= data->activities.size()) return nullptr;
    return &data->activities[std::size_t(row.activity)];
}

// Feeds the view-model before the async view: extra types and issues are set first, because
// setting the view's value can lead to buildContent(), which reads both through the model.
// Watching the providers here is what ties the page to their changes.
void TransactionsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.transactionsTitle());
    searchToggle_->setToolTip(l10n.commonSearch());
    exchange_->setToolTip(l10n.fxWizardTitle());
    import_->setToolTip(l10n.importTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.activityAdd());

    // Starts as false and stays so if the policy cannot be read, so a failure hides the extras.
    bool extraTypes = false;
    try {
        extraTypes = watch(accessPolicyProvider).canSeeFeature(kTxnExtraTypesFeature);
    } catch (...) {
    }
    // Needs both the permission and a callback; a button without the callback would do nothing.
    exchange_->setVisible(extraTypes && bool(navigation_.openExchange));
    model_->setExtraTypesVisible(extraTypes);

    // Issues that are loading or failed only hide the card and the row markers.
    std::vector<ActivityIssue> issues;
    try {
        const auto value = watch(projectionIssuesProvider);
        // An error is ruled out first, so a list that an error might still carry is not used.
        if (!value.isError())
            if (const auto* list = value.valueOrNull()) issues = *list;
    } catch (...) {
    }
    model_->setIssues(issues);

    auto* view = static_cast<AsyncValueView<ActivityViewDataPtr>*>(view_);
    try {
        view->setValue(keepShownWhileReloading(watch(activityViewProvider)));
    } catch (...) {
        // An exception from watching becomes the view's error state, whose retry invalidates the
        // providers, instead of escaping from build().
        view->setValue(AsyncValue<ActivityViewDataPtr>::error(std::current_exception()));
    }
}

// Makes the widget tree when there is none or when the async view does not hand back the current
// one, and otherwise updates it in place. Reuse keeps the search text, the focus and the scroll
// position across reloads. It expects the model to hold data, which the builder in the constructor
// sees to.
QWidget* TransactionsPage::buildContent(QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (!content_ || previous != content_) {
        content_ = new QWidget;
        content_->setObjectName("transactionsContent");
        auto* outer = new QVBoxLayout(content_);
        outer->setContentsMargins(0, 0, 0, 0);
        contentStack_ = new QStackedWidget(content_);
        outer->addWidget(contentStack_);

        auto* addAccount = createButton(l10n.accountsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
        addAccount->setObjectName("transactionsAddAccount");
        connect(addAccount, &QPushButton::clicked, this, [this] {
            if (navigation_.goToAccounts) navigation_.goToAccounts();
        });
        noAccounts_ = new EmptyState(l10n.importNoAccountsTitle(), l10n.activityNoAccountsMessage(),
                                     QStringLiteral("account_balance_wallet"), addAccount);
        noAccounts_->setObjectName("transactionsNoAccounts");
        // Added first and therefore index 0, with the main column as index 1; the
        // setCurrentIndex() call at the end depends on this order.
        contentStack_->addWidget(noAccounts_);

        auto* main = new QWidget;
        auto* column = new QVBoxLayout(main);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::sm);

        filters_ = new QWidget(main);
        filters_->setObjectName("transactionsFilters");
        auto* filterColumn = new QVBoxLayout(filters_);
        filterColumn->setContentsMargins(0, spacing::sm, 0, 0);
        filterColumn->setSpacing(spacing::sm);
        auto* boxes = new QHBoxLayout;
        boxes->setSpacing(spacing::md);
        accountBox_ = new LabelledDropdown(l10n.activityFilterAccount(), filters_);
        accountBox_->setObjectName("transactionsAccountFilter");
        typeBox_ = new LabelledDropdown(l10n.activityFilterType(), filters_);
        typeBox_->setObjectName("transactionsTypeFilter");
        boxes->addWidget(accountBox_, 1);
        boxes->addWidget(typeBox_, 1);
        filterColumn->addLayout(boxes);
        search_ = new QLineEdit(filters_);
        search_->setObjectName("transactionsSearch");
        search_->setClearButtonEnabled(true);
        search_->addAction(material_icons::icon(QStringLiteral("search"), search_), QLineEdit::LeadingPosition);
        filterColumn->addWidget(search_);
        // A new panel takes over the toggle's state, including a toggle made before there was a
        // panel.
        filters_->setVisible(showFilters_);
        column->addLayout(centeredRow(filters_, kTxnColumnWidth));
        connect(accountBox_, &LabelledDropdown::chosen, this, [this](const QString& value) {
            model_->setAccountFilter(value.toStdString());
            // A filter changes which rows there are, so the old scroll position means nothing and
            // the list goes back to the top.
            refreshList(false);
        });
        connect(typeBox_, &LabelledDropdown::chosen, this, [this](const QString& value) {
            model_->setTypeFilter(value.toStdString());
            refreshList(false);
        });
        connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
            model_->setQuery(text.toStdString());
            refreshList(false);
        });

        issuesBanner_ = new ProjectionIssuesBanner(main);
        issuesBanner_->setShownMessages(0);
        column->addLayout(centeredRow(issuesBanner_, kTxnColumnWidth));

        listStack_ = new QStackedWidget(main);
        list_ = new TxnList(listStack_);
        list_->setObjectName("transactionsList");
        auto* delegate = new TxnRowDelegate(this, list_);
        list_->setItemDelegate(delegate);
        list_->setSpacing(0);
        list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        // A callback rather than finished text, so the locale is looked up when a header is
        // needed.
        list_->dayModel()->setHeaderText(
            [this](const QDate& day) { return activityDayHeaderText(formattingLocale(this), day); });
        auto* events = new TxnListEvents(this, list_, delegate);
        events->onMenu = [this](int item, const QPoint& at) { openRowMenu(item, at); };
        events->onDelete = [this](int item) {
            // The item index is resolved again at the time of the key press, and a row or activity
            // that no longer exists ends the chain quietly.
            if (const TransactionRowData* row = rowData(item))
                if (const ActivityRecord* a = activityOf(*row)) deleteActivity(*a);
        };
        // The same filter goes on both objects: the viewport for the mouse, the list for the keys.
        list_->viewport()->installEventFilter(events);
        list_->installEventFilter(events);
        // Remembers the activity's id and not its position, because positions shift when the
        // ledger is read again. Headers and an invalid index leave the last id in place, so
        // clearing the list does not lose it.
        connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& now) {
            if (!now.isValid() || now.data(DayListModel::isHeaderRole).toBool()) return;
            if (const TransactionRowData* row = rowData(now.data(DayListModel::itemIndexRole).toInt()))
                if (const ActivityRecord* a = activityOf(*row)) currentActivityId_ = a->id;
        });
        connect(list_, &LazyDayList::itemActivated, this, [this](int item) {
            if (const TransactionRowData* row = rowData(item))
                if (const ActivityRecord* a = activityOf(*row)) openForm(a->id);
        });
        connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkLoadMore(); });
        // The range matters as well as the value: while the rows do not fill the window nothing
        // can be scrolled, and only a change of range can ask for the next step.
        connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { checkLoadMore(); });
        listStack_->addWidget(list_);
        // Made without texts; it gives refreshList() a widget to replace the first time the list
        // is empty.
        listEmpty_ = new EmptyState({}, {}, QStringLiteral("receipt_long"));
        listEmpty_->setObjectName("transactionsEmpty");
        listStack_->addWidget(listEmpty_);
        column->addWidget(listStack_, 1);
        contentStack_->addWidget(main);
    }
    const bool noAccounts = model_->data()->accounts.empty();
    contentStack_->setCurrentIndex(noAccounts ? 0 : 1);
    // Without accounts the filters and the list are left as they were, since the other page of the
    // stack covers them.
    if (!noAccounts) {
        refreshFilters();
        refreshList(true);
    }
    return content_;
}

void TransactionsPage::refreshFilters() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // The first entry has an empty value, which stands for no filter. Two accounts therefore give
    // three entries.
    std::vector<LabelledDropdown::Entry> accounts{{l10n.portfolioAllAccounts(), QString()}};
    for (const AccountRecord& account : model_->data()->accounts)
        accounts.emplace_back(QString::fromStdString(account.name), QString::fromStdString(account.id));
    accountBox_->setLabel(l10n.activityFilterAccount());
    accountBox_->setEntries(accounts, QString::fromStdString(model_->accountFilter()));
    std::vector<LabelledDropdown::Entry> types{{l10n.commonAll(), QString()}};
    // The label is translated but the value is the stored form, so a chosen type survives a change
    // of language. The length is passed along, so the text need not be null-terminated.
    for (ActivityType type : offeredActivityTypes(model_->extraTypesVisible()))
        types.emplace_back(activityTypeLabel(l10n, type), QString::fromUtf8(storageValue(type).data(),
                                                                            qsizetype(storageValue(type).size())));
    typeBox_->setLabel(l10n.activityFilterType());
    // A filter that is no longer offered shows the first entry and filters nothing.
    typeBox_->setEntries(types, QString::fromStdString(model_->effectiveType()));
    search_->setPlaceholderText(l10n.activitySearchHint());
}

// Rebuilds the rows from what the view-model keeps after filtering. With keepScroll, used for
// reloads, the position survives; filter changes pass false.
void TransactionsPage::refreshList(bool keepScroll) {
    if (!list_ || !model_->data()) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (model_->kept().empty()) {
        // Cleared together with the list, so that no index points to a row that is gone.
        rows_.clear();
        list_->setItems({});
        // The kit's empty state keeps the texts it was made with, so a new one replaces the old.
        EmptyState* next = nullptr;
        // Tells an empty ledger from a filter without matches: only the former offers a button to
        // add an activity.
        if (model_->hasActiveFilter()) {
            next = new EmptyState(l10n.activityNoMatches(), {}, QStringLiteral("receipt_long"));
        } else {
            auto* add = createButton(l10n.activityAdd(), ButtonVariant::tonal, QStringLiteral("add"));
            add->setObjectName("transactionsEmptyAdd");
            connect(add, &QPushButton::clicked, this, [this] { openForm(); });
            next = new EmptyState(l10n.activityEmptyTitle(), l10n.activityEmptyMessage(), QStringLiteral("receipt_long"),
                                  add);
        }
        next->setObjectName("transactionsEmpty");
        listStack_->addWidget(next);
        // removeWidget() takes the old state out of the stack but leaves it a child of it, so it
        // must be hidden and deleted by hand. deleteLater() waits until the running event is done.
        listStack_->removeWidget(listEmpty_);
        listEmpty_->hide();
        listEmpty_->deleteLater();
        listEmpty_ = next;
        listStack_->setCurrentWidget(listEmpty_);
        return;
    }
    listStack_->setCurrentWidget(list_);
    // Read before setItems(), which may move the scroll bar, and put back as the last step, after
    // the current row is set, because that can scroll too.
    const int scroll = keepScroll ? list_->verticalScrollBar()->value() : 0;
    // Asks for as many rows as are shown now, so steps loaded earlier are not lost on a reload.
    rows_ = model_->rows(l10n, formattingLocale(this), 0, model_->shownCount());
    std::vector<DayListItem> items;
    items.reserve(rows_.size());
    for (int i = 0; i < int(rows_.size()); ++i) {
        const TransactionRowData& row = rows_[std::size_t(i)];
        // The last field is the index into rows_; it comes back as itemIndexRole and leads
        // painting and clicks to the full row.
        items.push_back({row.day, row.title, row.subtitle, row.amount, row.issue, {}, i});
    }
    list_->setItems(std::move(items));
    // The row the keyboard was on stays the current one when the ledger is read again.
    if (!currentActivityId_.empty()) {
        const auto& listRows = list_->dayModel()->rows();
        // List rows count the day headers, item indexes do not: with two headers above it, item 2
        // sits at list row 4. Hence the search goes by list row and reads row.item.
        for (int r = 0; r < int(listRows.size()); ++r) {
            const DayListRow& row = listRows[std::size_t(r)];
            if (row.header) continue;
            const ActivityRecord* a = activityOf(rows_[std::size_t(row.item)]);
            if (a && a->id == currentActivityId_) {
                list_->selectionModel()->setCurrentIndex(list_->dayModel()->index(r),
                                                         QItemSelectionModel::ClearAndSelect);
                break;
            }
        }
    }
    list_->verticalScrollBar()->setValue(scroll);
}

// Compares what is left to scroll with kLoadMoreDistance. A hidden list is skipped, as its scroll
// range says nothing about what the user sees.
void TransactionsPage::checkLoadMore() {
    if (!list_ || !list_->isVisible()) return;
    const QScrollBar* bar = list_->verticalScrollBar();
    if (bar->maximum() - bar->value() < kLoadMoreDistance) scheduleLoadMore();
}

void TransactionsPage::scheduleLoadMore() {
    // The flag folds the many signals of one scroll into a single pending step.
    if (model_->visibleCount() >= int(model_->kept().size()) || loadingMore_) return;
    loadingMore_ = true;
    // After the current frame, never inside the scroll that asked for it.
    QTimer::singleShot(0, this, [this] {
        // Reset before the rows are added, because appending changes the scroll range, and that
        // signal must be able to ask for the next step.
        loadingMore_ = false;
        // Taken before loadMore() so that only the new rows are made. If it was 50 and becomes
        // 100, the call below starts at 50.
        const int before = model_->shownCount();
        if (!model_->loadMore()) return;
        auto added = model_->rows(l10nOrEnglish(this), formattingLocale(this), before, model_->shownCount());
        std::vector<DayListItem> items;
        items.reserve(added.size());
        for (auto& row : added) {
            // Read before the push, so it is the index the row is about to get: with 50 rows in
            // place the first new one is 50.
            const int item = int(rows_.size());
            // The item is built before the row is moved from, since it needs the same strings.
            items.push_back({row.day, row.title, row.subtitle, row.amount, row.issue, {}, item});
            rows_.push_back(std::move(row));
        }
        // Comes after rows_ has grown, so that a repaint of the new items finds their data.
        list_->appendItems(std::move(items));
    });
}

// Resolves the item first and shows nothing if its activity is gone. popup() returns at once, so
// the menu deletes itself when it closes.
void TransactionsPage::openRowMenu(int item, const QPoint& globalPos) {
    const TransactionRowData* row = rowData(item);
    const ActivityRecord* activity = row ? activityOf(*row) : nullptr;
    if (!activity) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& s = Theme::of(this).colors;
    auto* menu = new QMenu(this);
    menu->setObjectName("transactionRowMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(material_icons::icon(QStringLiteral("edit"), s.onSurface), l10n.commonEdit());
    edit->setData(int(TxnRowAction::edit));
    QAction* remove =
        menu->addAction(material_icons::icon(QStringLiteral("delete_outline"), s.error), l10n.commonDelete());
    remove->setData(int(TxnRowAction::remove));
    remove->setProperty("destructive", true);
    QPointer<TransactionsPage> self(this);
    // The record is copied into the handler, because the ledger may be read again while the menu
    // is open and the pointer would then dangle.
    connect(menu, &QMenu::triggered, this, [self, record = *activity](QAction* action) {
        if (!self) return;
        if (TxnRowAction(action->data().toInt()) == TxnRowAction::edit)
            self->openForm(record.id);
        else
            self->deleteActivity(record);
    });
    menu->popup(globalPos);
}

// The add buttons call this without an id and the rows with theirs, so new and existing activities
// share one way to the form.
void TransactionsPage::openForm(const std::string& activityId) {
    if (navigation_.openForm) navigation_.openForm(activityId);
}

// Runs in two asynchronous steps, the confirmation and the removal, and checks after each that the
// page still exists. Only the id is carried along, since the reference may not outlive the call.
void TransactionsPage::deleteActivity(const ActivityRecord& activity) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<TransactionsPage> self(this);
    whenFinished(showConfirmDialog(this, l10n.activityDeleteTitle(), l10n.settingsLogClearConfirmMessage(),
                                   {.confirmLabel = l10n.commonDelete(), .destructive = true}),
                 this, [self, id = activity.id](const QFuture<bool>& confirmed) {
                     // The page is tested first, then the answer; anything but a confirmation ends
                     // here with nothing removed.
                     if (!self || !confirmed.result()) return;
                     auto done = self->container().read(activityRepositoryProvider)->remove(id);
                     whenFinished(done, self, [self](const QFuture<void>& finished) {
                         if (!self) return;
                         try {
                             QFuture<void> copy = finished;
                             // The future is already finished, so this does not block; it rethrows
                             // an exception stored by the removal. The copy is needed because the
                             // handler gets a const future and waitForFinished() is not const.
                             copy.waitForFinished();
                         } catch (...) {
                             AppSnackbar::show(self, AsyncValueViewBase::errorMessage(std::current_exception(), self),
                                               true);
                             // Leaves before the success message, so a failed removal shows only
                             // its error.
                             return;
                         }
                         AppSnackbar::show(self, l10nOrEnglish(self).activityDeleted());
                     });
                 });
}

}  // namespace qv
