#pragma once

#include <QTableView>

class QAbstractProxyModel;

namespace qv {

// The data table of every page: records with several figures in aligned columns. Give it any
// QAbstractItemModel and say which columns hold figures; the table does the rest the same way on every
// page: text left and figures right-aligned in tabular digits, amounts with their currency, gains and
// losses in the gain colours (in their text tones), 12 px cell padding, compact 32 px rows, horizontal
// rules only, sortable headers, row selection by mouse and keyboard (arrows, Page Up/Down, Home/End;
// Enter activates; Tab leaves the table), a focus ring on the current row while the keyboard is in use,
// and smooth scrolling at 100,000 rows (fixed row heights, nothing measured per row).
//
//   auto* table = new DataTable;
//   table->setSourceModel(model);                          // the table sorts through its own proxy
//   table->setColumnKind(2, DataTable::Column::money);    // "$1,890.20" right-aligned
//   table->setColumnKind(3, DataTable::Column::gain);     // "+12.40" in the gain colour
//   table->setStretchColumn(0);
//   connect(table, &DataTable::rowActivated, page, [](int sourceRow) { ... });
//
// What the model gives, per cell:
//   Qt::DisplayRole          the text as shown: amounts already formatted (formatMoney and friends),
//                            so privacy masking and locale stay the formatters' business;
//   DataTable::SortRole      the value to sort by (a number for figures); DisplayRole when absent;
//   DataTable::CurrencyRole  money columns: the currency code, shown muted after the amount (columns
//                            that mix currencies, and currencies without a symbol);
//   DataTable::ToneRole      gain columns: above 0 a gain, below 0 a loss, 0 no change; when absent
//                            the sign of SortRole decides;
//   Qt::DecorationRole       text columns: a QIcon drawn 18 px before the text;
//   Qt::ToolTipRole          as usual.
// A model that sorts itself better than a proxy can (a database query, say) goes in with setModel; the
// table then calls its sort() when a header is clicked.
class DataTable : public QTableView {
    Q_OBJECT
public:
    enum Role { SortRole = Qt::UserRole + 700, CurrencyRole, ToneRole };
    enum class Column { text, number, money, gain };

    static constexpr int kRowHeight = 32;
    static constexpr int kHeaderHeight = 36;
    static constexpr int kCellPadding = 12;
    static constexpr int kIconSize = 18;

    explicit DataTable(QWidget* parent = nullptr);

    // Shows `model` through the table's sorting proxy; the table does not take ownership.
    void setSourceModel(QAbstractItemModel* model);
    QAbstractItemModel* sourceModel() const;
    void setModel(QAbstractItemModel* model) override;

    void setColumnKind(int column, Column kind);
    Column columnKind(int column) const;
    // The column that takes the width left over (none: -1, the last column keeps its own width).
    void setStretchColumn(int column);
    // Shown in the middle of the table while it has no rows.
    void setEmptyText(const QString& text);

    // The source model's row of a row of the view, and back (-1 when there is none).
    int sourceRow(int viewRow) const;
    int viewRow(int sourceRow) const;
    // The source row of the current row, or -1.
    int currentSourceRow() const;

    // Column widths from the header and a sample of the rows (a few dozen, however many there are).
    void fitColumns();
    // Off for a table whose owner sets its column widths itself: the table then measures nothing.
    void setAutoFit(bool on);

signals:
    // Enter or a double click on a row.
    void rowActivated(int sourceRow);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Delegate;
    class Header;
    friend class Delegate;
    friend class Header;

    void updateStretch();

    QAbstractProxyModel* proxy_;
    Delegate* delegate_;
    Header* header_;
    QList<Column> kinds_;
    int stretch_ = -1;
    QString emptyText_;
    QFont numberFont_;
    int currencySlot_ = 0;
    bool autoFit_ = true;
    QString fittedFont_;  // the font the columns were last measured in
};

}  // namespace qv
