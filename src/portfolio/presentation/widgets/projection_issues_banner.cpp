/*
 * Shows a card with the number of ledger issues and the first few reasons. The constructor creates
 * the icon, the title and a fixed set of labels once; build() then fills, shows or hides them from
 * the value of projectionIssuesProvider. setShownMessages() only stores the limit that build()
 * applies to the labels. The icon takes its colour from recolor(), which runs after a build and
 * from the base class's event().
 */
#include "portfolio/presentation/widgets/projection_issues_banner.h"

#include <QEvent>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"

namespace qv {

ProjectionIssuesBanner::ProjectionIssuesBanner(QWidget* parent)
    : ProjectionStatusWidget("ProjectionIssuesBanner", parent) {
    card_ = addHiddenCard("projectionIssuesCard", "errorContainerCard");
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    row->setSpacing(spacing::md);
    icon_ = new IconLabel(QStringLiteral("warning_amber"), 22, card_);
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(spacing::xs);
    title_ = new QLabel(card_);
    title_->setObjectName("projectionIssuesTitle");
    setTextStyle(title_, TextStyle::bodyMedium);
    setTextColor(title_, TextColor::onErrorContainer);
    QFont semibold = title_->font();
    semibold.setWeight(QFont::DemiBold);
    title_->setFont(semibold);
    column->addWidget(title_);
    // All kShownMessages labels exist from the start, so build() can index messages_ up to that
    // bound whatever the length of the list.
    for (int i = 0; i < kShownMessages; ++i) {
        auto* message = new ClampedLabel(2, card_);
        message->setObjectName("projectionIssueMessage");
        setTextStyle(message, TextStyle::bodySmall);
        setTextColor(message, TextColor::onErrorContainer);
        column->addWidget(message);
        messages_.push_back(message);
    }
    row->addLayout(column, 1);
}

void ProjectionIssuesBanner::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const auto issues = watch(projectionIssuesProvider);
    // An error counts as no list, so a failed recalculation hides the banner just as an empty
    // result does.
    const std::vector<ActivityIssue>* list = issues.isError() ? nullptr : issues.valueOrNull();
    if (!list || list->empty()) {
        // Hidden rather than empty, so the page's layout spends no spacing on it either.
        card_->hide();
        hide();
        return;
    }
    // Counts the whole list, not the labels: five issues read as 5 above three messages.
    title_->setText(l10n.projectionHealthIssues() + QStringLiteral(": ") + QString::number(list->size()));
    for (int i = 0; i < kShownMessages; ++i) {
        ClampedLabel* label = messages_[static_cast<std::size_t>(i)];
        // Both limits must allow a label. With a limit of 3 and two issues, labels 0 and 1 are
        // filled and label 2 is hidden, so no reason from an earlier, longer list stays on screen.
        if (i < shownMessages_ && static_cast<std::size_t>(i) < list->size()) {
            label->setFullText(QString::fromStdString((*list)[static_cast<std::size_t>(i)].message));
            label->show();
        } else {
            label->hide();
        }
    }
    card_->show();
    show();
    recolor();
    updateGeometry();
}

void ProjectionIssuesBanner::setShownMessages(int count) {
    // A negative count becomes 0 and 7 becomes 3.
    shownMessages_ = std::clamp(count, 0, kShownMessages);
    if (shownMessages_ == 0) {
        // One dense line: the count beside the icon.
        if (auto* row = card_->layout()) row->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::sm);
        icon_->setFixedSize(18, 18);
    }
}

void ProjectionIssuesBanner::recolor() {
    icon_->setColor(Theme::of(this).colors.onErrorContainer);
}

}  // namespace qv
