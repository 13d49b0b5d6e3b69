/*
 * Shows what a parsed import file would bring in: a summary line, a busy bar, counts, a clickable
 * issue strip and a table of up to the first twenty rows. The constructor builds the widgets once,
 * and display() then refreshes them from its arguments, so it can be called again whenever the
 * outcome, the counts or the loading state change. Table text goes through the text model, while
 * the mark icons sit beside it in a list with the same row order. A click on the strip is caught
 * by the event filter and passed to the onIssues callback.
 */
#include "features/import/presentation/import_preview_card.h"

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
namespace {

using namespace import_sections;

// The preview rows, with the row's mark as an icon in the last column.
class PreviewModel : public TextTableModel {
public:
    using TextTableModel::TextTableModel;
    // One icon per shown row, at the same index as the model's row; display() fills it together
    // with the cells.
    std::vector<QIcon> marks;
    QVariant data(const QModelIndex& index, int role) const override {
        // Column 8 is the last one: the row number is column 0 and the seven activity fields take
        // 1 to 7. A row without a mark falls through to the base model.
        if (role == Qt::DecorationRole && index.column() == 8 && std::size_t(index.row()) < marks.size())
            return marks[std::size_t(index.row())];
        return TextTableModel::data(index, role);
    }
};

}  // namespace

ImportPreviewCard::ImportPreviewCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    summary_ = new QLabel(this);
    summary_->setObjectName("importPreviewSummary");
    setTextStyle(summary_, TextStyle::titleSmall);
    column->addWidget(summary_);
    busy_ = new QProgressBar(this);
    busy_->setObjectName("importPreviewBusy");
    // Equal minimum and maximum make Qt show a moving busy indicator instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedHeight(4);
    column->addWidget(busy_);
    counts_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    counts_->setObjectName("importPreviewCounts");
    column->addWidget(counts_);
    issues_ = new QFrame(this);
    issues_->setObjectName("importIssueStrip");
    issues_->setCursor(Qt::PointingHandCursor);
    // A plain QFrame has no clicked signal, so the card watches the frame's events and handles the
    // click in eventFilter().
    issues_->installEventFilter(this);
    auto* strip = new QHBoxLayout(issues_);
    strip->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
    strip->setSpacing(spacing::sm);
    auto* icon = new IconLabel(QStringLiteral("error_outline"), 18, issues_);
    icon->setColor(Theme::of(this).colors.error);
    strip->addWidget(icon);
    auto* stripTitle = new QLabel(l10nOrEnglish(nullptr).importIssues(), issues_);
    stripTitle->setObjectName("importIssueStripTitle");
    strip->addWidget(stripTitle);
    issuesCount_ = new QLabel(issues_);
    issuesCount_->setObjectName("importIssueStripCount");
    setTextColor(issuesCount_, TextColor::error);
    strip->addWidget(issuesCount_);
    strip->addStretch(1);
    column->addWidget(issues_);
    model_ = new PreviewModel({}, this);
    table_ = new DataTable(this);
    table_->setObjectName("importPreviewTable");
    table_->setSourceModel(model_);
    table_->setSortingEnabled(false);
    // display() fixes the height to fit the shown rows, so only sideways scrolling is needed.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Quantity, unit price and amount, counted with the row number as column 0.
    for (int c : {4, 5, 6}) table_->setColumnKind(c, DataTable::Column::number);
    table_->setStretchColumn(3);
    column->addWidget(table_);
    noRows_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    noRows_->setObjectName("importPreviewNoRows");
    column->addWidget(noRows_);
}

bool ImportPreviewCard::eventFilter(QObject* watched, QEvent* event) {
    // Without a callback the release is passed on like other events; with one it is consumed here.
    if (watched == issues_ && event->type() == QEvent::MouseButtonRelease && onIssues) {
        onIssues();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ImportPreviewCard::display(const ImportParseOutcome& outcome, const std::optional<ImportPreviewStats>& stats,
                                bool loading) {
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto& colors = Theme::of(this).colors;
    summary_->setText(l.importPreviewSummary(outcome.validCount, outcome.errorCount, outcome.totalRows));
    busy_->setVisible(loading);
    // While loading, the counts stay hidden even if earlier stats are passed in.
    counts_->setVisible(!loading && stats.has_value());
    if (stats)
        counts_->setText(
            l.importPreviewCounts(stats->newAssets, stats->reusedAssets, stats->duplicates, stats->errors));
    issues_->setVisible(!outcome.issues.empty());
    const QString strip =
        QStringLiteral("#importIssueStrip { background: %1; border-radius: 8px; }").arg(colors.errorContainer.name());
    // Setting a style sheet makes Qt restyle the widget, so it is set only when the theme color
    // has really changed it.
    if (issues_->styleSheet() != strip) issues_->setStyleSheet(strip);
    issuesCount_->setText(QString::number(outcome.issues.size()));

    // The conditional yields a temporary that this reference keeps alive to the end of the
    // function, so the rows can be read even when there is no result.
    const auto& rows = outcome.result ? outcome.result->rows : std::vector<ImportRow>{};
    QStringList headers{l.importColumn()};
    for (ActivityField f : {ActivityField::date, ActivityField::type, ActivityField::symbol, ActivityField::quantity,
                            ActivityField::unitPrice, ActivityField::amount, ActivityField::currency})
        headers << importFieldLabel(l, f);
    headers << QString();
    model_->setHeaders(headers);
    std::vector<std::vector<TextCell>> cells;
    const QIcon bad = material_icons::icon(QStringLiteral("error_outline"), colors.error);
    const QIcon good = material_icons::icon(QStringLiteral("check_circle"), colors.primary);
    const QString dash = QStringLiteral("—");
    // The loop that fills the marks below uses the same limit of 20; both must change together or
    // icons and rows stop matching.
    for (std::size_t i = 0; i < rows.size() && i < 20; ++i) {
        const ImportRow& r = rows[i];
        std::vector<TextCell> line{TextCell(QString::number(r.row), r.row)};
        if (r.draft) {
            const ActivityDraft& d = *r.draft;
            line.emplace_back(sectionQs(d.date.dayKey()));
            line.emplace_back(activityTypeLabel(l, d.type));
            line.emplace_back(d.symbol ? sectionQs(*d.symbol) : dash);
            line.emplace_back(importDecimalText(d.quantity));
            line.emplace_back(importDecimalText(d.unitPrice));
            line.emplace_back(importDecimalText(d.amount));
            line.emplace_back(d.currency.empty() ? dash : sectionQs(d.currency));
        } else {
            // Seven dashes stand in for the seven activity fields, so that the mark cell still
            // lands in column 8.
            for (int k = 0; k < 7; ++k) line.emplace_back(dash);
        }
        TextCell mark;
        // Only the first issue of a row is told in the tooltip. The icon itself comes from the
        // model's marks, not from this cell.
        mark.toolTip = r.issues.empty() ? QString() : importIssueMessage(l, r.issues.front());
        line.push_back(mark);
        cells.push_back(std::move(line));
    }
    // The cast holds because the constructor creates model_ as a PreviewModel.
    auto* model = static_cast<PreviewModel*>(model_);
    model->marks.clear();
    // One issue is enough for the error mark, even on a row that has a draft and shows its values.
    for (std::size_t i = 0; i < rows.size() && i < 20; ++i) model->marks.push_back(rows[i].issues.empty() ? good : bad);
    model_->setRows(std::move(cells));
    table_->setVisible(!rows.empty());
    // With 3 rows the height is the header, 3 row heights and 20 pixels; with 50 rows it stops at
    // 20 row heights.
    table_->setFixedHeight(DataTable::kHeaderHeight + DataTable::kRowHeight * std::min<int>(20, int(rows.size())) + 20);
    table_->fitColumns();
    // Set after fitColumns() so that this width is the one that stands: just the icon and the
    // padding on both sides.
    table_->setColumnWidth(8, DataTable::kIconSize + 2 * DataTable::kCellPadding);
    noRows_->setText(l.importNoRows());
    // Shown only when there is nothing else to explain an empty table; if there are issues, the
    // strip is visible instead.
    noRows_->setVisible(rows.empty() && outcome.issues.empty());
}

}  // namespace qv
