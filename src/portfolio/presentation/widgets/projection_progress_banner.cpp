/*
 * Draws one card with two alternative bodies, a running one with spinner, percent and bar, and a
 * failed one with icon and text. The constructor creates both, and build() picks at most one from
 * the phase of the current progress, gives the card the matching role and hides everything in the
 * other phases. Each build ends by recolouring the error icon and asking the layout for a new
 * height.
 */
#include "portfolio/presentation/widgets/projection_progress_banner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/localization/l10n_ext.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/projection_status_providers.h"

namespace qv {

namespace {

constexpr int kBarSteps = 1000;

// Successive running reports keep the same role, so comparing first means setKitRole() is called
// only when the card changes between its normal and its error look.
void setCardRole(QWidget* card, const char* role) {
    if (card->property("kitRole").toString() != QLatin1String(role)) setKitRole(card, role);
}

}  // namespace

ProjectionProgressBanner::ProjectionProgressBanner(QWidget* parent)
    : ProjectionStatusWidget("ProjectionProgressBanner", parent) {
    card_ = addHiddenCard("projectionProgressCard", "card");
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    column->setSpacing(0);

    running_ = new QWidget(card_);
    auto* runningColumn = new QVBoxLayout(running_);
    runningColumn->setContentsMargins(0, 0, 0, 0);
    runningColumn->setSpacing(spacing::sm);
    auto* runningRow = new QHBoxLayout;
    runningRow->setSpacing(spacing::md);
    spinner_ = new ProgressSpinner(18, running_);
    percent_ = new QLabel(running_);
    percent_->setObjectName("projectionProgressText");
    setTextStyle(percent_, TextStyle::bodyMedium);
    runningRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    runningRow->addWidget(percent_, 1, Qt::AlignVCenter);
    runningColumn->addLayout(runningRow);
    bar_ = new QProgressBar(running_);
    bar_->setObjectName("projectionProgressBar");
    setKitRole(bar_, "linearProgress");
    // A thousand steps let the bar move in tenths of a percent, finer than the whole percents in
    // the text.
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    runningColumn->addWidget(bar_);
    column->addWidget(running_);

    failed_ = new QWidget(card_);
    auto* failedRow = new QHBoxLayout(failed_);
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(spacing::md);
    failedIcon_ = new IconLabel(QStringLiteral("error"), 22, failed_);
    failedText_ = new QLabel(failed_);
    failedText_->setObjectName("projectionFailedText");
    failedText_->setWordWrap(true);
    setTextStyle(failedText_, TextStyle::bodyMedium);
    setTextColor(failedText_, TextColor::onErrorContainer);
    failedRow->addWidget(failedIcon_, 0, Qt::AlignVCenter);
    failedRow->addWidget(failedText_, 1, Qt::AlignVCenter);
    column->addWidget(failed_);
}

void ProjectionProgressBanner::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // The watched stream may not have reported yet; passing the container as well lets the
    // coordinator's current progress stand in, so a banner opened during a run shows it at once.
    const ProjectionProgress progress = currentProjectionProgress(watch(projectionProgressProvider), container());
    if (progress.phase == ProjectionPhase::failed) {
        setCardRole(card_, "errorContainerCard");
        failedText_->setText(l10n.projectionFailed());
        running_->hide();
        failed_->show();
        card_->show();
    } else if (isProjectionActive(progress.phase)) {
        setCardRole(card_, "card");
        percent_->setText(l10n.projectionCalculating() + QStringLiteral(" ") +
                          QString::number(projectionPercent(progress.fraction)) + QStringLiteral("%"));
        // The clamp matters because QProgressBar ignores a value outside its range: 1.2 gives 1000
        // here instead of leaving the old position. Rounding puts 0.375 at 375 and keeps a product
        // just under a whole step from losing that step.
        bar_->setValue(static_cast<int>(std::lround(std::clamp(progress.fraction, 0.0, 1.0) * kBarSteps)));
        // The other body is hidden before this one is shown, so the card never has to make room
        // for both.
        failed_->hide();
        running_->show();
        card_->show();
    } else {
        card_->hide();
    }
    // Hidden rather than empty, so the page's layout spends no spacing on it either.
    setVisible(!card_->isHidden());
    recolor();
    updateGeometry();
}

void ProjectionProgressBanner::recolor() {
    failedIcon_->setColor(Theme::of(this).colors.onErrorContainer);
}

}  // namespace qv
