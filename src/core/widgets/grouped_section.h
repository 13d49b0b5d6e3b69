#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QMargins>
#include <QWidget>

class QVBoxLayout;

namespace qv {

// Rows stacked on one rounded surface panel: the grouped-list style of the settings pages.
class AppGroupedSection : public QFrame {
    Q_OBJECT
public:
    explicit AppGroupedSection(const QList<QWidget*>& children = {}, QMargins margin = QMargins(),
                               QWidget* parent = nullptr);
    void addRow(QWidget* row);
    QMargins margin() const { return contentsMargins(); }

private:
    QFrame* panel_;
    QVBoxLayout* rows_;
};

// One row on its own rounded surface panel.
class AppListRowCard : public QFrame {
    Q_OBJECT
public:
    explicit AppListRowCard(QWidget* child, QMargins margin = QMargins(), QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

private:
    QWidget* child_;
};

// A hairline between rows of a grouped section, indented 56 from the start.
class AppGroupDivider : public QWidget {
    Q_OBJECT
public:
    explicit AppGroupDivider(QWidget* parent = nullptr);
};

// The title above a grouped section. Plain text.
class AppSectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit AppSectionHeader(const QString& title, QWidget* parent = nullptr);
};

}  // namespace qv
