/*
 * Builds four dialogs from plain Qt widgets and gives each answer back as a QFuture. Each function
 * fills a content widget, hands it to AppDialog::show, wires the buttons to AppDialog::done, and
 * returns what exportDialogAnswer makes of the closing value. That value travels as a QVariant: an
 * invalid one stands for no answer, a valid one is converted to the function's own type. Button
 * handlers are connected after show, because they need the dialog it returns.
 */
#include "features/export/presentation/export_dialogs.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_picker.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "l10n/generated/app_localizations.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QVBoxLayout* exportDialogColumn(QWidget* content) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    return column;
}

// Adds the button row below whatever the column already holds, so call it after all other rows.
// The leading stretch takes the spare width and pushes the buttons added later to the trailing
// edge. The column owns the returned layout.
QHBoxLayout* exportDialogButtons(QVBoxLayout* column) {
    column->addSpacing(spacing::sm);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return buttons;
}

// The dialog's result as a future of T: `convert` maps the closing value; a dismissal gives `dismissed`.
template <class T, class F>
QFuture<T> exportDialogAnswer(AppDialog* dialog, T dismissed, F convert) {
    // Copies of a QFutureInterface share one state, so the copy captured in the lambda below
    // completes the future returned here.
    QFutureInterface<T> answer;
    answer.reportStarted();
    QFuture<T> future = answer.future();
    // A dialog that is already closed would not emit closed for a connection made now, and the
    // future would stay unfinished. It is answered at once as a dismissal.
    if (dialog->isClosed()) {
        answer.reportResult(dismissed);
        answer.reportFinished();
        return future;
    }
    // The lambda is mutable because reporting a result changes the captured interface, which would
    // otherwise be const inside it.
    QObject::connect(dialog, &AppDialog::closed, [answer, dismissed, convert](const QVariant& result) mutable {
        // Only an invalid QVariant means dismissed. A valid false, such as the one from the
        // encryption dialog's Cancel, still goes through convert.
        answer.reportResult(result.isValid() ? convert(result) : dismissed);
        answer.reportFinished();
    });
    return future;
}

// The year is narrowed to int because QDate takes nothing wider. A day that does not exist, such
// as 30 February, gives an invalid QDate.
QDate qDateOf(const CivilDate& d) {
    return QDate(int(d.year), d.month, d.day);
}
CivilDate civilOf(const QDate& d) {
    return CivilDate{d.year(), d.month(), d.day()};
}

}  // namespace

QFuture<std::optional<QString>> showBackupPasswordDialog(QWidget* context, const QString& title) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("backupPasswordDialog");
    auto* column = exportDialogColumn(content);
    column->addWidget(AppDialog::titleLabel(title, content));
    auto* label = new QLabel(l10n.exportBackupPassword(), content);
    setTextStyle(label, TextStyle::labelLarge);
    column->addWidget(label);
    auto* fieldRow = new QHBoxLayout;
    auto* field = new QLineEdit(content);
    field->setObjectName("backupPasswordField");
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(300);
    // The buddy ties the caption to the field, so a mnemonic in the label moves the focus there
    // and assistive tools can name the field.
    label->setBuddy(field);
    QToolButton* eye = createIconButton(QStringLiteral("visibility"), l10n.exportBackupPassword(), content);
    eye->setObjectName("backupPasswordEye");
    fieldRow->addWidget(field, 1);
    fieldRow->addWidget(eye);
    column->addLayout(fieldRow);
    auto* hint = new QLabel(l10n.exportBackupPasswordHint(), content);
    setTextStyle(hint, TextStyle::bodySmall);
    setTextColor(hint, TextColor::onSurfaceVariant);
    column->addWidget(hint);
    auto* buttons = exportDialogButtons(column);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("backupPasswordCancel");
    QPushButton* ok = createButton(l10n.commonContinue(), ButtonVariant::filled, {}, content);
    ok->setObjectName("backupPasswordContinue");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);

    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("BackupPasswordDialog");
    dialog->setAcceptButton(ok);
    // The pointer turns null when the dialog is destroyed, so a handler tests it before use
    // instead of calling into a dead object.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(eye, &QToolButton::clicked, content, [field, eye] {
        // The mode is read before it is switched. If the text was hidden it becomes readable and
        // the icon turns to visibility_off; the next click reverses both.
        const bool hidden = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        const QString ligature = hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility");
        // The property is kept in step with the icon, so both name the same glyph after each
        // click.
        eye->setProperty("ligature", ligature);
        eye->setIcon(material_icons::icon(ligature, eye));
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        // An invalid QVariant is what exportDialogAnswer maps to nullopt, so Cancel and a
        // dismissal look the same to the caller.
        if (guard) guard->done(QVariant());
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, field] {
        // size() counts UTF-16 units: eight ASCII letters pass, and so do four emoji of two units
        // each. With a shorter text the click does nothing and the dialog stays open.
        if (guard && field->text().size() >= 8) guard->done(field->text());
    });
    field->setFocus(Qt::OtherFocusReason);
    return exportDialogAnswer<std::optional<QString>>(dialog, std::nullopt, [](const QVariant& v) {
        return std::optional<QString>(v.toString());
    });
}

QFuture<std::optional<DayRange>> showDateRangeDialog(QWidget* context, const DayRange& initial, const CivilDate& today) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("dateRangeDialog");
    auto* column = exportDialogColumn(content);
    column->addWidget(AppDialog::titleLabel(l10n.exportDateRange(), content));
    auto* calendars = new QHBoxLayout;
    calendars->setSpacing(spacing::xl);
    // Index 0 is the first day and index 1 the last. The summary, the confirm handler and the
    // initial focus rely on that order.
    DatePicker* ends[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Both pickers get the same limits, so neither knows of the other's day. The order of the
        // two days is checked separately, in update and again on confirm.
        auto* picker = new DatePicker(qDateOf(i == 0 ? initial.first : initial.second), QDate(1900, 1, 1),
                                      qDateOf(today), content);
        picker->setObjectName(i == 0 ? "dateRangeStartPicker" : "dateRangeEndPicker");
        picker->calendar()->setObjectName(i == 0 ? "dateRangeStart" : "dateRangeEnd");
        calendars->addWidget(picker, 1);
        ends[i] = picker;
    }
    column->addLayout(calendars);
    auto* summary = new QLabel(content);
    summary->setObjectName("dateRangeSummary");
    setTextStyle(summary, TextStyle::bodyMedium);
    column->addWidget(summary);
    auto* buttons = exportDialogButtons(column);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    QPushButton* ok = createButton(l10n.commonConfirm(), ButtonVariant::filled, {}, content);
    ok->setObjectName("dateRangeConfirm");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    // The pickers are captured as pointer values, because the ends array is gone by the time a
    // later change runs this.
    const auto update = [start = ends[0], end = ends[1], summary, ok] {
        const QDate a = start->date(), b = end->date();
        summary->setText(a.toString(Qt::ISODate) + QStringLiteral(" \u2013 ") + b.toString(Qt::ISODate));
        // Equal days are accepted: 2024-05-03 to 2024-05-03 is a range of one day.
        ok->setEnabled(a <= b);
    };
    for (auto* p : ends) QObject::connect(p, &DatePicker::dateChanged, content, update);
    // Run once by hand, as no change signal has come yet: it fills the summary and sets the button
    // for the initial range.
    update();

    AppDialogOptions options;
    options.maxWidth = 760;
    AppDialog* dialog = AppDialog::show(context, content, options);
    dialog->setObjectName("DateRangeDialog");
    dialog->setAcceptButton(ok);
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(QVariant());
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, start = ends[0], end = ends[1]] {
        // A typed day counts once it is read; a refused one keeps the dialog open with its message.
        const bool startRead = start->commitTyped();
        // Both fields are read before either outcome is tested. Joining the calls with && would
        // leave the second one unread whenever the first is refused.
        const bool endRead = end->commitTyped();
        // The order is tested again here, because reading typed text may have changed a day since
        // the button was last enabled.
        if (!guard || !startRead || !endRead || start->date() > end->date()) return;
        guard->done(QVariantList{start->date(), end->date()});
    });
    ends[0]->input()->setFocus(Qt::OtherFocusReason);
    return exportDialogAnswer<std::optional<DayRange>>(dialog, std::nullopt, [](const QVariant& v) {
        // The list comes from the confirm handler above, first day then last. list.at needs both
        // entries, so the two places must change together.
        const auto list = v.toList();
        return std::optional<DayRange>(DayRange{civilOf(list.at(0).toDate()), civilOf(list.at(1).toDate())});
    });
}

QFuture<bool> showEncryptionRiskDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("encryptionRiskDialog");
    auto* column = exportDialogColumn(content);
    column->addWidget(AppDialog::titleLabel(l10n.exportEncryptionRiskTitle(), content));
    column->addWidget(AppDialog::messageLabel(l10n.exportEncryptionEnableConfirm(), content));
    // A checkbox's text does not wrap: a wrapping label beside a bare box keeps the card narrow.
    auto* ack = new QCheckBox(content);
    // The box carries no text of its own, so the accessible name gives screen readers the sentence
    // shown beside it.
    ack->setObjectName("encryptionRiskAck");
    ack->setAccessibleName(l10n.exportEncryptionRiskAck());
    auto* ackText = AppDialog::messageLabel(l10n.exportEncryptionRiskAck(), content);
    ackText->setObjectName("encryptionRiskAckText");
    auto* ackRow = new QHBoxLayout;
    ackRow->addWidget(ack, 0, Qt::AlignTop);
    ackRow->addWidget(ackText, 1);
    column->addLayout(ackRow);
    auto* buttons = exportDialogButtons(column);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("encryptionRiskCancel");
    QPushButton* ok = createButton(l10n.exportEncryptionRiskContinue(), ButtonVariant::filled, {}, content);
    ok->setObjectName("encryptionRiskContinue");
    // Matches the unchecked box. From here on the toggled signal alone drives the button, so
    // unticking the box disables it again.
    ok->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    QObject::connect(ack, &QCheckBox::toggled, ok, &QPushButton::setEnabled);

    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("EncryptionRiskDialog");
    dialog->setAcceptButton(ok);
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(false);
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, ack] {
        // The tick is tested again, so the answer true does not depend on the button's enabled
        // state alone.
        if (guard && ack->isChecked()) guard->done(true);
    });
    // Keyboard focus starts on the declining button, so a stray Space press cancels rather than
    // continues.
    cancel->setFocus(Qt::OtherFocusReason);
    return exportDialogAnswer<bool>(dialog, false, [](const QVariant& v) { return v.toBool(); });
}

QFuture<void> showExportResultDialog(QWidget* context, const QString& title, const QStringList& lines,
                                     const QString& smallNote) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("exportResultDialog");
    auto* column = exportDialogColumn(content);
    column->addWidget(AppDialog::titleLabel(title, content));
    for (const QString& line : lines) {
        auto* label = AppDialog::messageLabel(line, content);
        label->setObjectName("exportResultLine");
        column->addWidget(label);
    }
    // An empty note adds no row, which also spares the column the spacing around it.
    if (!smallNote.isEmpty()) {
        auto* note = AppDialog::messageLabel(smallNote, content);
        setTextStyle(note, TextStyle::bodySmall);
        column->addWidget(note);
    }
    auto* buttons = exportDialogButtons(column);
    QPushButton* done = createButton(l10n.commonDone(), ButtonVariant::filled, {}, content);
    done->setObjectName("exportResultDone");
    buttons->addWidget(done);
    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("ExportResultDialog");
    dialog->setAcceptButton(done);
    QPointer<AppDialog> guard(dialog);
    QObject::connect(done, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(true);
    });
    done->setFocus(Qt::OtherFocusReason);
    // The helper needs a real value type for its result, so a bool is carried and then dropped by
    // then(). Done and a dismissal both finish the returned future, and the caller cannot tell
    // them apart.
    QFuture<bool> closed = exportDialogAnswer<bool>(dialog, false, [](const QVariant&) { return true; });
    return closed.then([](bool) {});
}

}  // namespace qv
