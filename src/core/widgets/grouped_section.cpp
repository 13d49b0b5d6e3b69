/*
 * Builds the pieces of a grouped list: a panel of stacked rows, a panel around a single row, a
 * thin divider and a section title. Colours and shapes are left to the kit roles set here, while
 * this code fixes margins and heights.
 */
#include "core/widgets/grouped_section.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"

namespace qv {

namespace {
constexpr int kDividerIndent = 56;
}

AppGroupedSection::AppGroupedSection(const QList<QWidget*>& children, QMargins margin, QWidget* parent)
    : QFrame(parent) {
    setObjectName("AppGroupedSection");
    // The caller's margin lies outside the panel. It is kept in the frame's contents margins,
    // where margin() reads it back, and the outer layout adds none of its own.
    setContentsMargins(margin);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    panel_ = new QFrame(this);
    panel_->setObjectName("groupedSectionPanel");
    setKitRole(panel_, "groupedSection");
    rows_ = new QVBoxLayout(panel_);
    rows_->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    rows_->setSpacing(0);
    outer->addWidget(panel_);
    for (QWidget* child : children) addRow(child);
}

void AppGroupedSection::addRow(QWidget* row) {
    // Adding the row to the layout makes it a child of the panel, which then owns it.
    rows_->addWidget(row);
}

AppListRowCard::AppListRowCard(QWidget* child, QMargins margin, QWidget* parent) : QFrame(parent), child_(child) {
    setObjectName("AppListRowCard");
    setContentsMargins(margin);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setObjectName("listRowCardPanel");
    setKitRole(panel, "listRowCard");
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(0, 0, 0, 0);
    // A null child leaves an empty panel, and child() returns null.
    if (child_) inner->addWidget(child_);
    outer->addWidget(panel);
}

AppGroupDivider::AppGroupDivider(QWidget* parent) : QWidget(parent) {
    setObjectName("AppGroupDivider");
    setFixedHeight(1);
    auto* row = new QHBoxLayout(this);
    // The indent goes on the side where reading starts: the margins are 56, 0, 0, 0 from left to
    // right and 0, 0, 56, 0 from right to left. The direction is read once, at construction.
    row->setContentsMargins(isLeftToRight() ? kDividerIndent : 0, 0, isLeftToRight() ? 0 : kDividerIndent, 0);
    auto* line = new QWidget(this);
    setKitRole(line, "divider");
    line->setFixedHeight(1);
    row->addWidget(line);
}

AppSectionHeader::AppSectionHeader(const QString& title, QWidget* parent) : QLabel(title, parent) {
    setObjectName("AppSectionHeader");
    setTextFormat(Qt::PlainText);
    setKitRole(this, "sectionHeader");
    setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::sm);
}

}  // namespace qv
