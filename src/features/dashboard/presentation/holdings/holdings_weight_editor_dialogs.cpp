/*
 * Asks the user how cash should count in one grouping and hands the pick back as a future. The
 * list of offered modes drives the dialog: its order sets the radio rows, a row's position is its
 * button id, and the id Save reports is turned back into a mode through the same list. The
 * starting choice is checked against that list too, so a mode the grouping does not offer is not
 * preselected.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_editor_dialogs.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/dialog_answer.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/kit_style.h"
#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "l10n/generated/app_localizations.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <memory>

namespace qv {

// Reordering a list moves the rows and changes which id stands for which mode. That stays
// consistent because the dialog builds its rows and reads its answer from the same list.
std::vector<HoldingsWeightCashMode> holdingsWeightOfferedCashModes(HoldingsWeightGrouping grouping) {
    using M = HoldingsWeightCashMode;
    if (grouping == HoldingsWeightGrouping::account) return {M::include, M::exclude, M::separate};
    return {M::exclude, M::include};
}

// The current mode may not fit the grouping: separate passed for the asset grouping is not in
// {exclude, include}, so the result is exclude. Both defaults have to stay in the offered lists,
// or the dialog would open with no row checked.
HoldingsWeightCashMode holdingsWeightInitialCashMode(HoldingsWeightGrouping grouping, HoldingsWeightCashMode current) {
    const auto offered = holdingsWeightOfferedCashModes(grouping);
    if (std::find(offered.begin(), offered.end(), current) != offered.end()) return current;
    return grouping == HoldingsWeightGrouping::account ? HoldingsWeightCashMode::separate
                                                       : HoldingsWeightCashMode::exclude;
}

QFuture<std::optional<HoldingsWeightCashMode>> showHoldingsWeightCashModeDialog(QWidget* context,
                                                                                HoldingsWeightGrouping grouping,
                                                                                HoldingsWeightCashMode current) {
    const auto& l = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("HoldingsWeightCashModeDialogContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::sm);
    column->addWidget(AppDialog::titleLabel(l.dashboardHoldingsWeightCashSetting(), content));
    const QString hint = grouping == HoldingsWeightGrouping::account ? l.dashboardHoldingsWeightCashHintAccount()
                         : grouping == HoldingsWeightGrouping::risk  ? l.dashboardHoldingsWeightCashHintRisk()
                                                                     : l.dashboardHoldingsWeightCashHintAsset();
    auto* hintLabel = new QLabel(hint, content);
    hintLabel->setObjectName("HoldingsWeightCashModeHint");
    hintLabel->setTextFormat(Qt::PlainText);
    hintLabel->setWordWrap(true);
    setTextStyle(hintLabel, TextStyle::bodySmall);
    setTextColor(hintLabel, TextColor::onSurfaceVariant);
    column->addWidget(hintLabel);
    column->addSpacing(spacing::sm);

    const auto offered = holdingsWeightOfferedCashModes(grouping);
    const auto initial = holdingsWeightInitialCashMode(grouping, current);
    // The group makes the rows exclusive. It belongs to content like the radios do, so the Save
    // handler can keep a plain pointer to it.
    auto* group = new QButtonGroup(content);
    for (int i = 0; i < static_cast<int>(offered.size()); ++i) {
        const auto mode = offered[static_cast<std::size_t>(i)];
        auto* radio = new QRadioButton(holdingsWeightCashModeLabel(l, grouping, mode), content);
        radio->setObjectName(QStringLiteral("cash_mode_") + QString::fromUtf8(storageName(mode).data()));
        radio->setMinimumHeight(40);
        radio->setChecked(mode == initial);
        group->addButton(radio, i);
        column->addWidget(radio);
    }
    column->addSpacing(spacing::sm);
    const auto buttons = createDialogSaveButtons(content, l.commonCancel(), l.commonSave(), "HoldingsWeightCashMode");
    column->addLayout(buttons.row);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 400});
    dialog->setObjectName("HoldingsWeightCashModeDialog");
    dialog->setAcceptButton(buttons.save);
    // Turns null once the dialog is destroyed, so a click that arrives late does nothing.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    QObject::connect(buttons.save, &QPushButton::clicked, dialog, [guard, group] {
        if (guard) guard->done(group->checkedId());
    });
    // The list is captured by value because the answer arrives after this function has returned.
    // With three modes, id 2 gives the last one, while -1, which checkedId reports when no row is
    // checked, is out of range and gives nothing.
    auto future = dialogAnswer<HoldingsWeightCashMode>(dialog, [offered](const QVariant& result) {
        const int index = result.toInt();
        return index >= 0 && index < static_cast<int>(offered.size())
                   ? std::optional<HoldingsWeightCashMode>(offered[static_cast<std::size_t>(index)])
                   : std::nullopt;
    });
    // Focus goes to the checked row once the dialog is shown, so the arrow keys move on from the
    // current choice.
    if (auto* checked = group->checkedButton()) checked->setFocus();
    return future;
}

}  // namespace qv
