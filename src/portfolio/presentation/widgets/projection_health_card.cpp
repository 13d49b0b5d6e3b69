/*
 * Turns the state of the portfolio projection into a card. A free function weighs the progress
 * report, the stored row and the issue count into an icon, a colour, a status and detail lines,
 * and build() copies that into child widgets the constructor made once. The retry button writes
 * nothing to the card: it has the kernel result computed again, and the outcome comes back through
 * the watched providers, with a snackbar added on failure.
 */
#include "portfolio/presentation/widgets/projection_health_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/failure_snackbar.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/presentation/projection_status_providers.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"

namespace qv {

namespace {

// "yyyy-MM-dd HH:mm" of the moment in local time.
QString localMinute(const DateTime& moment) {
    // Day and clock are both taken from the converted value, so they roll over together: 20:00 UTC
    // on 5 March at +05:30 gives 01:30 on 6 March.
    const DateTime local = moment.toLocal();
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.hour(), local.minute());
    return QString::fromStdString(local.dayKey()) + QLatin1Char(' ') + QLatin1String(clock);
}

// There is no default label, so a compiler that checks enum switches can point out a role added
// later. Primary leaves through the break to the final return, which also covers a value outside
// the enum.
QColor colorOf(TextColor role, const ColorScheme& s) {
    switch (role) {
    case TextColor::error:
        return s.error;
    case TextColor::tertiary:
        return s.tertiary;
    case TextColor::onSurfaceVariant:
        return s.onSurfaceVariant;
    case TextColor::onErrorContainer:
        return s.onErrorContainer;
    case TextColor::onInverseSurface:
        return s.onInverseSurface;
    case TextColor::onSurface:
        return s.onSurface;
    case TextColor::primary:
        break;
    }
    return s.primary;
}

}  // namespace

ProjectionHealthView projectionHealthView(const ProjectionProgress& progress,
                                          const std::optional<ProjectionStateRecord>& row, std::size_t issueCount,
                                          const AppLocalizations& l10n) {
    ProjectionHealthView view;
    const bool failedRun = progress.phase == ProjectionPhase::failed;
    const bool storedError = row && row->lastError.has_value();
    // The order of the branches is the priority. An active run hides an old stored error, and a
    // stored error hides a dirty mark. The test for a missing row must stay ahead of the dirtyFrom
    // test, which dereferences the row.
    if (failedRun) {
        view = {QStringLiteral("error"), TextColor::error, l10n.projectionHealthFailed(), {}, false};
    } else if (isProjectionActive(progress.phase)) {
        view = {QStringLiteral("sync"),
                TextColor::primary,
                l10n.projectionCalculating() + QStringLiteral(" ") +
                    QString::number(projectionPercent(progress.fraction)) + QStringLiteral("%"),
                {},
                false};
    } else if (!row) {
        view = {
            QStringLiteral("hourglass_empty"), TextColor::onSurfaceVariant, l10n.projectionHealthNoData(), {}, false};
    } else if (storedError) {
        view = {QStringLiteral("error"), TextColor::error, l10n.projectionHealthFailed(), {}, false};
    } else if (!row->dirtyFrom) {
        view = {QStringLiteral("check_circle"), TextColor::primary, l10n.projectionHealthOk(), {}, false};
    } else {
        view = {QStringLiteral("update"), TextColor::tertiary, l10n.projectionHealthDirty(), {}, false};
    }

    // The details don't depend on the branch taken above. The row gives two lines, the count one,
    // and the two errors one each, so 2 + 1 + 2 = 5 is the most, matching kMaxDetails.
    if (row) {
        view.details.push_back(l10n.projectionHealthLast() + QStringLiteral(": ") + localMinute(row->updatedAt));
        view.details.push_back(l10n.projectionHealthVersion() + QStringLiteral(": ") + QString::number(row->version));
    }
    view.details.push_back(l10n.projectionHealthIssues() + QStringLiteral(": ") + QString::number(issueCount));
    // The two errors are not compared, so the same text appears twice when the run's failure was
    // also stored.
    if (progress.failure) view.details.push_back(QString::fromStdString(progress.failure->message));
    if (storedError) view.details.push_back(QString::fromStdString(*row->lastError));

    // Decided apart from the status: a run in progress over a dirty row shows its percentage and
    // still offers the button, while a missing row without a failed run does not.
    view.offersRecalculate = failedRun || storedError || (row && row->dirtyFrom.has_value());
    return view;
}

ProjectionHealthCard::ProjectionHealthCard(QWidget* parent) : ProjectionStatusWidget("ProjectionHealthCard", parent) {
    setKitRole(this, "card");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    row->setSpacing(spacing::md);

    icon_ = new IconLabel(QStringLiteral("hourglass_empty"), 24, this);
    icon_->setObjectName("projectionHealthIcon");
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(spacing::xs);
    title_ = new QLabel(this);
    title_->setObjectName("projectionHealthTitle");
    setTextStyle(title_, TextStyle::titleMedium);
    column->addWidget(title_);
    status_ = new QLabel(this);
    status_->setObjectName("projectionHealthStatus");
    setTextStyle(status_, TextStyle::bodyMedium);
    column->addWidget(status_);
    // All the detail labels exist from the start, hidden and under one object name; build() relies
    // on their order in details_ to match the order of the view's lines.
    for (int i = 0; i < kMaxDetails; ++i) {
        auto* detail = new ClampedLabel(3, this);
        detail->setObjectName("projectionHealthDetail");
        setTextStyle(detail, TextStyle::bodySmall);
        setTextColor(detail, TextColor::onSurfaceVariant);
        detail->hide();
        column->addWidget(detail);
        details_.push_back(detail);
    }
    // Only the text column stretches, so the icon and the button keep their own width.
    row->addLayout(column, 1);

    retry_ = createButton(QString(), ButtonVariant::text, {}, this);
    retry_->setObjectName("projectionHealthRetry");
    retry_->hide();
    connect(retry_, &QPushButton::clicked, this, [this] { recalculate(); });
    row->addWidget(retry_, 0, Qt::AlignVCenter);
}

void ProjectionHealthCard::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const auto state = watch(projectionStateProvider);
    const auto issues = watch(projectionIssuesProvider);
    const ProjectionProgress progress = currentProjectionProgress(watch(projectionProgressProvider), container());

    // A provider that failed counts as having no value; one that reloads keeps showing its last value.
    std::optional<ProjectionStateRecord> row;
    if (!state.isError() && state.valueOrNull()) row = *state.valueOrNull();
    std::size_t issueCount = 0;
    // Issues without a usable value count as 0, so the detail line is present in any case.
    if (!issues.isError() && issues.valueOrNull()) issueCount = issues.valueOrNull()->size();

    const ProjectionHealthView view = projectionHealthView(progress, row, issueCount, l10n);
    title_->setText(l10n.projectionHealth());
    icon_->setLigature(view.icon);
    // Kept so that recolor() can look the colour up again without working out the view.
    statusColor_ = view.color;
    status_->setText(view.status);
    setTextColor(status_, view.color);
    // Runs over the labels, not the lines, so labels left from a longer view are hidden: going
    // from five lines to three hides the last two.
    for (std::size_t i = 0; i < details_.size(); ++i) {
        if (i < view.details.size()) {
            details_[i]->setFullText(view.details[i]);
            details_[i]->show();
        } else {
            details_[i]->hide();
        }
    }
    retry_->setText(l10n.projectionHealthRetry());
    retry_->setVisible(view.offersRecalculate);
    recolor();
}

void ProjectionHealthCard::recalculate() {
    ProviderContainer& c = container();
    // Has to come before the read, which could otherwise hand back the result already held instead
    // of starting a new computation.
    c.invalidate(kernelResultProvider);
    const QFuture<std::shared_ptr<const KernelResult>> next = c.read(kernelResultProvider.future());
    // The card can be destroyed before the result arrives; the pointer is then null and the
    // callback does nothing.
    QPointer<ProjectionHealthCard> self(this);
    // Only a failure speaks; a new result shows through the card's own update.
    whenFinished(next, this, [self](QFuture<std::shared_ptr<const KernelResult>> done) {
        if (self) finishedElseSnackbar(self, done);
    });
}

// The icon takes a concrete colour, unlike the status label, which takes a role, so it needs
// setting again from the current theme.
void ProjectionHealthCard::recolor() {
    icon_->setColor(colorOf(statusColor_, Theme::of(this).colors));
}

}  // namespace qv
