#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>

class QPushButton;
class QVBoxLayout;

namespace qv {

// A page body that scrolls one column of rows, centred and at most `maxWidth` wide, with `bottomRoom`
// free below the last row so a floating button never covers it. Replacing the rows keeps the scroll
// position.
class ScrollColumn : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollColumn(int maxWidth = 880, int bottomRoom = 88, QWidget* parent = nullptr);

    // Takes ownership of the rows; the old ones are deleted.
    void setRows(const QList<QWidget*>& rows);
    QList<QWidget*> rows() const { return rows_; }
    QVBoxLayout* column() const { return column_; }

private:
    QWidget* inner_;
    QVBoxLayout* column_;
    QList<QWidget*> rows_;
};

// A scroll area for dialog content: as tall as its content wants, scrolling only when the window
// is smaller.
class DialogScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit DialogScrollArea(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The extended floating action button of a page: an icon and a label.
QPushButton* createExtendedFab(const QString& label, const QString& iconLigature, QWidget* parent = nullptr);

}  // namespace qv
