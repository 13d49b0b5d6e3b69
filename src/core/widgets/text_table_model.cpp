/*
 * Serves prepared cells to a table view by row, column and role. The headers alone fix the number
 * of columns, while rows may be shorter. New rows replace the old ones in a model reset, so views
 * drop their selection and indexes.
 */
#include "core/widgets/text_table_model.h"

#include "core/widgets/data_table.h"

namespace qv {

TextTableModel::TextTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

void TextTableModel::setRows(std::vector<std::vector<TextCell>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TextTableModel::setHeaders(QStringList headers) {
    headers_ = std::move(headers);
    emit headerDataChanged(Qt::Horizontal, 0, int(headers_.size()) - 1);
}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& row = rows_[std::size_t(index.row())];
    // With four headers and a row of three cells, column 3 yields an invalid value and stays
    // blank.
    if (index.column() >= int(row.size())) return {};
    const TextCell& cell = row[std::size_t(index.column())];
    switch (role) {
        case Qt::DisplayRole: return cell.text;
        case Qt::ToolTipRole: return cell.toolTip.isEmpty() ? QVariant() : QVariant(cell.toolTip);
        // Numbers shown as formatted text need `sort`; otherwise "10" would come before "9".
        case DataTable::SortRole: return cell.sort.isValid() ? cell.sort : QVariant(cell.text);
        case DataTable::CurrencyRole: return cell.currency.isEmpty() ? QVariant() : QVariant(cell.currency);
        case DataTable::ToneRole: return cell.tone;
        default: return {};
    }
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return headers_.value(section);
}

}  // namespace qv
