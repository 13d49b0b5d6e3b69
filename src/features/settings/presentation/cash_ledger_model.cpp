/*
 * Turns an account's activities into the lines of a running cash ledger and shows them in a list
 * view. buildCashLedgerLines() touches no widget and returns a shared constant vector, so it can
 * run on a worker and its result can be handed to the model as it is. The model keeps that vector
 * with its currency and makes texts only when data() is asked for them. The delegate draws a row
 * from the model's roles alone, so a new visible detail needs a role as well as paint code.
 */
#include "features/settings/presentation/cash_ledger_model.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "kernel/cash_audit.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/presentation/activity_labels.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include <unordered_map>

namespace qv {

// The names are string literals, so the pointers stay valid and callers need not copy them. Types
// without a case of their own, unknown among them, get the help icon.
const char* cashAuditTypeIcon(ActivityType type) {
    switch (type) {
        case ActivityType::buy: return "add_circle";
        case ActivityType::sell: return "remove_circle";
        case ActivityType::dividend: return "savings";
        case ActivityType::interest: return "percent";
        case ActivityType::deposit: return "arrow_downward";
        case ActivityType::withdrawal: return "arrow_upward";
        case ActivityType::transferIn: return "call_received";
        case ActivityType::transferOut: return "call_made";
        case ActivityType::fee: return "receipt";
        case ActivityType::tax: return "account_balance";
        case ActivityType::split: return "call_split";
        case ActivityType::credit: return "card_giftcard";
        case ActivityType::adjustment: return "tune";
        default: return "help";
    }
}

// Filters the records to the account, has the kernel compute the running balances, then joins the
// notes back to the ledger rows by activity id. Without a matching activity the result is an empty
// vector, not null.
CashLedgerLines buildCashLedgerLines(const std::vector<ActivityRecord>& activities, const std::string& accountId,
                                     const std::string& currency, const Decimal& closing) {
    std::vector<ActivityRecord> own;
    std::unordered_map<std::string, std::string> notes;
    for (const ActivityRecord& r : activities) {
        if (r.accountId != accountId) continue;
        // Only activities with a note get an entry. A missing entry later leaves the line's notes
        // empty, and data() then adds no separator to the title.
        if (r.notes && !r.notes->empty()) notes.emplace(r.id, *r.notes);
        own.push_back(r);
    }
    const std::vector<CashLedgerRow> ledger = buildCashLedger(mapKernelActivities(own), currency, closing);
    auto lines = std::make_shared<std::vector<CashLedgerLine>>();
    lines->reserve(ledger.size());
    for (const CashLedgerRow& r : ledger) {
        CashLedgerLine line;
        line.activityId = r.activity.id;
        line.type = activityTypeFromStorage(r.activity.type);
        if (auto it = notes.find(r.activity.id); it != notes.end()) line.notes = it->second;
        // The day is taken after the change to local time: 23:30 UTC falls on the next day in a
        // zone two hours ahead.
        line.day = r.activity.date.toLocal().dayKey();
        line.balance = r.balance;
        line.firstNegative = r.isFirstNegative;
        lines->push_back(std::move(line));
    }
    return lines;
}

// The context widget is held by a QPointer and is not the owner. If it is destroyed before the
// model, the pointer becomes null instead of dangling.
CashLedgerModel::CashLedgerModel(QWidget* context, QObject* parent) : QAbstractListModel(parent), context_(context) {}

// Lines and currency change inside one reset, so no view can read new amounts with the old
// currency. The reset also makes views drop their indexes, the current row included.
void CashLedgerModel::setLines(CashLedgerLines lines, const QString& currency) {
    beginResetModel();
    lines_ = std::move(lines);
    currency_ = currency;
    endResetModel();
}

// Returns null before the first setLines() and for a row out of range. The pointer leads into the
// shared vector, so it must not be kept across the next setLines().
const CashLedgerLine* CashLedgerModel::line(int row) const {
    if (!lines_ || row < 0 || row >= int(lines_->size())) return nullptr;
    return &(*lines_)[std::size_t(row)];
}

int CashLedgerModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent, meaning a row, has no children.
    return parent.isValid() || !lines_ ? 0 : int(lines_->size());
}

QVariant CashLedgerModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which line() gives null, so it ends here with an empty
    // value.
    const CashLedgerLine* l = line(index.row());
    if (!l) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
        case titleRole: {
            QString title = activityTypeLabel(l10nOrEnglish(context_), l->type);
            if (!l->notes.empty()) title += QStringLiteral(" · ") + QString::fromStdString(l->notes);
            // A row is painted and has no labels of its own, so the day and the balance are added
            // here for screen readers.
            if (role == Qt::AccessibleTextRole)
                title += QStringLiteral(", ") + QString::fromStdString(l->day) + QStringLiteral(", ") +
                         data(index, balanceRole).toString();
            return title;
        }
        case dayRole: return QString::fromStdString(l->day);
        case balanceRole: return formatMoney(context_.data(), l->balance, currency_, {.signedValue = true});
        case negativeRole: return l->balance.isNegative();
        case firstNegativeRole: return l->firstNegative;
        case iconRole: return QString::fromLatin1(l->firstNegative ? "warning" : cashAuditTypeIcon(l->type));
        case activityIdRole: return QString::fromStdString(l->activityId);
        default: return {};
    }
}

// The height does not depend on the index, as a view with uniform item sizes requires.
QSize CashLedgerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

void CashLedgerDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* view = option.widget;
    const ColorScheme& s = Theme::of(view).colors;
    const QRect r = option.rect;
    // The view paints its rows with one painter, so the font, pen and render hint set here must
    // not reach the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool firstNegative = index.data(CashLedgerModel::firstNegativeRole).toBool();
    if (firstNegative) p->fillRect(r, withOpacity(s.errorContainer, 0.4));
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current = (option.state & QStyle::State_HasFocus) || (option.state & QStyle::State_Selected);
    // Drawn over the error tint, so a first negative row keeps its colour while hovered or
    // current. A row that is both gets the stronger 0.08.
    if (hovered || current) p->fillRect(r, withOpacity(s.onSurface, current ? 0.08 : 0.04));
    if ((option.state & QStyle::State_HasFocus) && view && view->hasFocus()) {
        QPainterPath ring;
        // The inset of 2 leaves room for the outer half of the 2 pixel stroke, which would
        // otherwise be cut off at the row's edge.
        ring.addRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 8, 8);
        p->strokePath(ring, QPen(s.focusRing, 2));
    }

    const int left = r.left() + 16;
    QFont iconFont(material_icons::family());
    iconFont.setPixelSize(20);
    p->setFont(iconFont);
    p->setPen(firstNegative ? s.error : s.onSurfaceVariant);
    p->drawText(QRect(left, r.top(), 28, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(CashLedgerModel::iconRole).toString());

    QFont balanceFont = option.font;
    balanceFont.setPixelSize(14);
    const QString balance = index.data(CashLedgerModel::balanceRole).toString();
    const QFontMetrics balanceMetrics(balanceFont);
    const int balanceWidth = balanceMetrics.horizontalAdvance(balance);
    // The balance is placed first because it is shown in full, and the title gets what remains. In
    // a 600 pixel row starting at 0, right() is 599, so an 80 pixel balance starts at 503. The
    // text starts at 56 and is 503 - 16 - 56 = 431 wide.
    const QRect balanceRect(r.right() - 16 - balanceWidth, r.top(), balanceWidth, r.height());
    p->setFont(balanceFont);
    p->setPen(index.data(CashLedgerModel::negativeRole).toBool() ? s.errorText : s.onSurface);
    p->drawText(balanceRect, Qt::AlignRight | Qt::AlignVCenter, balance);

    const int textLeft = left + 28 + 12;
    // In a very narrow row the difference turns negative, and the width is held at 0.
    const int textWidth = std::max(0, balanceRect.left() - 16 - textLeft);
    QFont titleFont = option.font;
    titleFont.setPixelSize(16);
    QFont dayFont = option.font;
    dayFont.setPixelSize(14);
    const QFontMetrics titleMetrics(titleFont), dayMetrics(dayFont);
    const int block = titleMetrics.height() + 2 + dayMetrics.height();
    // Centres title and day as one block: heights of 20 and 17 make 39 with the gap of 2, so in a
    // 56 pixel row the block starts 8 pixels down.
    const int top = r.top() + (r.height() - block) / 2;
    p->setFont(titleFont);
    p->setPen(s.onSurface);
    const QString title = index.data(CashLedgerModel::titleRole).toString();
    p->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    p->setFont(dayFont);
    p->setPen(s.onSurfaceVariant);
    p->drawText(QRect(textLeft, top + titleMetrics.height() + 2, textWidth, dayMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, index.data(CashLedgerModel::dayRole).toString());
    p->restore();
}

}  // namespace qv
