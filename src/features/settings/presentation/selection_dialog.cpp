/*
 * Builds two pickers as in-window dialogs: a short list of option buttons and a scrolling list of
 * time zones. In both, a choice closes the dialog with a value, while Cancel or another dismissal
 * closes it without one. answerOf turns that closing into the returned future, converting the
 * value back to the type the caller expects. The value given to done and the converter given to
 * answerOf therefore have to agree: an int index for options, a string for zones.
 */
#include "features/settings/presentation/selection_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "kernel/kernel_time_zone.h"
#include "l10n/generated/app_localizations.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Must be called before the dialog closes, since the answer comes from its closed signal. The
// converter runs just for a valid value; a close without one gives nullopt.
template <class T>
QFuture<std::optional<T>> answerOf(AppDialog* dialog, std::function<T(const QVariant&)> convert) {
    QFutureInterface<std::optional<T>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer, convert](const QVariant& result) mutable {
        // Validity decides, not the value: done(0) is a valid QVariant, so choosing the first row
        // gives 0 and not nullopt.
        answer.reportResult(result.isValid() ? std::optional<T>(convert(result)) : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace

// More than one option may be marked selected: each gets a check mark and the last one takes the
// focus. With none marked, no row is focused here.
QFuture<std::optional<int>> showSelectionDialog(QWidget* context, const QString& title,
                                                const std::vector<SelectionOption>& options,
                                                const QString& objectName) {
    auto* content = new QWidget;
    content->setObjectName("selectionDialogContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::sm, spacing::xl, spacing::sm, spacing::sm);
    column->setSpacing(0);
    QLabel* heading = AppDialog::titleLabel(title, content);
    heading->setContentsMargins(spacing::lg, 0, spacing::lg, spacing::md);
    column->addWidget(heading);

    // The dialog is made before the rows because each row's click handler needs it as receiver and
    // guard.
    AppDialog* dialog = AppDialog::show(context, content);
    if (!objectName.isEmpty()) dialog->setObjectName(objectName);
    QPointer<AppDialog> guard(dialog);
    const QColor primary = Theme::of(context).colors.primary;
    QPushButton* selected = nullptr;
    for (int i = 0; i < int(options.size()); ++i) {
        auto* option = new QPushButton(options[i].label, content);
        option->setObjectName(QStringLiteral("selectionOption"));
        option->setProperty("optionIndex", i);
        setButtonVariant(option, ButtonVariant::text);
        option->setLayoutDirection(Qt::RightToLeft);  // the check mark at the end of the row
        option->setStyleSheet("text-align: left; padding: 10px 16px;");
        if (options[i].selected) {
            option->setIcon(material_icons::icon("check", primary));
            selected = option;
        }
        column->addWidget(option);
        // The index is captured by value and becomes the answer, so it refers to the order of
        // options as passed in.
        QObject::connect(option, &QPushButton::clicked, dialog, [guard, i] {
            if (guard) guard->done(i);
        });
    }
    // Lets keyboard use start from the current choice.
    if (selected) selected->setFocus(Qt::OtherFocusReason);
    return answerOf<int>(dialog, [](const QVariant& v) { return v.toInt(); });
}

// If current is not among the available zones, no row is ticked and the list stays at its top.
QFuture<std::optional<std::string>> showTimeZonePicker(QWidget* context, const std::string& current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("timeZonePickerContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.settingsTimezone(), content));

    auto* list = new QListWidget(content);
    list->setObjectName("timeZoneList");
    list->setFixedSize(420, 420);
    // Lets the view measure one item and reuse the size. It holds because the loop gives each item
    // the same size hint.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 0 8px; border-radius: 8px; }"));
    const ColorScheme& colors = Theme::of(context).colors;
    const QIcon check = material_icons::icon("check", colors.primary);
    QListWidgetItem* currentItem = nullptr;
    for (const std::string& zone : availableTimeZones()) {
        // Passing the list as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(QString::fromStdString(zone), list);
        item->setSizeHint(QSize(0, 36));
        if (zone == current) {
            item->setIcon(check);
            item->setBackground(colors.primaryContainer);
            item->setForeground(colors.onPrimaryContainer);
            currentItem = item;
        }
    }
    column->addWidget(list);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("timeZoneCancel");
    actions->addWidget(cancel);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480});
    dialog->setObjectName("TimeZonePicker");
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // The row text is the zone name itself, so it can be returned unchanged as the answer.
    auto pick = [guard](QListWidgetItem* item) {
        if (guard && item) guard->done(item->text());
    };
    QObject::connect(list, &QListWidget::itemClicked, dialog, pick);
    // Activation covers choosing with the Enter key, next to the mouse click above.
    QObject::connect(list, &QListWidget::itemActivated, dialog, pick);
    if (currentItem) {
        // Keyboard focus on the current zone without selecting it, so its own highlight shows.
        list->selectionModel()->setCurrentIndex(list->indexFromItem(currentItem), QItemSelectionModel::NoUpdate);
        list->scrollToItem(currentItem, QAbstractItemView::PositionAtCenter);
    }
    // Gives the arrow keys to the list, starting from the current row set above.
    list->setFocus(Qt::OtherFocusReason);
    return answerOf<std::string>(dialog, [](const QVariant& v) { return v.toString().toStdString(); });
}

}  // namespace qv
