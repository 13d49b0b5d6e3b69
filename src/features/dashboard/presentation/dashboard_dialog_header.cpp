/*
 * Builds the header row for dialogs and adds icon buttons to it, in the order of the calls.
 */
#include "features/dashboard/presentation/dashboard_dialog_header.h"

#include "core/widgets/app_button.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

// Needs a header made by dashboardDialogHeader(), since row is null in a default one.
QToolButton* DashboardDialogHeader::addButton(const char* icon, const QString& name, const char* objectName,
                                              QWidget* parent) const {
    auto* button = createIconButton(QString::fromLatin1(icon), name, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    button->setIconSize(QSize(18, 18));
    row->addWidget(button, 0, Qt::AlignTop);
    return button;
}

DashboardDialogHeader dashboardDialogHeader(int spacing) {
    DashboardDialogHeader header;
    header.row = new QHBoxLayout;
    header.row->setSpacing(spacing);
    header.titles = new QVBoxLayout;
    header.titles->setSpacing(2);
    // The stretch gives the titles all spare width and pushes the buttons to the end.
    header.row->addLayout(header.titles, 1);
    return header;
}

}  // namespace qv
