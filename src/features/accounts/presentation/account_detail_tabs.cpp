/*
 * Builds the holdings, activities and snapshots tabs of one account's page. Each constructor
 * creates an async view with a builder callback, an emptiness test and a retry handler; build()
 * then sets the empty-state texts and hands the view the watched provider value, from which the
 * view calls the builder back. The builders receive the widget they made before and reuse it where
 * they can: the holdings and snapshots tabs keep their scroll column and replace its rows, while
 * the activities tab keeps its table and refills the model behind it.
 */
#include "features/accounts/presentation/account_detail_tabs.h"

#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/accounts/data/account_detail_providers.h"
#include "features/accounts/presentation/account_detail_view_model.h"
#include "kernel/aggregate.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/widgets/holding_tile.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace qv {
namespace {

// The line has no parent yet, so the caller must add it to a card.
QFrame* tabDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    setKitRole(line, "divider");
    return line;
}

// Passing the owner to the layout's constructor installs the layout on it. A widget holds one
// layout, so call this once per tab.
QVBoxLayout* tabColumn(QWidget* owner) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// A scrolling column flush with the cards above the tabs.
ScrollColumn* tabScrollColumn(const char* name) {
    // The zero left and right margins set below make the column flush; only the top and bottom
    // keep some space.
    auto* list = new ScrollColumn(1600, spacing::lg);
    list->setObjectName(name);
    if (QWidget* centre = list->widget()) {
        if (QLayout* layout = centre->layout()) layout->setContentsMargins(0, spacing::md, 0, spacing::lg);
    }
    return list;
}

// Returns a pointer into the summary itself, valid only while that summary lives, or nullptr when
// the account is not in it. Callers must check for nullptr.
const AccountPortfolioResult* accountResultOf(const PortfolioSummary& summary, const std::string& accountId) {
    for (const auto& a : summary.accounts)
        if (a.accountId == accountId) return &a;
    return nullptr;
}

}  // namespace

// ---- holdings ----

AccountHoldingsTab::AccountHoldingsTab(std::string accountId, std::function<void(const std::string&)> openAsset,
                                       QWidget* parent)
    : ConsumerWidget(parent), accountId_(std::move(accountId)), openAsset_(std::move(openAsset)) {
    setObjectName("accountHoldingsTab");
    // Adding the view to the tab's layout at the end of the constructor makes it a child of the
    // tab, so the callbacks that capture this belong to a widget the tab owns.
    view_ = new AsyncValueView<PortfolioSummary>(
        [this](const PortfolioSummary& s, QWidget* previous) { return buildList(s, previous); });
    view_->setObjectName("accountHoldingsView");
    // Cash alone is no holding: an account with cash and no positions shows the empty state.
    view_->setIsEmpty([this](const PortfolioSummary& s) {
        // An account absent from the summary is treated like one without positions.
        const auto* account = accountResultOf(s, accountId_);
        return account == nullptr || account->holdings.empty();
    });
    // The retry must name the same provider that build() watches, or the failed value would stay
    // in place. The summary covers several accounts, so this invalidates more than this account's
    // figures.
    view_->setOnRetry([this] { container().invalidate(portfolioSummaryProvider); });
    tabColumn(this)->addWidget(view_);
}

// The texts are looked up on each run, so they follow the language in force at that moment. They
// are set before the value, so an empty result already finds its message.
void AccountHoldingsTab::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    view_->setEmpty(l10n.accountDetailNoHoldings(), l10n.portfolioEmptyMessage(), QStringLiteral("pie_chart_outline"));
    // An exception from watch() becomes an error value for the view instead of leaving build().
    try {
        view_->setValue(watch(portfolioSummaryProvider));
    } catch (...) {
        view_->setValue(AsyncValue<PortfolioSummary>::error(std::current_exception()));
    }
}

QWidget* AccountHoldingsTab::buildList(const PortfolioSummary& summary, QWidget* previous) {
    // The cast gives null both for no previous widget and for one of another type; either way a
    // new column is made.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) list = tabScrollColumn("accountHoldingsList");
    const AccountPortfolioResult* account = accountResultOf(summary, accountId_);
    QList<QWidget*> rows;
    // Without the account the row list stays empty, and the column is still returned.
    if (account) {
        // The card and its contents are made anew on each run; only the scroll column is carried
        // over.
        auto* card = new AppCard;
        // An account can hold hundreds of positions: one painted list, not a tile per holding.
        auto* holdings = new HoldingList([this](const std::string& id) {
            // An empty std::function throws when called, so a tab created without a handler
            // ignores the click.
            if (openAsset_) openAsset_(id);
        });
        holdings->setObjectName("accountHoldingRows");
        holdings->setHoldings(account->holdings);
        card->addWidget(holdings);
        // Only a balance of exactly zero hides the row; negative cash is shown as well.
        if (!account->cash.isZero()) {
            // The divider separates holdings from cash, so it is left out when the cash row would
            // be the card's first line.
            if (!account->holdings.empty()) card->addWidget(tabDivider());
            auto* cash = new ListRow;
            cash->setObjectName("accountCashRow");
            auto* icon = new IconLabel(QStringLiteral("account_balance_wallet"), 24);
            icon->setColor(Theme::of(this).colors.onSurfaceVariant);
            // The 24 pixel glyph sits in a 40 pixel square, which sets the width of the row's
            // leading area.
            icon->setFixedSize(40, 40);
            cash->setLeading(icon);
            cash->setTitle(l10nOrEnglish(this).portfolioCash());
            auto* amount = plainTextLabel(formatMoney(this, account->cash, QString::fromStdString(account->currency)),
                                          TextStyle::titleSmall);
            amount->setObjectName("accountCashAmount");
            amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cash->setTrailing(amount);
            card->addWidget(cash);
        }
        rows << card;
    }
    list->setRows(rows);
    return list;
}

// ---- activities ----

AccountActivitiesModel::AccountActivitiesModel(QWidget* context, QObject* parent)
    : QAbstractTableModel(parent), context_(context) {}

// The swap must happen between the begin and end calls: attached views drop their old indexes and
// read the rows again, so none keeps pointing into the replaced vector.
void AccountActivitiesModel::setActivities(std::vector<ActivityRecord> activities) {
    beginResetModel();
    activities_ = std::move(activities);
    endResetModel();
}

// The table is flat, so a valid parent, meaning a cell, has no rows beneath it. The same holds for
// columns.
int AccountActivitiesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(activities_.size());
}

int AccountActivitiesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant AccountActivitiesModel::data(const QModelIndex& index, int role) const {
    // Guards the vector access below against an index kept from a longer list. An unknown column
    // needs no check here, as the switch lets it fall through to the empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ActivityRecord& a = activities_[static_cast<std::size_t>(index.row())];
    const ActivityType type = activityTypeFromStorage(a.type);
    // An activity without an amount is shown and sorted as zero.
    const Decimal amount = a.amount ? *a.amount : Decimal();
    switch (index.column()) {
    case typeColumn:
        if (role == Qt::DisplayRole) return activityTypeLabel(l10nOrEnglish(context_), type);
        if (role == Qt::DecorationRole)
            return material_icons::icon(activityTypeIcon(type), activityTypeColor(context_, type));
        break;
    case dateColumn:
        // One text serves both display and sorting, so the sort order of this column is the text
        // order of the day keys.
        if (role == Qt::DisplayRole || role == DataTable::SortRole) return QString::fromStdString(a.activityDate.dayKey());
        break;
    case notesColumn:
        // The tooltip repeats the full note, which helps when the column is too narrow for it.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return a.notes ? QString::fromStdString(*a.notes) : QString();
        break;
    case amountColumn:
        if (role == Qt::DisplayRole)
            return formatMoney(context_, amount, QString::fromStdString(a.currency),
                               {.decimalDigits = 2, .signedValue = true});
        // Sorting needs the number, not the formatted text: as text "10" would come before "9".
        // Currencies are not converted, so 10 of one ranks above 9 of another whatever they are
        // worth.
        if (role == DataTable::SortRole) return amount.toDouble();
        break;
    default:
        break;
    }
    // An invalid variant tells Qt to use its default for the role.
    return {};
}

QVariant AccountActivitiesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const AppLocalizations& l10n = l10nOrEnglish(context_);
    switch (section) {
    case typeColumn: return l10n.activityType();
    case dateColumn: return l10n.commonDate();
    case notesColumn: return l10n.commonNotes();
    case amountColumn: return l10n.activityAmount();
    default: return {};
    }
}

// The pointer is a QPointer, so this yields null before the first table is built and again once
// that table has been destroyed. Callers must check for null.
DataTable* AccountActivitiesTab::table() const {
    return qobject_cast<DataTable*>(table_.data());
}

AccountActivitiesTab::AccountActivitiesTab(std::string accountId, std::function<void(const std::string&)> openActivity,
                                           QWidget* parent)
    : ConsumerWidget(parent), accountId_(std::move(accountId)), openActivity_(std::move(openActivity)) {
    setObjectName("accountActivitiesTab");
    // The tab is both the model's owner and the widget it uses for localization and colours. The
    // model therefore outlives single tables and can serve the next one.
    model_ = new AccountActivitiesModel(this, this);
    view_ = new AsyncValueView<std::vector<ActivityRecord>>(
        [this](const std::vector<ActivityRecord>& rows, QWidget* previous) -> QWidget* {
            // The model is filled before the reuse check: a kept table refreshes through the model
            // reset, and a new one already has its rows when fitColumns() measures them.
            model_->setActivities(rows);
            // The null test matters because before the first build both pointers are null and
            // would compare equal, which would return no widget.
            if (previous && previous == table_) return previous;
            auto* table = new DataTable;
            table->setObjectName("accountActivitiesTable");
            table->setSourceModel(model_);
            table->setColumnKind(AccountActivitiesModel::amountColumn, DataTable::Column::money);
            table->setStretchColumn(AccountActivitiesModel::notesColumn);
            // Rows stay in the order the provider delivered them.
            table->setSortingEnabled(false);
            connect(table, &DataTable::rowActivated, this, [this](int row) {
                // The row is used directly as a model index, and activity() throws when it is out
                // of range, so it is checked against the current row count first.
                if (row < 0 || row >= model_->rowCount() || !openActivity_) return;
                openActivity_(model_->activity(row).id);
            });
            table->fitColumns();
            // Remembered so that the next call recognises its own table and table() can return it.
            table_ = table;
            return table;
        });
    view_->setObjectName("accountActivitiesView");
    view_->setIsEmpty([](const std::vector<ActivityRecord>& rows) { return rows.empty(); });
    // The provider is keyed by account, so a retry invalidates this account's list alone.
    view_->setOnRetry([this] { container().invalidate(accountActivitiesProvider(accountId_)); });
    tabColumn(this)->addWidget(view_);
}

void AccountActivitiesTab::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    view_->setEmpty(l10n.transactionsEmptyTitle(), l10n.transactionsEmptyMessage(), QStringLiteral("receipt_long"));
    try {
        view_->setValue(watch(accountActivitiesProvider(accountId_)));
    } catch (...) {
        // As in the holdings tab, a throwing watch() ends up as the view's error state.
        view_->setValue(AsyncValue<std::vector<ActivityRecord>>::error(std::current_exception()));
    }
}

// ---- snapshots ----

AccountSnapshotsTab::AccountSnapshotsTab(std::string accountId, QWidget* parent)
    : ConsumerWidget(parent), accountId_(std::move(accountId)) {
    setObjectName("accountSnapshotsTab");
    view_ = new AsyncValueView<std::vector<AccountSnapshotView>>(
        [this](const std::vector<AccountSnapshotView>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("accountSnapshotsView");
    view_->setIsEmpty([](const std::vector<AccountSnapshotView>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(accountSnapshotsProvider(accountId_)); });
    tabColumn(this)->addWidget(view_);
}

void AccountSnapshotsTab::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    view_->setEmpty(l10n.accountDetailNoSnapshots(), l10n.holdingsSubtitle(), QStringLiteral("inventory_2"));
    try {
        view_->setValue(watch(accountSnapshotsProvider(accountId_)));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<AccountSnapshotView>>::error(std::current_exception()));
    }
}

// Puts all snapshots into one card, each as an expandable row whose body is filled right away, not
// on opening. The rows are rebuilt on each run, and nothing here carries over which ones were
// open.
QWidget* AccountSnapshotsTab::buildList(const std::vector<AccountSnapshotView>& snapshots, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) list = tabScrollColumn("accountSnapshotsList");
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* card = new AppCard(QMargins(spacing::lg, spacing::xs, spacing::lg, spacing::xs));
    bool first = true;
    for (const AccountSnapshotView& view : snapshots) {
        // Dividers go between snapshots, so none precedes the first.
        if (!first) card->addWidget(tabDivider());
        first = false;
        auto* body = new QWidget;
        auto* lines = new QVBoxLayout(body);
        lines->setContentsMargins(spacing::xl, 0, spacing::xl, spacing::md);
        lines->setSpacing(spacing::xs);
        // Adds one line to the current snapshot's body. It captures the loop's locals by
        // reference, so it must not be kept beyond this iteration.
        const auto line = [&](const QString& title, const QString& trailing) {
            auto* row = new QWidget;
            row->setObjectName("snapshotLine");
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            // The stretch factor of 1 gives the title the spare width and pushes the trailing text
            // to the right edge.
            h->addWidget(plainTextLabel(title, TextStyle::bodyMedium), 1);
            auto* right = plainTextLabel(trailing, TextStyle::bodyMedium, TextColor::onSurfaceVariant);
            right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            h->addWidget(right);
            lines->addWidget(row);
        };
        // Positions come before balances. A quantity of 10 of asset X1 held in EUR reads "X1 · 10"
        // on the left and "EUR" on the right.
        for (const auto& p : view.positions)
            line(QString::fromStdString(p.assetId) + QStringLiteral(" · ") + QString::fromStdString(plainDecimal(p.quantity)),
                 QString::fromStdString(p.currency));
        // A missing or empty label falls back to the kind, so the left side is not blank merely
        // because no label was entered.
        for (const auto& b : view.balances)
            line(QString::fromStdString(b.label && !b.label->empty() ? *b.label : b.kind),
                 QString::fromStdString(plainDecimal(b.amount)) + u' ' + QString::fromStdString(b.currency));
        auto* row = new ExpandableRow(QString::fromStdString(view.snapshot.snapshotDate.dayKey()), body);
        row->setObjectName("accountSnapshotRow");
        row->setSubtitle(accountSnapshotSubtitle(l10n, view));
        card->addWidget(row);
    }
    // With a reused column this hands over the fresh card as its single row.
    list->setRows({card});
    return list;
}

}  // namespace qv
