/*
 * Shows one group of holdings as a table exactly as tall as its rows. The model keeps a shared
 * list of entries plus the indexes that belong to this group, and formats a figure when the view
 * asks for it. A delegate paints the two-line symbol cell and the pencil cell. The table takes the
 * model first and its entries second, then sets its height from the row count, while column widths
 * are worked out anew on each resize.
 */
#include "features/portfolio/presentation/holdings_table.h"

#include "core/widgets/elided_text.h"

#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/charts/chart_text.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/portfolio/presentation/holdings_view_model.h"
#include "l10n/generated/app_localizations.h"

namespace qv {
namespace {

QString holdingsQ(const std::string& s) {
    return QString::fromStdString(s);
}

// An absent weight stays absent instead of turning into 0, so the formatter can tell the two
// apart.
std::optional<double> holdingsFraction(const std::optional<Decimal>& v) {
    if (!v) return std::nullopt;
    return v->toDouble();
}

// The symbol over the name, and the edit pencil; the figures as the kit's table draws them.
class HoldingsCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The table's own cells: its selection tint and its horizontal rule.
        const Theme& theme = Theme::of(option.widget);
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, withOpacity(theme.colors.primary, theme.brightness == Brightness::dark ? 0.13 : 0.07));
        // QRect::bottom() is the last pixel row inside the cell, so this one-pixel line stays
        // within it. It is drawn after the tint, which would otherwise cover it.
        p->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), theme.colors.outlineVariant);
        if (index.column() == HoldingsTableModel::action) {
            // The tooltip doubles as the editable flag: data() returns one in this column only for
            // an editable entry. Dropping the tooltip would remove the pencil too.
            if (index.data(Qt::ToolTipRole).isNull()) return;
            const QIcon pencil = material_icons::icon(QStringLiteral("edit"), option.palette.color(QPalette::Text));
            const QRect box(option.rect.center().x() - 9, option.rect.center().y() - 9, 18, 18);
            pencil.paint(p, box);
            return;
        }
        const QRect r = option.rect.adjusted(DataTable::kCellPadding, spacing::xs, -spacing::xs, -spacing::xs);
        QFont bold = option.font;
        bold.setWeight(QFont::DemiBold);
        QFont small = option.font;
        scaleFont(small, 0.85);
        const QColor text = option.palette.color(QPalette::Text);
        QColor muted = text;
        muted.setAlphaF(0.65f);
        // The view uses one painter for many cells, so the font and pen set here must not leak
        // into the next one.
        p->save();
        p->setFont(bold);
        p->setPen(text);
        const QFontMetrics bm(bold);
        // The symbol sits at the bottom of the upper half and the name at the top of the lower
        // half, so the two lines meet in the middle whatever the cell's height.
        p->drawText(QRect(r.left(), r.top(), r.width(), r.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                    elideAtWordBoundary(index.data().toString(), bm, r.width()));
        p->setFont(small);
        p->setPen(muted);
        const QFontMetrics sm(small);
        p->drawText(QRect(r.left(), r.top() + r.height() / 2, r.width(), r.height() / 2), Qt::AlignLeft | Qt::AlignTop,
                    elideAtWordBoundary(index.data(Qt::UserRole).toString(), sm, r.width()));
        p->restore();
    }
};

}  // namespace

HoldingsTableModel::HoldingsTableModel(QString currency, QWidget* context)
    : currency_(std::move(currency)), context_(context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    // Same order as the Column enum, since headerData() looks texts up by section number. The
    // last, empty one belongs to the action column.
    headers_ = {l10n.importFieldSymbol(),       l10n.holdingsQuantity(),    l10n.portfolioAverageCost(),
                l10n.portfolioMarketValue(),    l10n.portfolioUnrealized(), l10n.portfolioWeight(),
                QString()};
}

int HoldingsTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HoldingsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

const HoldingEntry& HoldingsTableModel::entry(int row) const {
    // Two steps: the table row picks an index, and the index picks the entry. With rows_ = {4, 7},
    // row 1 is entry 7. The row must be below rowCount().
    return (*entries_)[rows_[static_cast<std::size_t>(row)]];
}

void HoldingsTableModel::setEntries(std::shared_ptr<const std::vector<HoldingEntry>> entries,
                                    std::vector<std::size_t> rows) {
    // The indexes in rows_ only make sense for the list they came with, so both are replaced
    // inside one reset and a view never sees a mixed pair.
    beginResetModel();
    entries_ = std::move(entries);
    rows_ = std::move(rows);
    endResetModel();
}

QVariant HoldingsTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return headers_.value(section);
    return {};
}

QVariant HoldingsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const HoldingEntry& e = entry(index.row());
    const HoldingResult& h = e.holding;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case symbol: return holdingsQ(h.symbol);
            case quantity: return formatQuantity(context_, h.quantity);
            // An absent figure (no quote or no rate) reads "—", never "$0.00".
            case averageCost: return formatMoney(context_, h.knownAverageCost(), holdingsQ(h.currency));
            // Market value and gain are shown in the model's currency, whereas the average cost
            // above uses the holding's own.
            case marketValue: return formatMoney(context_, h.marketValue, currency_);
            case unrealized: return formatMoney(context_, h.unrealized, currency_, {.signedValue = true});
            case weight: return formatPercent(context_, holdingsFraction(e.weight));
            default: return {};
        }
    }
    if (role == Qt::UserRole && index.column() == symbol) return holdingsQ(h.name);
    // An absent gain reports tone 0 rather than no value.
    if (role == DataTable::ToneRole && index.column() == unrealized)
        return h.unrealized ? shownSign(*h.unrealized, 2) : 0;
    if (role == Qt::ToolTipRole && index.column() == action && e.editable)
        return l10nOrEnglish(context_).commonEdit();
    return {};
}

HoldingsTable::HoldingsTable(QWidget* parent) : DataTable(parent) {
    setObjectName("holdingsTable");
    setAutoFit(false);  // the widths come from the table's width, below
    auto* cells = new HoldingsCellDelegate(this);
    // One delegate serves both columns and tells them apart by index. A view does not own its
    // delegates, so the table is its parent.
    setItemDelegateForColumn(HoldingsTableModel::symbol, cells);
    setItemDelegateForColumn(HoldingsTableModel::action, cells);
    // fitRows() counts kRow pixels for each row, so the minimum and the default height must both
    // equal it.
    verticalHeader()->setMinimumSectionSize(kRow);
    verticalHeader()->setDefaultSectionSize(kRow);
    // The height already covers the rows, and a scroll bar would take width from the columns.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCursor(Qt::PointingHandCursor);
}

void HoldingsTable::present(HoldingsTableModel* model, std::shared_ptr<const std::vector<HoldingEntry>> entries,
                            std::vector<std::size_t> rows) {
    setColumnKind(HoldingsTableModel::quantity, Column::number);
    setColumnKind(HoldingsTableModel::averageCost, Column::money);
    setColumnKind(HoldingsTableModel::marketValue, Column::money);
    setColumnKind(HoldingsTableModel::unrealized, Column::gain);
    setColumnKind(HoldingsTableModel::weight, Column::number);
    setSourceModel(model);
    setSortingEnabled(false);
    model->setEntries(std::move(entries), std::move(rows));
    // Has to follow setEntries(), because it counts the rows the model holds now.
    fitRows();
}

void HoldingsTable::fitRows() {
    // Before present() there may be no model, and the height then covers only the header and
    // frame. Three rows add 3 × 48 = 144 pixels.
    const int rows = model() ? model()->rowCount() : 0;
    setFixedHeight(kHeaderHeight + rows * kRow + 2 * frameWidth() + 2);
}

void HoldingsTable::resizeEvent(QResizeEvent* event) {
    DataTable::resizeEvent(event);
    // The weight and action columns have fixed widths; the other five share the rest in 11 parts,
    // 3 + 2 + 2 + 2 + 2. With a viewport of 764, one part is (764 − 104) / 11 = 60, giving 180 for
    // the symbol and 120 for each of the other four. Below 104 the parts become 0, not negative.
    const int fixed = 64 + 40;
    const double unit = std::max(0, viewport()->width() - fixed) / 11.0;
    const int flex[] = {3, 2, 2, 2, 2};
    // The index runs from symbol to unrealized in enum order. Rounding down keeps the sum from
    // exceeding the space available.
    for (int c = 0; c < 5; ++c) setColumnWidth(c, static_cast<int>(unit * flex[c]));
    setColumnWidth(HoldingsTableModel::weight, 64);
    setColumnWidth(HoldingsTableModel::action, 40);
}

}  // namespace qv
