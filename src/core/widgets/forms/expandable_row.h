#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace qv {

class IconLabel;

// A row with a title, an optional subtitle and a chevron; clicking it (or Enter/Space) shows or hides
// the body below it.
class ExpandableRow : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the body.
    ExpandableRow(const QString& title, QWidget* body, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);  // empty hides it
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QWidget* body() const { return body_; }
    QWidget* header() const { return header_; }

signals:
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* header_;
    QLabel* title_;
    QLabel* subtitle_;
    IconLabel* chevron_;
    QWidget* body_;
    bool expanded_ = false;
};

}  // namespace qv
