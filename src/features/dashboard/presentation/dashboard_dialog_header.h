#pragma once

#include <QString>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qv {

// The header row of the dashboard's detail dialogs: a column of titles that takes the width, then the
// icon buttons.
struct DashboardDialogHeader {
    QHBoxLayout* row = nullptr;
    QVBoxLayout* titles = nullptr;

    // An 18 px icon button at the top of the row, `name` its tooltip and its name for assistive technology.
    QToolButton* addButton(const char* icon, const QString& name, const char* objectName, QWidget* parent) const;
};

// The row's parts `spacing` apart; the titles 2 apart.
DashboardDialogHeader dashboardDialogHeader(int spacing);

}  // namespace qv
