/*
 * Builds the import bar's widgets once and afterwards refreshes them from the State snapshot given
 * to display. The bar holds no import logic: clicks leave through the two callbacks, and their
 * effect shows when the owner calls display again. The summary and the button sit in a grid that
 * arrange fills at construction and refills when a resize crosses the width limit.
 */
#include "features/import/presentation/import_bottom_bar.h"

#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/text_table_model.h"
#include "core/widgets/theme.h"
#include "features/import/presentation/import_labels.h"
#include "features/import/presentation/import_page_model.h"
#include "features/import/presentation/import_section_parts.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/activity_labels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qv {

using namespace import_sections;

ImportBottomBar::ImportBottomBar(QWidget* parent) : QFrame(parent) {
    setObjectName("importBottomBar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    column->setSpacing(spacing::sm);
    // Stage, percentage and bar share this parent, so display shows or hides all three through one
    // widget.
    progressLine_ = new QWidget(this);
    auto* progress = new QVBoxLayout(progressLine_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(spacing::xs);
    auto* texts = new QHBoxLayout;
    stage_ = new QLabel(progressLine_);
    stage_->setObjectName("importProgressStage");
    percent_ = new QLabel(progressLine_);
    percent_->setObjectName("importProgressPercent");
    texts->addWidget(stage_, 1);
    texts->addWidget(percent_);
    progress->addLayout(texts);
    bar_ = new QProgressBar(progressLine_);
    // Steps of a tenth of a percent let the bar move more finely than the whole number beside it.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    progress->addWidget(bar_);
    column->addWidget(progressLine_);

    auto* choice = new QHBoxLayout;
    choice->setSpacing(spacing::sm);
    duplicates_ = new QCheckBox(this);
    duplicates_->setObjectName("importForceDuplicates");
    choice->addWidget(duplicates_, 0, Qt::AlignTop);
    auto* choiceTexts = new QVBoxLayout;
    choiceTexts->setSpacing(0);
    duplicatesTitle_ = new QLabel(this);
    duplicatesSubtitle_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    choiceTexts->addWidget(duplicatesTitle_);
    choiceTexts->addWidget(duplicatesSubtitle_);
    choice->addLayout(choiceTexts, 1);
    column->addLayout(choice);

    actionGrid_ = new QGridLayout;
    actionGrid_->setHorizontalSpacing(spacing::md);
    actionGrid_->setVerticalSpacing(spacing::sm);
    summary_ = new QLabel(this);
    summary_->setObjectName("importBarSummary");
    setTextColor(summary_, TextColor::onSurfaceVariant);
    import_ = new BusyButton({}, ButtonVariant::filled, this);
    import_->setObjectName("importButton");
    column->addLayout(actionGrid_);
    // Both widgets and the grid must exist by now, because this call puts them in their cells for
    // the first time.
    arrange();
    // The clicked signal is sent for user actions but not for setChecked, so display can set the
    // box without calling back into the owner.
    connect(duplicates_, &QCheckBox::clicked, this, [this](bool on) {
        // The callback may be unset, and calling an empty std::function throws.
        if (onForceDuplicates) onForceDuplicates(on);
    });
    connect(import_, &QPushButton::clicked, this, [this] {
        if (onImport) onImport();
    });
}

ImportBottomBar::~ImportBottomBar() = default;

// May be called repeatedly. Everything shown comes from the given state, except that the progress
// texts keep their old values while their line is hidden.
void ImportBottomBar::display(const State& s) {
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto& colors = Theme::of(this).colors;
    // The id selector keeps the background and border on the bar itself instead of spreading them
    // to its child widgets.
    const QString band = QStringLiteral("#importBottomBar { background: %1; border-top: 1px solid %2; }")
                             .arg(colors.surface.name(), colors.outlineVariant.name());
    // Setting a style sheet makes Qt restyle the widget and its children, so it is skipped while
    // the theme colours are unchanged.
    if (styleSheet() != band) setStyleSheet(band);
    // Progress left in the state after an import has ended is not shown.
    const bool showProgress = s.importing && s.progress;
    progressLine_->setVisible(showProgress);
    if (showProgress) {
        // A stage text supplied with the progress takes precedence over the general label of its
        // phase.
        stage_->setText(s.progress->stage ? sectionQs(*s.progress->stage) : importPhaseLabel(l, s.progress->phase));
        percent_->setText(QString::number(progressPercent(*s.progress)) + QLatin1Char('%'));
        // Scales the fraction to the bar's range with rounding: 0.2567 gives 257.
        bar_->setValue(int(std::lround(s.progress->fraction() * 1000)));
    }
    duplicates_->setChecked(s.forceDuplicates);
    duplicates_->setEnabled(!s.importing);
    duplicatesTitle_->setText(l.importForceDuplicates());
    duplicatesSubtitle_->setText(l.importForceDuplicatesSubtitle());
    // With no rows at all the summary is blank instead of a line of zeros.
    summary_->setText(s.total != 0 ? l.importPreviewSummary(s.valid, s.errors, s.total) : QString());
    // While busy the button shows its spinner alone; the label stays its accessible text.
    import_->setLabel(s.importing ? l.importImporting() : l.importImportButton(s.valid));
    import_->setBusy(s.importing);
    import_->setIcon(s.importing ? QIcon() : material_icons::icon(QStringLiteral("upload_file"), this));
    // A running import keeps the button disabled even when canImport is set, so a second one
    // cannot be started from here.
    import_->setEnabled(s.canImport && !s.importing);
}

QString ImportBottomBar::summaryText() const {
    return summary_->text();
}

QString ImportBottomBar::progressText() const {
    // isHidden reports the line's own state. isVisible would also be false while a parent is not
    // shown, and the text would be lost then.
    return progressLine_->isHidden() ? QString() : stage_->text() + QLatin1Char(' ') + percent_->text();
}

void ImportBottomBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

// A width of 519 puts the button under the summary, 520 puts it beside it.
void ImportBottomBar::arrange() {
    const bool stacked = width() < kWideWidth;
    // Most resizes keep the same form and end here. The count is zero on the first call, which
    // must go on even though stacked_ already holds false.
    if (stacked == stacked_ && actionGrid_->count() > 0) return;
    stacked_ = stacked;
    // removeWidget takes a widget out of the grid without deleting it; the bar stays its parent.
    // On the first call there is nothing to take out.
    actionGrid_->removeWidget(summary_);
    actionGrid_->removeWidget(import_);
    if (stacked) {
        actionGrid_->addWidget(summary_, 0, 0);
        actionGrid_->addWidget(import_, 1, 0);
        // Stacked, the button fills the whole width; beside the summary it keeps its preferred
        // width and column 0 takes the rest.
        import_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        actionGrid_->setColumnStretch(1, 0);
    } else {
        actionGrid_->addWidget(summary_, 0, 0);
        actionGrid_->addWidget(import_, 0, 1);
        import_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    actionGrid_->setColumnStretch(0, 1);
}

}  // namespace qv
