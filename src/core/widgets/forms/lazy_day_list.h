#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDate>
#include <QListView>
#include <QVariant>

#include <functional>
#include <vector>

namespace qv {

// One record of a day-grouped list. Trailing texts are figures: right-aligned, the first one in
// `trailingColor` when that is valid (a gain colour).
struct DayListItem {
    QDate day;
    QString title;
    QString subtitle;
    QString trailing;
    QString trailingNote;
    QColor trailingColor;
    QVariant payload;
};

// A row of the list: a day header, or the item with index `item`.
struct DayListRow {
    bool header = false;
    int item = -1;
    QDate day;
    friend bool operator==(const DayListRow&, const DayListRow&) = default;
};

// The rows for items in list order: a header before the first item and before every item whose day
// differs from the item before it.
std::vector<DayListRow> dayListRows(const std::vector<QDate>& days);

// The items of a LazyDayList with their day headers, as rows of one list.
class DayListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { isHeaderRole = Qt::UserRole + 1, itemIndexRole, subtitleRole, trailingRole, trailingNoteRole,
                trailingColorRole, payloadRole };

    explicit DayListModel(QObject* parent = nullptr);

    void setItems(std::vector<DayListItem> items);
    // Adds items after the last one (a further page); a header opens only where the day changes.
    void appendItems(std::vector<DayListItem> items);
    void setHeaderText(std::function<QString(const QDate&)> headerText);

    const std::vector<DayListItem>& items() const { return items_; }
    const std::vector<DayListRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<DayListItem> items_;
    std::vector<DayListRow> rows_;
    std::function<QString(const QDate&)> headerText_;
};

// A long list of records grouped by day, painted by a delegate (no widget per row). When the view
// comes within `threshold` rows of its end it calls the near-end callback once for that length, so
// the owner can load the next page and append it.
class LazyDayList : public QListView {
    Q_OBJECT
public:
    explicit LazyDayList(QWidget* parent = nullptr);

    // Room below the last row (the page frame asks for it where floating controls cover the list's end).
    Q_INVOKABLE void setBottomRoom(int room);
    int bottomRoom() const { return viewportMargins().bottom(); }

    DayListModel* dayModel() const { return model_; }
    void setItems(std::vector<DayListItem> items);
    void appendItems(std::vector<DayListItem> items);
    void setNearEnd(std::function<void()> onNearEnd, int threshold = 10);

signals:
    // An item was clicked or Enter was pressed on it.
    void itemActivated(int item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Day headers are not stops for the keyboard: the cursor goes on to the next item.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void checkNearEnd();

    DayListModel* model_;
    std::function<void()> onNearEnd_;
    int threshold_ = 10;
    int askedAtCount_ = -1;
};

}  // namespace qv
