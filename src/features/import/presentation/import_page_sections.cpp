#include "features/import/presentation/import_page_sections.h"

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

QString sectionQs(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* importSmallLabel(const QString& text, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, TextStyle::bodySmall);
    setTextColor(label, color);
    return label;
}

// A drop-down whose entries stand for values; long texts are cut with an ellipsis.
QComboBox* importValueBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Replaces the entries and selects `value`, without a signal.
void importFillBox(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& entries, const QVariant& value) {
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& [text, data] : entries) box->addItem(text, data);
    box->setCurrentIndex(box->findData(value));
}

QWidget* importLabelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto* text = new QLabel(label, holder);
    setTextStyle(text, TextStyle::labelMedium);
    setTextColor(text, TextColor::onSurfaceVariant);
    column->addWidget(text);
    field->setParent(holder);
    column->addWidget(field);
    return holder;
}

QString importDecimalText(const std::optional<Decimal>& value) {
    return value ? sectionQs(plainDecimal(*value)) : QStringLiteral("—");
}

// The preview rows, with the row's mark as an icon in the last column.
class PreviewModel : public TextTableModel {
public:
    using TextTableModel::TextTableModel;
    std::vector<QIcon> marks;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && index.column() == 8 && std::size_t(index.row()) < marks.size())
            return marks[std::size_t(index.row())];
        return TextTableModel::data(index, role);
    }
};

}  // namespace

// ---- Section --------------------------------------------------------------------------------------

ImportSection::ImportSection(const QString& number, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(spacing::sm);
    auto* n = new QLabel(number, this);
    setTextStyle(n, TextStyle::labelLarge);
    setTextColor(n, TextColor::primary);
    title_ = new QLabel(this);
    title_->setObjectName("importSectionTitle");
    setTextStyle(title_, TextStyle::titleSmall);
    heading->addWidget(n);
    heading->addWidget(title_, 1);
    column->addLayout(heading);
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg), this);
    card->addWidget(content);
    column->addWidget(card);
}

void ImportSection::setTitle(const QString& title) {
    title_->setText(title);
}

QString ImportSection::title() const {
    return title_->text();
}

// ---- Account ----------------------------------------------------------------------------------------

ImportAccountSelector::ImportAccountSelector(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing::sm);
    line->addWidget(new IconLabel(QStringLiteral("account_balance_wallet"), 20, this));
    combo_ = importValueBox(this);
    combo_->setObjectName("importAccountBox");
    line->addWidget(combo_, 1);
    column->addLayout(line);
    hint_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    hint_->setMaximumHeight(hint_->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(hint_);
    error_ = importSmallLabel({}, TextColor::error, this);
    error_->setObjectName("importAccountError");
    column->addSpacing(spacing::xs);
    column->addWidget(error_);
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = combo_->itemData(index);
        if (id.isValid() && onChosen) onChosen(id.toString().toStdString());
    });
}

void ImportAccountSelector::display(const std::vector<AccountRecord>& accounts,
                                    const std::optional<std::string>& selectedId, const QString& hint,
                                    const QString& error) {
    std::vector<std::pair<QString, QVariant>> entries;
    for (const auto& a : accounts)
        entries.emplace_back(sectionQs(a.name) + QStringLiteral(" · ") + sectionQs(a.currency), sectionQs(a.id));
    importFillBox(combo_, entries, selectedId ? QVariant(sectionQs(*selectedId)) : QVariant());
    hint_->setText(hint);
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

QString ImportAccountSelector::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

// ---- Upload -----------------------------------------------------------------------------------------

ImportUploadZone::ImportUploadZone(QWidget* parent) : QFrame(parent) {
    setObjectName("importUploadZone");
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(150);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::xl, spacing::lg, spacing::xl);
    column->setSpacing(spacing::xs);
    column->setAlignment(Qt::AlignCenter);
    icon_ = new IconLabel(QStringLiteral("upload_file"), 36, this);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    prompt_ = new QLabel(this);
    prompt_->setObjectName("importUploadPrompt");
    setTextStyle(prompt_, TextStyle::titleSmall);
    column->addWidget(prompt_, 0, Qt::AlignHCenter);
    caption_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    caption_->setWordWrap(false);
    column->addWidget(caption_, 0, Qt::AlignHCenter);
    file_ = new QLabel(this);
    file_->setObjectName("importUploadFile");
    file_->setTextFormat(Qt::PlainText);
    setTextStyle(file_, TextStyle::labelMedium);
    column->addSpacing(spacing::sm);
    column->addWidget(file_, 0, Qt::AlignHCenter);
    restyle();
}

void ImportUploadZone::display(const std::optional<std::string>& fileName, std::optional<int> rows, bool dragging) {
    const AppLocalizations& l = l10nOrEnglish(this);
    dragging_ = dragging;
    prompt_->setText(dragging ? l.importDropActive() : l.importDropHint());
    caption_->setText(l.importOnlyCsv());
    QString text;
    if (fileName) text = rows ? l.importFileInfo(sectionQs(*fileName), *rows) : sectionQs(*fileName);
    file_->setToolTip(text);
    file_->setText(file_->fontMetrics().elidedText(text, Qt::ElideRight, 480));
    file_->setVisible(fileName.has_value());
    restyle();
}

QString ImportUploadZone::fileText() const {
    return file_->isHidden() ? QString() : file_->toolTip();
}

QString ImportUploadZone::promptText() const {
    return prompt_->text();
}

void ImportUploadZone::restyle() {
    const auto& c = Theme::of(this).colors;
    const QColor tint = dragging_ ? withOpacity(c.primary, 0.08) : QColor(Qt::transparent);
    // Set only when it changed: a new style sheet is itself a style change.
    const QString zone =
        QStringLiteral("#importUploadZone { border: %1px dashed %2; border-radius: 12px; background: %3; }")
            .arg(dragging_ ? 2 : 1)
            .arg((dragging_ ? c.primary : c.outline).name())
            .arg(tint.name(QColor::HexArgb));
    if (styleSheet() != zone) setStyleSheet(zone);
    icon_->setColor(c.primary);
    const QString tag = QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 8px;")
                            .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name());
    if (file_->styleSheet() != tag) file_->setStyleSheet(tag);
}

void ImportUploadZone::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void ImportUploadZone::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()) && onClick) onClick();
}

void ImportUploadZone::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onClick) {
        onClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ImportUploadZone::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    if (onDragEntered) onDragEntered();
}

void ImportUploadZone::dragLeaveEvent(QDragLeaveEvent* event) {
    QFrame::dragLeaveEvent(event);
    if (onDragLeft) onDragLeft();
}

void ImportUploadZone::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    if (onDropped) onDropped(paths);
}

// ---- Templates ----------------------------------------------------------------------------------------

ImportTemplatePicker::ImportTemplatePicker(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing::sm);
    line->addWidget(new IconLabel(QStringLiteral("bookmark_border"), 20, this));
    combo_ = importValueBox(this);
    combo_->setObjectName("importTemplateBox");
    line->addWidget(combo_, 1);
    save_ = createIconButton(QStringLiteral("save"), l10nOrEnglish(nullptr).importSaveTemplate(), this);
    save_->setObjectName("importSaveTemplate");
    line->addWidget(save_);
    connect(save_, &QToolButton::clicked, this, [this] {
        if (onSave) onSave();
    });
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QString id = combo_->itemData(index).toString();
        if (id.isEmpty()) return;
        for (const auto& t : templates_)
            if (sectionQs(t.id) == id) {
                chosenId_ = t.id;
                if (onApply) onApply(t);
                return;
            }
    });
}

void ImportTemplatePicker::display(const std::vector<ImportTemplateRecord>& templates) {
    templates_ = templates;
    const AppLocalizations& l = l10nOrEnglish(this);
    combo_->setPlaceholderText(l.importTemplate());
    save_->setToolTip(l.importSaveTemplate());
    std::vector<std::pair<QString, QVariant>> entries;
    for (const auto& t : templates) entries.emplace_back(sectionQs(t.name), sectionQs(t.id));
    importFillBox(combo_, entries, chosenId_ ? QVariant(sectionQs(*chosenId_)) : QVariant());
}

// ---- Format settings ------------------------------------------------------------------------------------

ImportFormatSettings::ImportFormatSettings(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing::sm);
    line->addWidget(new IconLabel(QStringLiteral("description"), 20, this));
    preset_ = importValueBox(this);
    preset_->setObjectName("importPresetBox");
    line->addWidget(preset_, 1);
    column->addLayout(line);

    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, spacing::sm, 0, 0);
    inner->setSpacing(spacing::md);
    header_ = new SwitchRow({}, {}, true, body);
    header_->setObjectName("importHeaderSwitch");
    inner->addWidget(header_);
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto* skips = new QHBoxLayout;
    skips->setSpacing(spacing::md);
    skipTop_ = new QLineEdit(body);
    skipTop_->setObjectName("importSkipTop");
    skipBottom_ = new QLineEdit(body);
    skipBottom_->setObjectName("importSkipBottom");
    for (auto* f : {skipTop_, skipBottom_}) {
        f->setValidator(digits);
        f->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    skips->addWidget(importLabelled(l.importSkipTop(), skipTop_, body), 1);
    skips->addWidget(importLabelled(l.importSkipBottom(), skipBottom_, body), 1);
    inner->addLayout(skips);
    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(spacing::md);
    delimiter_ = importValueBox(body);
    delimiter_->setObjectName("importDelimiterBox");
    dateFormat_ = importValueBox(body);
    dateFormat_->setObjectName("importDateFormatBox");
    boxes->addWidget(importLabelled(l.importDelimiter(), delimiter_, body), 1);
    boxes->addWidget(importLabelled(l.importDateFormat(), dateFormat_, body), 1);
    inner->addLayout(boxes);
    decimal_ = importValueBox(body);
    decimal_->setObjectName("importDecimalBox");
    inner->addWidget(importLabelled(l.importDecimalSeparator(), decimal_, body));
    group_ = new ExpandableRow(l.importParseSettings(), body, this);
    group_->setObjectName("importParseSettings");
    column->addWidget(group_);

    connect(preset_, &QComboBox::activated, this, [this](int i) {
        if (onPreset && i >= 0) onPreset(static_cast<CsvFormatPreset>(preset_->itemData(i).toInt()));
    });
    connect(header_, &SwitchRow::toggled, this, [this](bool on) {
        if (onHeader) onHeader(on);
    });
    connect(skipTop_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onSkipTop) onSkipTop(t);
    });
    connect(skipBottom_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onSkipBottom) onSkipBottom(t);
    });
    connect(delimiter_, &QComboBox::activated, this, [this](int i) {
        if (onDelimiter && i >= 0) onDelimiter(static_cast<CsvDelimiter>(delimiter_->itemData(i).toInt()));
    });
    connect(dateFormat_, &QComboBox::activated, this, [this](int i) {
        if (onDateFormat && i >= 0) onDateFormat(static_cast<CsvDateFormat>(dateFormat_->itemData(i).toInt()));
    });
    connect(decimal_, &QComboBox::activated, this, [this](int i) {
        if (onDecimalSeparator && i >= 0)
            onDecimalSeparator(static_cast<CsvDecimalSeparator>(decimal_->itemData(i).toInt()));
    });
}

void ImportFormatSettings::display(const CsvImportConfig& config, bool syncSkipFields) {
    const AppLocalizations& l = l10nOrEnglish(this);
    using P = CsvFormatPreset;
    importFillBox(preset_,
                  {{l.importFormatAuto(), int(P::auto_)},
                   {l.importFormatQuenval(), int(P::quenval)},
                   {l.importFormatInteractiveBrokers(), int(P::interactiveBrokers)},
                   {l.importFormatFutu(), int(P::futu)},
                   {l.importFormatTiger(), int(P::tiger)},
                   {l.importFormatCustom(), int(P::custom)}},
                  int(config.preset));
    group_->setTitle(l.importParseSettings());
    header_->setTitle(l.importFirstRowHeader());
    header_->setValue(config.hasHeader);
    if (syncSkipFields) {
        skipTop_->setText(QString::number(std::max(config.skipTopRows, 0)));
        skipBottom_->setText(QString::number(std::max(config.skipBottomRows, 0)));
    }
    using D = CsvDelimiter;
    importFillBox(delimiter_,
                  {{l.importDateFormatAuto(), int(D::auto_)},
                   {l.importDecimalComma(), int(D::comma)},
                   {l.importDelimiterSemicolon(), int(D::semicolon)},
                   {l.importDelimiterTab(), int(D::tab)},
                   {l.importDelimiterPipe(), int(D::pipe)}},
                  int(config.delimiter));
    std::vector<std::pair<QString, QVariant>> formats;
    for (int f = int(CsvDateFormat::auto_); f <= int(CsvDateFormat::compact); ++f)
        formats.emplace_back(importDateFormatLabel(l, static_cast<CsvDateFormat>(f)), f);
    importFillBox(dateFormat_, formats, int(config.dateFormat));
    importFillBox(decimal_,
                  {{l.importDecimalDot(), int(CsvDecimalSeparator::dot)},
                   {l.importDecimalComma(), int(CsvDecimalSeparator::comma)}},
                  int(config.decimalSeparator));
}

// ---- Mapping ------------------------------------------------------------------------------------------

ImportMappingCard::ImportMappingCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    grid_ = new QGridLayout(body);
    grid_->setContentsMargins(0, spacing::sm, 0, 0);
    grid_->setHorizontalSpacing(spacing::md);
    grid_->setVerticalSpacing(spacing::sm);
    grid_->setColumnStretch(0, 2);
    grid_->setColumnStretch(1, 3);
    group_ = new ExpandableRow({}, body, this);
    group_->setObjectName("importMappingGroup");
    column->addWidget(group_);
}

QComboBox* ImportMappingCard::fieldBox(ActivityField field) const {
    for (const auto& [f, box] : boxes_)
        if (f == field) return box;
    return nullptr;
}

void ImportMappingCard::display(const std::vector<std::string>& headers, const ColumnMapping& mapping,
                                const std::set<ActivityField>& hidden) {
    const AppLocalizations& l = l10nOrEnglish(this);
    group_->setTitle(mappingTitle(mapping, hidden));
    group_->setSubtitle(l.importMappingHint());
    if (!built_ || headers != headers_ || hidden != hidden_) {
        built_ = true;
        headers_ = headers;
        hidden_ = hidden;
        for (auto& [f, box] : boxes_) delete box;
        boxes_.clear();
        while (QLayoutItem* item = grid_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        int row = 0;
        for (ActivityField field : visibleMappingFields(hidden)) {
            const bool required =
                field == ActivityField::date || field == ActivityField::type || field == ActivityField::currency;
            auto* label = new QLabel(importFieldLabel(l, field) + (required ? QStringLiteral(" *") : QString()));
            label->setTextFormat(Qt::PlainText);
            auto* box = importValueBox(nullptr);
            box->setObjectName(QStringLiteral("importMap_") + sectionQs(std::string(memberName(field))));
            grid_->addWidget(label, row, 0);
            grid_->addWidget(box, row, 1);
            boxes_.emplace_back(field, box);
            connect(box, &QComboBox::activated, this, [this, box, field](int i) {
                if (!onChange || i < 0) return;
                const int column = box->itemData(i).toInt();
                onChange(field, column < 0 ? std::nullopt : std::optional<int>(column));
            });
            ++row;
        }
    }
    std::vector<std::pair<QString, QVariant>> entries{{l.importNotMapped(), -1}};
    for (std::size_t i = 0; i < headers.size(); ++i) entries.emplace_back(sectionQs(headers[i]), int(i));
    for (const auto& [field, box] : boxes_) importFillBox(box, entries, mapping[field].value_or(-1));
}

// ---- Preview ------------------------------------------------------------------------------------------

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
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (int c : {4, 5, 6}) table_->setColumnKind(c, DataTable::Column::number);
    table_->setStretchColumn(3);
    column->addWidget(table_);
    noRows_ = importSmallLabel({}, TextColor::onSurfaceVariant, this);
    noRows_->setObjectName("importPreviewNoRows");
    column->addWidget(noRows_);
}

bool ImportPreviewCard::eventFilter(QObject* watched, QEvent* event) {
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
    counts_->setVisible(!loading && stats.has_value());
    if (stats)
        counts_->setText(
            l.importPreviewCounts(stats->newAssets, stats->reusedAssets, stats->duplicates, stats->errors));
    issues_->setVisible(!outcome.issues.empty());
    const QString strip =
        QStringLiteral("#importIssueStrip { background: %1; border-radius: 8px; }").arg(colors.errorContainer.name());
    if (issues_->styleSheet() != strip) issues_->setStyleSheet(strip);
    issuesCount_->setText(QString::number(outcome.issues.size()));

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
            for (int k = 0; k < 7; ++k) line.emplace_back(dash);
        }
        TextCell mark;
        mark.toolTip = r.issues.empty() ? QString() : importIssueMessage(l, r.issues.front());
        line.push_back(mark);
        cells.push_back(std::move(line));
    }
    auto* model = static_cast<PreviewModel*>(model_);
    model->marks.clear();
    for (std::size_t i = 0; i < rows.size() && i < 20; ++i) model->marks.push_back(rows[i].issues.empty() ? good : bad);
    model_->setRows(std::move(cells));
    table_->setVisible(!rows.empty());
    table_->setFixedHeight(DataTable::kHeaderHeight + DataTable::kRowHeight * std::min<int>(20, int(rows.size())) + 20);
    table_->fitColumns();
    table_->setColumnWidth(8, DataTable::kIconSize + 2 * DataTable::kCellPadding);
    noRows_->setText(l.importNoRows());
    noRows_->setVisible(rows.empty() && outcome.issues.empty());
}

// ---- Issues -------------------------------------------------------------------------------------------

ImportIssueList::ImportIssueList(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto* holder = new QWidget(this);
    lines_ = new QVBoxLayout(holder);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(spacing::xs);
    column->addWidget(holder);
    showAll_ = createButton({}, ButtonVariant::text, {}, this);
    showAll_->setObjectName("importShowAllIssues");
    column->addWidget(showAll_, 0, Qt::AlignLeft);
    connect(showAll_, &QPushButton::clicked, this, [this] {
        if (onShowAll) onShowAll();
    });
}

void ImportIssueList::display(const std::vector<ImportIssueEntry>& entries) {
    const AppLocalizations& l = l10nOrEnglish(this);
    while (QLayoutItem* item = lines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor error = Theme::of(this).colors.error;
    for (std::size_t i = 0; i < entries.size() && i < std::size_t(kShown); ++i) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing::sm);
        auto* icon = new IconLabel(QStringLiteral("error_outline"), 18, line);
        icon->setColor(error);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QLabel(issueEntryText(l, entries[i]), line);
        text->setObjectName("importIssueLine");
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        lines_->addWidget(line);
    }
    showAll_->setText(l.importShowAllIssues(qint64(entries.size())));
    showAll_->setVisible(entries.size() > std::size_t(kShown));
}

QStringList ImportIssueList::lines() const {
    QStringList out;
    for (auto* label : findChildren<QLabel*>("importIssueLine")) out << label->text();
    return out;
}

// ---- Bottom bar ---------------------------------------------------------------------------------------

ImportBottomBar::ImportBottomBar(QWidget* parent) : QFrame(parent) {
    setObjectName("importBottomBar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    column->setSpacing(spacing::sm);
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
    arrange();
    connect(duplicates_, &QCheckBox::clicked, this, [this](bool on) {
        if (onForceDuplicates) onForceDuplicates(on);
    });
    connect(import_, &QPushButton::clicked, this, [this] {
        if (onImport) onImport();
    });
}

ImportBottomBar::~ImportBottomBar() = default;

void ImportBottomBar::display(const State& s) {
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto& colors = Theme::of(this).colors;
    const QString band = QStringLiteral("#importBottomBar { background: %1; border-top: 1px solid %2; }")
                             .arg(colors.surface.name(), colors.outlineVariant.name());
    if (styleSheet() != band) setStyleSheet(band);
    const bool showProgress = s.importing && s.progress;
    progressLine_->setVisible(showProgress);
    if (showProgress) {
        stage_->setText(s.progress->stage ? sectionQs(*s.progress->stage) : importPhaseLabel(l, s.progress->phase));
        percent_->setText(QString::number(progressPercent(*s.progress)) + QLatin1Char('%'));
        bar_->setValue(int(std::lround(s.progress->fraction() * 1000)));
    }
    duplicates_->setChecked(s.forceDuplicates);
    duplicates_->setEnabled(!s.importing);
    duplicatesTitle_->setText(l.importForceDuplicates());
    duplicatesSubtitle_->setText(l.importForceDuplicatesSubtitle());
    summary_->setText(s.total != 0 ? l.importPreviewSummary(s.valid, s.errors, s.total) : QString());
    // While busy the button shows its spinner alone; the label stays its accessible text.
    import_->setLabel(s.importing ? l.importImporting() : l.importImportButton(s.valid));
    import_->setBusy(s.importing);
    import_->setIcon(s.importing ? QIcon() : material_icons::icon(QStringLiteral("upload_file"), this));
    import_->setEnabled(s.canImport && !s.importing);
}

QString ImportBottomBar::summaryText() const {
    return summary_->text();
}

QString ImportBottomBar::progressText() const {
    return progressLine_->isHidden() ? QString() : stage_->text() + QLatin1Char(' ') + percent_->text();
}

void ImportBottomBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

void ImportBottomBar::arrange() {
    const bool stacked = width() < kWideWidth;
    if (stacked == stacked_ && actionGrid_->count() > 0) return;
    stacked_ = stacked;
    actionGrid_->removeWidget(summary_);
    actionGrid_->removeWidget(import_);
    if (stacked) {
        actionGrid_->addWidget(summary_, 0, 0);
        actionGrid_->addWidget(import_, 1, 0);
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
