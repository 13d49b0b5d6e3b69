/*
 * Shows the rows of a flat source model in sorted order without moving its data. order_ gives the
 * source row of a view row and position_ is its inverse; both empty means the source's own order.
 * sort() builds a new order and carries persistent indexes over to it, while a reset or a change
 * of rows, columns or layout in the source drops the order. The two vectors must change together,
 * inside the matching begin and end signals.
 */
#include "core/widgets/data_table_sort_proxy.h"

#include <algorithm>

#include "core/widgets/data_table.h"
#include "core/domain/one_of.h"

namespace qv {
namespace {

// An invalid variant and types outside this list count as not numeric, which makes sort() compare
// the column as text.
bool isNumericVariant(const QVariant& v) {
    using T = QMetaType;
    return isOneOf(v.typeId(), T::Int, T::UInt, T::LongLong, T::ULongLong, T::Double, T::Float);
}

}  // namespace

void DataTableSortProxy::setSourceModel(QAbstractItemModel* source) {
    beginResetModel();
    // Has to run before the base call, while sourceModel() still returns the old model. Otherwise
    // its signals would go on resetting this proxy.
    if (QAbstractItemModel* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    order_.clear();
    position_.clear();
    column_ = -1;
    if (source) {
        // These signals arrive after the source has changed, when the stored rows no longer match
        // it. A full reset makes the views read everything again in source order.
        auto restart = [this] {
            beginResetModel();
            order_.clear();
            position_.clear();
            column_ = -1;
            endResetModel();
        };
        // A source reset is passed on in two halves, so views hear of it before the old data goes.
        // The order is cleared before endResetModel, since views read rows as soon as that is
        // emitted.
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            order_.clear();
            position_.clear();
            column_ = -1;
            endResetModel();
        });
        connect(source, &QAbstractItemModel::rowsInserted, this, restart);
        connect(source, &QAbstractItemModel::rowsRemoved, this, restart);
        connect(source, &QAbstractItemModel::rowsMoved, this, restart);
        connect(source, &QAbstractItemModel::columnsInserted, this, restart);
        connect(source, &QAbstractItemModel::columnsRemoved, this, restart);
        connect(source, &QAbstractItemModel::layoutChanged, this, restart);
        // The order stays as last sorted even if the changed values would now sort elsewhere.
        connect(source, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from,
                                                                         const QModelIndex& to) {
            // Sorted rows may be anywhere: repaint the columns over all rows (only visible ones draw).
            if (rowCount() > 0) emit dataChanged(index(0, from.column()), index(rowCount() - 1, to.column()));
        });
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    endResetModel();
}

int DataTableSortProxy::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->rowCount();
}

int DataTableSortProxy::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

// The model is flat, so row and column identify a cell and the index carries no pointer.
// rowCount() reads the source live.
QModelIndex DataTableSortProxy::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
    return createIndex(row, column);
}

QModelIndex DataTableSortProxy::parent(const QModelIndex&) const { return {}; }

QVariant DataTableSortProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!sourceModel()) return {};
    // Columns are never reordered; rows are (their header numbers follow the records).
    if (orientation == Qt::Horizontal) return sourceModel()->headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}

QModelIndex DataTableSortProxy::mapToSource(const QModelIndex& proxy) const {
    if (!proxy.isValid() || !sourceModel()) return {};
    // Between a row change in the source and the reset that follows, rowCount() can already exceed
    // the stored order; such rows map to nothing.
    if (!order_.empty() && size_t(proxy.row()) >= order_.size()) return {};
    // With order_ {2, 0, 1}, view row 0 shows source row 2; position_ is then {1, 2, 0} and leads
    // source row 2 back to view row 0.
    const int row = order_.empty() ? proxy.row() : order_[size_t(proxy.row())];
    return sourceModel()->index(row, proxy.column());
}

QModelIndex DataTableSortProxy::mapFromSource(const QModelIndex& source) const {
    if (!source.isValid()) return {};
    if (!position_.empty() && size_t(source.row()) >= position_.size()) return {};
    const int row = position_.empty() ? source.row() : position_[size_t(source.row())];
    return index(row, source.column());
}

void DataTableSortProxy::sort(int column, Qt::SortOrder order) {
    QAbstractItemModel* source = sourceModel();
    if (!source) return;
    const int n = source->rowCount();
    // Stays empty for a column out of range, such as -1, and thereby restores the source's order.
    std::vector<int> next;
    if (column >= 0 && column < source->columnCount()) {
        next.resize(size_t(n));
        for (int i = 0; i < n; ++i) next[size_t(i)] = i;
        std::vector<double> numbers(static_cast<size_t>(n));
        bool numeric = true;
        // Keys are read once per row up front, so comparisons do not call the model. The first
        // value that is not a number ends the loop and the whole column sorts as text, where "10"
        // comes before "9".
        for (int row = 0; row < n && numeric; ++row) {
            const QVariant v = source->index(row, column).data(DataTable::SortRole);
            numeric = isNumericVariant(v);
            if (numeric) numbers[size_t(row)] = v.toDouble();
        }
        if (numeric) {
            std::stable_sort(next.begin(), next.end(),
                             [&](int a, int b) { return numbers[size_t(a)] < numbers[size_t(b)]; });
        } else {
            std::vector<QString> texts(static_cast<size_t>(n));
            for (int row = 0; row < n; ++row) {
                QVariant v = source->index(row, column).data(DataTable::SortRole);
                if (!v.isValid()) v = source->index(row, column).data(Qt::DisplayRole);
                texts[size_t(row)] = v.toString().toCaseFolded();
            }
            std::stable_sort(next.begin(), next.end(),
                             [&](int a, int b) { return texts[size_t(a)] < texts[size_t(b)]; });
        }
        // Reversing also turns ties round: the values 5, 3, 5 give rows 1, 0, 2 ascending and 2,
        // 0, 1 descending.
        if (order == Qt::DescendingOrder) std::reverse(next.begin(), next.end());
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selection and the current row follow their records.
    const QModelIndexList before = persistentIndexList();
    QList<int> sourceRows;
    sourceRows.reserve(before.size());
    // Must use the old order, so it runs before order_ is replaced; the source rows noted here are
    // what links old positions to new ones.
    for (const QModelIndex& i : before) sourceRows.append(mapToSource(i).row());
    order_ = std::move(next);
    position_.assign(order_.size(), 0);
    // Builds the inverse: the source row at view row i gets position i.
    for (size_t i = 0; i < order_.size(); ++i) position_[size_t(order_[i])] = int(i);
    column_ = column;
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after.append(mapFromSource(source->index(sourceRows[k], before[k].column())));
    // The two lists match entry by entry. Without this step the selection would stay at its old
    // row numbers and point to other records.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
}  // namespace qv
