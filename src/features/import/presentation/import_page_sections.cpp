/*
 * Builds the widgets of the import page from plain values and passes the user's actions out
 * through std::function members. Data enters through each view's display method, which rewrites
 * labels and refills drop-downs, so it can be called again after any change. Actions leave through
 * handlers such as onChosen or onDropped, and each is tested before the call because it may be
 * unset. The drop-downs listen to QComboBox::activated, which Qt emits for a user's choice but not
 * for setCurrentIndex. The views keep little state: the drag highlight, the chosen template, and
 * the columns for which the mapping rows were built.
 */
#include "features/import/presentation/import_page_sections.h"

#include "core/widgets/elided_text.h"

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

using namespace import_sections;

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
    // The content arrives as a finished widget; the section knows nothing about it and adds just
    // the heading and the card around it.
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
    // Caps the hint at two text lines plus 2 pixels, so a long hint cannot push the rest of the
    // page down. With a line spacing of 16 the limit is 34 pixels.
    hint_->setMaximumHeight(hint_->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(hint_);
    error_ = importSmallLabel({}, TextColor::error, this);
    error_->setObjectName("importAccountError");
    column->addSpacing(spacing::xs);
    column->addWidget(error_);
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = combo_->itemData(index);
        // The item data is the account id. It is invalid for an index without an item, and then
        // nothing is reported.
        if (id.isValid() && onChosen) onChosen(id.toString().toStdString());
    });
}

void ImportAccountSelector::display(const std::vector<AccountRecord>& accounts,
                                    const std::optional<std::string>& selectedId, const QString& hint,
                                    const QString& error) {
    // Each entry pairs a label such as "Brokerage · USD" with the account id as its data, so two
    // accounts of the same name remain distinct choices.
    std::vector<std::pair<QString, QVariant>> entries;
    for (const auto& a : accounts)
        entries.emplace_back(sectionQs(a.name) + QStringLiteral(" · ") + sectionQs(a.currency), sectionQs(a.id));
    // With no account selected an invalid QVariant goes in as the wanted value, which matches none
    // of the ids.
    importFillBox(combo_, entries, selectedId ? QVariant(sectionQs(*selectedId)) : QVariant());
    hint_->setText(hint);
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

QString ImportAccountSelector::errorText() const {
    // isHidden reads the label's own flag, which display sets, and not whether the parents are on
    // screen. The error can therefore be read while the page itself is not shown.
    return error_->isHidden() ? QString() : error_->text();
}

// ---- Upload -----------------------------------------------------------------------------------------

ImportUploadZone::ImportUploadZone(QWidget* parent) : QFrame(parent) {
    setObjectName("importUploadZone");
    // Without this Qt delivers no drag or drop events to the zone.
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    // StrongFocus lets the zone be reached by Tab as well as by a click; keyPressEvent depends on
    // it, since a plain frame takes no keyboard focus.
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
    // Gives the zone its border and colours before the first display call.
    restyle();
}

// The row count is optional apart from the name: with a name alone the label shows just the name,
// with both it shows text such as "trades.csv · 35 rows". Without a name the label is hidden. The
// drag highlight changes only here, so the handlers of the drag events must lead to a new display
// call.
void ImportUploadZone::display(const std::optional<std::string>& fileName, std::optional<int> rows, bool dragging) {
    const AppLocalizations& l = l10nOrEnglish(this);
    dragging_ = dragging;
    prompt_->setText(dragging ? l.importDropActive() : l.importDropHint());
    caption_->setText(l.importOnlyCsv());
    QString text;
    if (fileName) text = rows ? l.importFileInfo(sectionQs(*fileName), *rows) : sectionQs(*fileName);
    // The tooltip keeps the full text, because the label may be shortened to fit 480 pixels.
    // fileText reads it back from here.
    file_->setToolTip(text);
    file_->setText(elideAtWordBoundary(text, file_->fontMetrics(), 480));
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
    // The tint carries its opacity in the alpha channel, so it is written as HexArgb below; the
    // plain name() would drop the alpha and paint a solid background.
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
    // Compared first for the same reason as the zone's own sheet, as restyle runs on every display
    // and on every palette change.
    if (file_->styleSheet() != tag) file_->setStyleSheet(tag);
}

void ImportUploadZone::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The colours are baked into the style sheets as text, so they do not follow a theme change by
    // themselves and must be written again.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void ImportUploadZone::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Acting on release, and only inside the rectangle, lets the user cancel by moving off the
    // zone before letting go.
    if (rect().contains(event->position().toPoint()) && onClick) onClick();
}

void ImportUploadZone::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Space do what a click does. Without a handler the key goes to the base
    // class, which lets the parent have it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onClick) {
        onClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ImportUploadZone::dragEnterEvent(QDragEnterEvent* event) {
    // Leaving the event unaccepted tells Qt that the zone does not want this drag, so no drop
    // follows for it. Dragged text without URLs ends here.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    if (onDragEntered) onDragEntered();
}

void ImportUploadZone::dragLeaveEvent(QDragLeaveEvent* event) {
    QFrame::dragLeaveEvent(event);
    if (onDragLeft) onDragLeft();
}

void ImportUploadZone::dropEvent(QDropEvent* event) {
    // URLs that are not local files are left out, so the list can be empty; onDropped is called
    // even then. File types are not checked here, which leaves that to the handler.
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
    // The tooltip set here is a first value; display replaces it with the text for the widget's
    // language.
    save_ = createIconButton(QStringLiteral("save"), l10nOrEnglish(nullptr).importSaveTemplate(), this);
    save_->setObjectName("importSaveTemplate");
    line->addWidget(save_);
    connect(save_, &QToolButton::clicked, this, [this] {
        if (onSave) onSave();
    });
    // Finds the record by its id in templates_, the copy kept by the last display. The handler
    // gets a reference into that vector, valid until the next display replaces it.
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QString id = combo_->itemData(index).toString();
        if (id.isEmpty()) return;
        for (const auto& t : templates_)
            if (sectionQs(t.id) == id) {
                // Stored before the handler runs, so that a later display selects this template
                // again.
                chosenId_ = t.id;
                if (onApply) onApply(t);
                // Ends the loop at once: a handler that calls display replaces templates_, and
                // going on would use invalid iterators.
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

// Searches the boxes built by the last display; before the first one there are none and the result
// is nullptr for every field.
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
    // Rows are rebuilt only when the columns or the hidden fields change. A display with a new
    // mapping alone keeps the boxes, including one whose signal is still running. built_ covers
    // the first call, where empty arguments would equal the empty members and no row would be
    // made.
    if (!built_ || headers != headers_ || hidden != hidden_) {
        built_ = true;
        headers_ = headers;
        hidden_ = hidden;
        // Deleting a box also removes its item from the grid, so the loop below meets only what is
        // left, the labels, and deletes nothing twice.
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
            // The item data is the column index, with -1 for "not mapped". Choosing the third
            // header reports 2, choosing the first entry reports an empty optional.
            connect(box, &QComboBox::activated, this, [this, box, field](int i) {
                if (!onChange || i < 0) return;
                const int column = box->itemData(i).toInt();
                onChange(field, column < 0 ? std::nullopt : std::optional<int>(column));
            });
            ++row;
        }
    }
    // Headers "date" and "type" give the values -1, 0 and 1. Using the position rather than the
    // text keeps columns with equal headers apart.
    std::vector<std::pair<QString, QVariant>> entries{{l.importNotMapped(), -1}};
    for (std::size_t i = 0; i < headers.size(); ++i) entries.emplace_back(sectionQs(headers[i]), int(i));
    for (const auto& [field, box] : boxes_) importFillBox(box, entries, mapping[field].value_or(-1));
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
        // Deleting the line deletes its icon and label at once, so lines() cannot find labels from
        // an earlier display.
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
    // The button names the full count, not the number shown: nine entries give eight lines and
    // "Show all 9 issues". With eight or fewer it is hidden.
    showAll_->setText(l.importShowAllIssues(qint64(entries.size())));
    showAll_->setVisible(entries.size() > std::size_t(kShown));
}

QStringList ImportIssueList::lines() const {
    QStringList out;
    // Finds the labels by object name, so the names given in display must stay the same as here.
    for (auto* label : findChildren<QLabel*>("importIssueLine")) out << label->text();
    return out;
}

}  // namespace qv
