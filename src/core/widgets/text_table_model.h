#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace qv {

// One cell of a TextTableModel: the text shown and, where it differs, what the data table sorts by, the
// currency shown after an amount and the tone of a gain.
struct TextCell {
    TextCell() = default;
    TextCell(QString text, QVariant sort = {}, QString currency = {}, QVariant tone = {}, QString toolTip = {})
        : text(std::move(text)), sort(std::move(sort)), currency(std::move(currency)), tone(std::move(tone)),
          toolTip(std::move(toolTip)) {}

    QString text;
    QVariant sort;      // absent: the text
    QString currency;   // money columns
    QVariant tone;      // gain columns: above 0 a gain, below 0 a loss
    QString toolTip;
};

// A read-only table of prepared cells for a DataTable: the rows are built once by the page, so the
// table scrolls any number of them without asking anything per row.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TextTableModel(QStringList headers, QObject* parent = nullptr);

    void setRows(std::vector<std::vector<TextCell>> rows);
    void setHeaders(QStringList headers);
    const std::vector<std::vector<TextCell>>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList headers_;
    std::vector<std::vector<TextCell>> rows_;
};

}  // namespace qv
