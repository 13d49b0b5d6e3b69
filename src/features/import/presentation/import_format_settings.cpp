/*
 * Builds the controls for a CSV import configuration and reports what the user changes. The
 * constructor creates the widgets and connects their signals once; display() then fills them from
 * a configuration and can be called again later. No configuration is stored here: an edit goes out
 * through a callback, and the owner calls display() to show the outcome. The combo boxes carry
 * enum values as int item data, which display() writes and the constructor's handlers read back.
 */
#include "features/import/presentation/import_format_settings.h"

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

    // The preset box stays visible above; the remaining controls go into this body, which the
    // ExpandableRow below takes as its content.
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, spacing::sm, 0, 0);
    inner->setSpacing(spacing::md);
    // Built with empty texts; display() supplies the title and the real value.
    header_ = new SwitchRow({}, {}, true, body);
    header_->setObjectName("importHeaderSwitch");
    inner->addWidget(header_);
    // One validator serves both skip fields. The pattern also matches empty text and sets no
    // length limit, so the skip callbacks can receive an empty string or more digits than an int
    // holds.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto* skips = new QHBoxLayout;
    skips->setSpacing(spacing::md);
    skipTop_ = new QLineEdit(body);
    skipTop_->setObjectName("importSkipTop");
    skipBottom_ = new QLineEdit(body);
    skipBottom_->setObjectName("importSkipBottom");
    for (auto* f : {skipTop_, skipBottom_}) {
        f->setValidator(digits);
        // The hint merely suggests a digit keyboard to input methods; the validator is what
        // rejects other characters.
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

    // QComboBox::activated fires on a user's choice and not on a change made in code, so refilling
    // the box in display() does not come back as an edit. An unset callback is skipped.
    connect(preset_, &QComboBox::activated, this, [this](int i) {
        if (onPreset && i >= 0) onPreset(static_cast<CsvFormatPreset>(preset_->itemData(i).toInt()));
    });
    connect(header_, &SwitchRow::toggled, this, [this](bool on) {
        if (onHeader) onHeader(on);
    });
    // textEdited, unlike textChanged, stays silent on setText(), so display() can write the field
    // without triggering the callback. The text is passed on raw and the receiver converts it.
    connect(skipTop_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onSkipTop) onSkipTop(t);
    });
    connect(skipBottom_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onSkipBottom) onSkipBottom(t);
    });
    // The enum value comes from the item data rather than from the index, so entries can be
    // reordered in display() without touching this handler.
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

// Looks the translated texts up again on each call, so titles and box entries follow the current
// language. The selected values are passed to importFillBox as ints, the same form the entries
// use.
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
        // A negative count is shown as 0: skipTopRows of -1 gives "0". This also keeps a minus
        // sign, which the validator would not accept, out of the field.
        skipTop_->setText(QString::number(std::max(config.skipTopRows, 0)));
        skipBottom_->setText(QString::number(std::max(config.skipBottomRows, 0)));
    }
    using D = CsvDelimiter;
    // Two entries borrow texts from other settings: the automatic one from the date format and the
    // comma from the decimal separator. Rewording importDecimalComma therefore changes this box
    // and the decimal box.
    importFillBox(delimiter_,
                  {{l.importDateFormatAuto(), int(D::auto_)},
                   {l.importDecimalComma(), int(D::comma)},
                   {l.importDelimiterSemicolon(), int(D::semicolon)},
                   {l.importDelimiterTab(), int(D::tab)},
                   {l.importDelimiterPipe(), int(D::pipe)}},
                  int(config.delimiter));
    std::vector<std::pair<QString, QVariant>> formats;
    // Walks the enum by number, so it relies on auto_ being the first value, compact the last, and
    // no gaps between them. A format placed after compact would not be offered.
    for (int f = int(CsvDateFormat::auto_); f <= int(CsvDateFormat::compact); ++f)
        formats.emplace_back(importDateFormatLabel(l, static_cast<CsvDateFormat>(f)), f);
    importFillBox(dateFormat_, formats, int(config.dateFormat));
    // There is no automatic entry here, unlike for the delimiter and the date format: the
    // separator is one of two fixed choices.
    importFillBox(decimal_,
                  {{l.importDecimalDot(), int(CsvDecimalSeparator::dot)},
                   {l.importDecimalComma(), int(CsvDecimalSeparator::comma)}},
                  int(config.decimalSeparator));
}

}  // namespace qv
