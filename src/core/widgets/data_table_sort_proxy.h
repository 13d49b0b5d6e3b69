#pragma once

#include <QAbstractProxyModel>

#include <vector>

namespace qv {

// The table's sorting proxy: a flat table seen through a permutation of its rows. A sort reads each
// row's key once (SortRole; numbers as numbers, else the shown text) and sorts row numbers by key, so
// 100,000 rows sort in milliseconds. Any change of the source's rows starts again from its own order.
class DataTableSortProxy : public QAbstractProxyModel {
public:
    using QAbstractProxyModel::QAbstractProxyModel;

    void setSourceModel(QAbstractItemModel* source) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;

    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<int> order_;     // view row -> source row (empty: the source's order)
    std::vector<int> position_;  // source row -> view row
    int column_ = -1;
};

}  // namespace qv
