#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

#include "core/widgets/data_table.h"

namespace qv {

struct HoldingEntry;

// The holdings of one group as table rows.
class HoldingsTableModel : public QAbstractTableModel {
public:
    enum Column { symbol, quantity, averageCost, marketValue, unrealized, weight, action, columnCount_ };

    HoldingsTableModel(QString currency, QWidget* context);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    const HoldingEntry& entry(int row) const;
    // The rows are entries of the page's figures, shared rather than copied: a group can hold thousands.
    void setEntries(std::shared_ptr<const std::vector<HoldingEntry>> entries, std::vector<std::size_t> rows);

    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::shared_ptr<const std::vector<HoldingEntry>> entries_;
    std::vector<std::size_t> rows_;
    QString currency_;
    QWidget* context_;
    QStringList headers_;
};

// The kit's table sized to its rows (the page scrolls, not the table); columns share the width by
// weight. The page's sort drop-down orders the rows, so the headers do not sort.
class HoldingsTable : public DataTable {
public:
    static constexpr int kRow = 48;

    explicit HoldingsTable(QWidget* parent = nullptr);
    // The columns take their widths from the table's width (resizeEvent), so the rows come after the
    // model is set: a table measures the rows of a model it is given, which is wasted work here.
    void present(HoldingsTableModel* model, std::shared_ptr<const std::vector<HoldingEntry>> entries,
                 std::vector<std::size_t> rows);
    void fitRows();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace qv
