#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QTimer>

#include <string>

namespace qv {

// The inbox rows inside the page's scroll area: as tall as its rows (the page scrolls, not the list).
// A click taps a row; holding the button, a right click or the menu key is the long press; Enter and
// Space tap the current row.
class MailListView : public QListView {
    Q_OBJECT
public:
    explicit MailListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

signals:
    void tapped(const std::string& id);
    void longPressed(const std::string& id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Keeps the height at the sum of the rows, less the gap below the last.
    void fitHeight();
    std::string idAt(const QModelIndex& index) const;

    QTimer hold_;
    QPersistentModelIndex pressed_;
    bool held_ = false;
};

}  // namespace qv
