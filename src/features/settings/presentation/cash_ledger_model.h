#pragma once

#include "core/database/tables/activity_records.h"
#include "core/domain/activity_type.h"
#include "core/money/decimal.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;

// One row of an account's running cash ledger, ready to show.
struct CashLedgerLine {
    std::string activityId;
    ActivityType type = ActivityType::unknown;
    std::string notes;  // empty when the activity has none
    std::string day;    // yyyy-MM-dd, local
    Decimal balance;    // after the activity
    bool firstNegative = false;
};
using CashLedgerLines = std::shared_ptr<const std::vector<CashLedgerLine>>;

// The ledger of one account in one currency over all live activities, ending at `closing`: the account's
// activities only, in that currency, that move cash, oldest first. Pure; runs on a worker, since a large
// account has tens of thousands of them.
CashLedgerLines buildCashLedgerLines(const std::vector<ActivityRecord>& activities, const std::string& accountId,
                                     const std::string& currency, const Decimal& closing);

// What a ledger is built from: the live activities (by identity), the account, the currency, the closing
// balance, and the attempt (a retry builds again).
struct CashLedgerJobKey {
    std::shared_ptr<const std::vector<ActivityRecord>> activities;
    std::string accountId;
    std::string currency;
    Decimal closing;
    int attempt = 0;

    friend bool operator==(const CashLedgerJobKey& a, const CashLedgerJobKey& b) {
        return a.activities == b.activities && a.accountId == b.accountId && a.currency == b.currency &&
               a.closing == b.closing && a.attempt == b.attempt;
    }
};

// The ledger rows for a list view; texts are made for the rows in view only.
class CashLedgerModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        titleRole = Qt::UserRole + 1,  // type label, and " · " notes
        dayRole,
        balanceRole,  // signed money in the ledger's currency
        negativeRole,
        firstNegativeRole,
        iconRole,  // the icon font's ligature
        activityIdRole,
    };

    // `context` gives the locale of the money texts and the catalog.
    explicit CashLedgerModel(QWidget* context, QObject* parent = nullptr);

    void setLines(CashLedgerLines lines, const QString& currency);
    const CashLedgerLine* line(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QPointer<QWidget> context_;
    CashLedgerLines lines_;
    QString currency_;
};

// Paints a ledger row as the kit's compact list rows look: the type icon (a warning on the first
// negative row, which is tinted), the title over the day, the running balance at the right in the error
// colour when negative; a focus and hover state for the keyboard and the mouse.
class CashLedgerDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 56;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The icon of an activity type in the cash audit's rows.
const char* cashAuditTypeIcon(ActivityType type);

}  // namespace qv
