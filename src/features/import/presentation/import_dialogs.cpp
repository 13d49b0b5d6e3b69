/*
 * Builds the dialogs an import opens: editing a row, listing issues, matching assets, naming a
 * template, showing the result and showing one draft. Each function fills a common titled column,
 * hands it to AppDialog::show and returns at once. The answer arrives later through a future,
 * except for the draft details, which return nothing. Buttons look up their dialog through the
 * content when clicked and close it with done: without a value to cancel, with one to accept.
 * importDialogValue then turns that value into the caller's type.
 */
#include "features/import/presentation/import_dialogs.h"

#include "core/database/tables/asset_records.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/presentation/import_labels.h"
#include "l10n/generated/app_localizations.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qv {
namespace {

QString dialogQs(const std::string& s) {
    return QString::fromStdString(s);
}

// The dialog's closing result as a future: `read` turns an accepting result into the value.
template <class T, class Read>
QFuture<std::optional<T>> importDialogValue(AppDialog* dialog, Read read) {
    // Copies of a QFutureInterface share one state, so the copy kept in the handler completes the
    // future returned here, long after this function has ended.
    QFutureInterface<std::optional<T>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer, read](const QVariant& result) mutable {
        // An invalid result means the dialog was cancelled or dismissed, and `read` is not called
        // for it. The result has to be reported before the finish, since a finished future takes
        // no more results.
        answer.reportResult(result.isValid() ? read(result) : std::optional<T>());
        answer.reportFinished();
    });
    return future;
}

// Returns the content widget and, through `column`, the layout that callers go on filling below
// the title. The content has no parent yet; callers pass it to AppDialog::show.
QWidget* importDialogColumn(const QString& title, QVBoxLayout*& column) {
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, content));
    return content;
}

// For dialogs with a single closing button. It closes with true, which each caller reads in its
// own way.
QPushButton* importCloseButton(QWidget* content, const QString& text, const QString& name) {
    auto* done = createButton(text, ButtonVariant::filled, {}, content);
    done->setObjectName(name);
    // The default button, so Enter presses it.
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, content, [content] {
        // Looked up on click because the button is made before the dialog exists.
        if (auto* d = AppDialog::of(content)) d->done(true);
    });
    return done;
}

}  // namespace

// Returns the six texts as typed, without parsing or checking them; the caller has to do that.
// Cancelling gives no value.
QFuture<std::optional<RowEditTexts>> showImportRowEditDialog(QWidget* context, const RowEditTexts& texts) {
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(l.importEditRow(), column);
    content->setObjectName("importRowEditDialog");
    // Labels, object names, inputs and RowEditTexts are matched by index: date, quantity, unit
    // price, amount, fee, tax. A change of order must be made in all of them and in the code that
    // reads the result.
    const QString labels[6] = {l.commonDate(),      l.importRowQuantity(), l.importFieldUnitPrice(),
                               l.importRowAmount(), l.importRowFee(),      l.importFieldTax()};
    const char* names[6] = {"importEditDate",   "importEditQuantity", "importEditUnitPrice",
                            "importEditAmount", "importEditFee",      "importEditTax"};
    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(spacing::sm);
    std::vector<FormTextField*> inputs;
    for (int i = 0; i < 6; ++i) {
        auto* field = new FormTextField(labels[i], fields);
        field->setObjectName(names[i]);
        field->setText(texts[static_cast<std::size_t>(i)]);
        // Steers on-screen keyboards and is no validation: other text can still get in and is
        // returned as it stands. The date at index 0 is left out.
        if (i > 0) field->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        fieldColumn->addWidget(field);
        inputs.push_back(field);
    }
    // Only the fields scroll, so the buttons below stay in reach on a low screen.
    column->addWidget(new DialogScrollArea(fields, content), 1);
    auto buttons = createDialogSaveButtons(content, l.commonCancel(), l.commonSave(), QStringLiteral("importEdit"));
    column->addLayout(buttons.row);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420});
    // Becomes null when the content is destroyed. Using the content as the connection context also
    // ends the handlers with it.
    QPointer<QWidget> guard(content);
    QObject::connect(buttons.cancel, &QPushButton::clicked, content, [guard] {
        if (auto* d = AppDialog::of(guard)) d->done();
    });
    // Reads the fields at the moment of saving, in index order, so the list matches RowEditTexts.
    QObject::connect(buttons.save, &QPushButton::clicked, content, [guard, inputs] {
        QStringList values;
        for (auto* f : inputs) values << f->text();
        if (auto* d = AppDialog::of(guard)) d->done(values);
    });
    return importDialogValue<RowEditTexts>(dialog, [](const QVariant& v) {
        const QStringList list = v.toStringList();
        RowEditTexts out;
        // Bounded by both sizes: a shorter list leaves the remaining texts empty.
        for (int i = 0; i < 6 && i < list.size(); ++i) out[static_cast<std::size_t>(i)] = list[i];
        return std::optional<RowEditTexts>(out);
    });
}

// Gives the row the user chose to edit, or no value when the dialog is closed with Done or
// dismissed. Opening the row editor is left to the caller.
QFuture<std::optional<int>> showImportIssuesDialog(QWidget* context, const std::vector<ImportIssueEntry>& entries) {
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(l.importIssues(), column);
    content->setObjectName("importIssuesDialog");
    // A list view, not a widget per entry: a file can report an issue on each of 50,000 rows.
    auto* list = new QListWidget(content);
    list->setObjectName("importIssuesList");
    // Lets the view measure one item and use its size for the rest, which matters with this many
    // entries.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setIconSize(QSize(20, 20));
    const QIcon icon = material_icons::icon(QStringLiteral("error_outline"), Theme::of(context).colors.error);
    for (const auto& e : entries) {
        // Passing the list as parent both appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(icon, issueEntryText(l, e), list);
        // Entries about the whole file get no row data, and that absence is what disables editing
        // for them below.
        if (e.row) item->setData(Qt::UserRole, *e.row);
    }
    const QScreen* screen = context && context->screen() ? context->screen() : nullptr;
    // At most 60% of the usable screen height, or 480 when no screen is known.
    const int height = screen ? int(screen->availableGeometry().height() * 0.6) : 480;
    // Keeps the minimum from exceeding the maximum: a usable height of 1000 gives 480 to 600,
    // while 600 gives 360 for both.
    list->setMinimumHeight(std::min(height, 480));
    list->setMaximumHeight(height);
    column->addWidget(list, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* edit = createButton(l.importEditRow(), ButtonVariant::text, QStringLiteral("edit"), content);
    edit->setObjectName("importIssuesEditRow");
    // Nothing is selected at first; the handler below enables it once an entry with a row becomes
    // current.
    edit->setEnabled(false);
    actions->addWidget(edit);
    actions->addWidget(importCloseButton(content, l.commonDone(), QStringLiteral("importIssuesDone")));
    column->addLayout(actions);
    QObject::connect(list, &QListWidget::currentItemChanged, edit,
                     [edit](QListWidgetItem* item) { edit->setEnabled(item && item->data(Qt::UserRole).isValid()); });
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 640});
    QPointer<QWidget> guard(content);
    auto editCurrent = [guard, list] {
        // Activating an entry bypasses the button's disabled state, so the row is checked again
        // here.
        const QListWidgetItem* item = list->currentItem();
        if (!item || !item->data(Qt::UserRole).isValid()) return;
        if (auto* d = AppDialog::of(guard)) d->done(item->data(Qt::UserRole).toInt() + 1);
    };
    // Double click or Enter on an entry, depending on the platform, does the same as the edit
    // button.
    QObject::connect(list, &QListWidget::itemActivated, content, editCurrent);
    QObject::connect(edit, &QPushButton::clicked, content, editCurrent);
    // Done closes with true; an edit closes with the row number plus one, so no row reads as Done.
    return importDialogValue<int>(dialog, [](const QVariant& v) -> std::optional<int> {
        // The type is tested first because true converts to 1 and would come out as row 0. Row 12
        // travels as 13 and is returned as 12.
        if (v.typeId() == QMetaType::Bool) return std::nullopt;
        return v.toInt() - 1;
    });
}

QFuture<std::optional<std::map<std::string, std::string>>> showImportAssetReviewDialog(
    QWidget* context, const std::vector<std::string>& keys, const std::vector<AssetRecord>& assets,
    const std::map<std::string, std::string>& choices) {
    using Choices = std::map<std::string, std::string>;
    // Offers one dropdown for each key and returns the whole choice map on saving. Entries of
    // `choices` whose key is not listed are returned unchanged.
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(l.importAssetReview(), column);
    content->setObjectName("importAssetReviewDialog");
    auto* hint = new QLabel(l.importAssetReviewHint(), content);
    hint->setWordWrap(true);
    setTextStyle(hint, TextStyle::bodySmall);
    setTextColor(hint, TextColor::onSurfaceVariant);
    column->addWidget(hint);
    // The first entry has an empty value, which stands for automatic creation; the others carry an
    // asset id.
    std::vector<LabelledDropdown::Entry> entries{{l.importAssetAutoCreate(), QString()}};
    for (const auto& a : assets)
        entries.emplace_back(dialogQs(a.symbol) + QStringLiteral(" · ") + dialogQs(a.name) + QStringLiteral(" (") +
                                 dialogQs(a.quoteCurrency) + QStringLiteral(")"),
                             dialogQs(a.id));
    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    // A working copy shared by the dropdown handlers and the result reader, which outlive this
    // function. The caller's map is untouched, and cancelling drops the edits.
    auto working = std::make_shared<Choices>(choices);
    for (const auto& key : keys) {
        auto* box = new LabelledDropdown(dialogQs(key), fields);
        box->setObjectName(QStringLiteral("importAssetChoice_") + dialogQs(key));
        const auto it = working->find(key);
        // A key without a choice starts on automatic creation.
        box->setEntries(entries, it == working->end() ? QString() : dialogQs(it->second));
        QObject::connect(box, &LabelledDropdown::chosen, fields, [working, key](const QString& value) {
            // Automatic creation removes the key instead of storing an empty id, so a key that is
            // missing from the result means no asset was picked.
            if (value.isEmpty())
                working->erase(key);
            else
                (*working)[key] = value.toStdString();
        });
        fieldColumn->addWidget(box);
    }
    column->addWidget(new DialogScrollArea(fields, content), 1);
    auto buttons = createDialogSaveButtons(content, l.commonCancel(), l.commonSave(), QStringLiteral("importAssets"));
    column->addLayout(buttons.row);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 520});
    QPointer<QWidget> guard(content);
    QObject::connect(buttons.cancel, &QPushButton::clicked, content, [guard] {
        if (auto* d = AppDialog::of(guard)) d->done();
    });
    QObject::connect(buttons.save, &QPushButton::clicked, content, [guard] {
        // The value just marks acceptance; the choices themselves are read from the working copy.
        if (auto* d = AppDialog::of(guard)) d->done(true);
    });
    // Copies the map when the dialog closes, so it includes the last change made.
    return importDialogValue<Choices>(dialog, [working](const QVariant&) { return std::optional<Choices>(*working); });
}

// Returns the trimmed name. A blank name counts as no answer, just like cancelling, so callers
// need not test for an empty string.
QFuture<std::optional<QString>> showImportTemplateNameDialog(QWidget* context, const QString& initial) {
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(l.importSaveTemplate(), column);
    content->setObjectName("importTemplateNameDialog");
    auto* field = new FormTextField(l.importTemplateName(), content);
    field->setObjectName("importTemplateName");
    field->setText(initial);
    column->addWidget(field);
    auto buttons = createDialogSaveButtons(content, l.commonCancel(), l.commonSave(), QStringLiteral("importTemplate"));
    column->addLayout(buttons.row);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420});
    field->input()->setFocus();
    // With the suggested name selected, typing replaces it.
    field->input()->selectAll();
    QPointer<QWidget> guard(content);
    QObject::connect(buttons.cancel, &QPushButton::clicked, content, [guard] {
        if (auto* d = AppDialog::of(guard)) d->done();
    });
    // Shared by the save button and the field's submit signal, so both routes trim the name alike.
    auto save = [guard, field] {
        if (auto* d = AppDialog::of(guard)) d->done(field->text().trimmed());
    };
    QObject::connect(buttons.save, &QPushButton::clicked, content, save);
    QObject::connect(field, &FormTextField::submitted, content, save);
    return importDialogValue<QString>(dialog, [](const QVariant& v) -> std::optional<QString> {
        const QString name = v.toString();
        // An empty string is still a valid QVariant and gets past the check for dismissal, so it
        // is turned into no value here. A name of three spaces ends up here after trimming.
        if (name.isEmpty()) return std::nullopt;
        return name;
    });
}

// Shows the counts of a finished commit and a sample of the failed rows; the lines for created
// assets and for issues appear just when there are some.
QFuture<bool> showImportResultDialog(QWidget* context, const ImportCommitResult& result) {
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(l.importResultTitle(), column);
    content->setObjectName("importResultDialog");
    auto* summary = new QLabel(l.importResultSummary(result.imported, result.duplicates, result.failed), content);
    summary->setObjectName("importResultSummary");
    summary->setWordWrap(true);
    column->addWidget(summary);
    if (result.assetsCreated > 0) {
        auto* assets = new QLabel(l.importResultAssets(result.assetsCreated), content);
        assets->setObjectName("importResultAssets");
        column->addWidget(assets);
    }
    if (!result.failedRows.empty()) {
        auto* heading = new QLabel(l.importIssues(), content);
        setTextStyle(heading, TextStyle::titleSmall);
        column->addWidget(heading);
        auto* lines = new QWidget;
        auto* lineColumn = new QVBoxLayout(lines);
        lineColumn->setContentsMargins(0, 0, 0, 0);
        lineColumn->setSpacing(spacing::xs);
        // The limit is on rows, not lines: of seven failed rows five are shown, and with two
        // issues each they take ten lines. Rows beyond the limit still count in the summary above.
        const std::size_t shown = std::min<std::size_t>(5, result.failedRows.size());
        for (std::size_t i = 0; i < shown; ++i)
            for (const auto& issue : result.failedRows[i].issues) {
                auto* line =
                    new QLabel(l.importIssueRow(result.failedRows[i].row, importIssueMessage(l, issue)), lines);
                line->setObjectName("importResultIssue");
                // Shows the message literally; by default a QLabel renders text that looks like
                // HTML.
                line->setTextFormat(Qt::PlainText);
                line->setWordWrap(true);
                setTextStyle(line, TextStyle::bodySmall);
                setTextColor(line, TextColor::error);
                lineColumn->addWidget(line);
            }
        auto* scroll = new DialogScrollArea(lines, content);
        // A longer list scrolls inside this height instead of stretching the dialog.
        scroll->setMaximumHeight(180);
        column->addWidget(scroll);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(importCloseButton(content, l.commonDone(), QStringLiteral("importResultDone")));
    column->addLayout(actions);
    return dialogSavedResult(AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480}));
}

// A read-only view of one draft. Nothing is returned, as closing it changes nothing.
void showImportDraftDetails(QWidget* context, int rowNumber, const ActivityDraft& d) {
    const AppLocalizations& l = l10nOrEnglish(context);
    QVBoxLayout* column = nullptr;
    QWidget* content = importDialogColumn(QStringLiteral("#%1").arg(rowNumber), column);
    content->setObjectName("importRowDetails");
    auto* lines = new QWidget;
    auto* grid = new QVBoxLayout(lines);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(spacing::xs);
    // Adds one line with the label on the left and the value on the right. An absent value leaves
    // no line at all, so the dialog lists what the row really provided.
    auto add = [&](const QString& label, const std::optional<QString>& value, bool always = false) {
        if (!value && !always) return;
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(label, lines);
        setTextColor(name, TextColor::onSurfaceVariant);
        auto* text = new QLabel(value.value_or(QString()), lines);
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setWordWrap(true);
        text->setObjectName("importDetailValue");
        row->addWidget(name);
        row->addWidget(text, 1);
        grid->addLayout(row);
    };
    // Keeps absent apart from empty: a present but empty text still gets its line.
    auto optText = [](const std::optional<std::string>& v) {
        return v ? std::optional<QString>(dialogQs(*v)) : std::nullopt;
    };
    // Uses the decimal's own text, with no rounding or grouping for display.
    auto optNumber = [](const std::optional<Decimal>& v) {
        return v ? std::optional<QString>(dialogQs(v->toString())) : std::nullopt;
    };
    add(l.commonDate(), dialogQs(d.date.dayKey()), true);
    add(l.importRowType(), dialogQs(std::string(storageValue(d.type))), true);
    add(QStringLiteral("subtype"), optText(d.subtype));
    add(l.commonCurrency(), dialogQs(d.currency), true);
    add(l.importFieldSymbol(), optText(d.symbol));
    add(l.importRowQuantity(), optNumber(d.quantity));
    add(l.importFieldUnitPrice(), optNumber(d.unitPrice));
    add(l.importRowAmount(), optNumber(d.amount));
    add(l.importRowFee(), optNumber(d.fee));
    add(l.importFieldTax(), optNumber(d.tax));
    add(l.importFieldFxRate(), optNumber(d.fxRate));
    add(l.importFieldTypeOverride(), optText(d.activityTypeOverride));
    add(l.importFieldSourceGroup(), optText(d.sourceGroupId));
    // The settlement date is shown as a day, while the timestamp below keeps its time of day.
    add(l.importFieldSettlementDate(),
        d.settlementDate ? std::optional<QString>(dialogQs(d.settlementDate->dayKey())) : std::nullopt);
    add(l.importFieldTime(),
        d.timestamp ? std::optional<QString>(dialogQs(d.timestamp->toIso8601String())) : std::nullopt);
    add(l.importRowAccount(), optText(d.accountName));
    // Without this test an empty list would join to an empty but present text, and `add` would
    // show the label with nothing beside it.
    if (!d.charges.empty()) {
        QStringList parts;
        // One line holds all charges, such as "commission 1.5, stamp 2".
        for (const auto& c : d.charges) parts << dialogQs(c.label) + QLatin1Char(' ') + dialogQs(c.amount.toString());
        add(l.activityCharges(), parts.join(QStringLiteral(", ")));
    }
    add(l.commonNotes(), optText(d.notes));
    column->addWidget(new DialogScrollArea(lines, content), 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(importCloseButton(content, l.commonClose(), QStringLiteral("importRowDetailsClose")));
    column->addLayout(actions);
    AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480});
}

}  // namespace qv
