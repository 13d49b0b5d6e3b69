/*
 * Builds the currency dialog and turns its closing into a future. A clicked option closes the
 * dialog with its code, a dismissal closes it without a valid value, and the closed signal
 * finishes the future in both cases. showBaseCurrencyPicker chains on that future to store the
 * code and then to confirm it, checking before the store that the caller and the container still
 * exist.
 */
#include "portfolio/presentation/base_currency_picker.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"

#include <QFutureInterface>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

const std::vector<std::string>& baseCurrencyChoices() {
    static const std::vector<std::string> codes{"USD", "HKD", "CNY", "EUR", "GBP", "JPY",
                                                "TWD", "KRW", "SGD", "AUD", "CAD"};
    return codes;
}

QFuture<std::optional<std::string>> askBaseCurrency(QWidget* context, const std::string& current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("baseCurrencyPickerContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::sm, spacing::xl, spacing::sm, spacing::sm);
    column->setSpacing(0);
    QLabel* title = AppDialog::titleLabel(l10n.settingsBaseCurrency(), content);
    title->setContentsMargins(spacing::lg, 0, spacing::lg, spacing::md);
    column->addWidget(title);

    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("BaseCurrencyPicker");
    // Cleared by Qt when the dialog is destroyed, which turns a late click into nothing.
    QPointer<AppDialog> guard(dialog);
    const QColor primary = Theme::of(context).colors.primary;
    for (const std::string& code : baseCurrencyChoices()) {
        auto* option = new QPushButton(QString::fromStdString(code), content);
        option->setObjectName(QString::fromStdString("baseCurrency_" + code));
        setButtonVariant(option, ButtonVariant::text);
        // Mirroring the button puts the icon on the right, while the style sheet below keeps the
        // code on the left.
        option->setLayoutDirection(Qt::RightToLeft);  // the check mark at the end of the row
        option->setStyleSheet("text-align: left; padding: 10px 16px;");
        if (code == current) option->setIcon(material_icons::icon("check", primary));
        column->addWidget(option);
        QObject::connect(option, &QPushButton::clicked, dialog, [guard, code] {
            if (guard) guard->done(QString::fromStdString(code));
        });
    }

    QFutureInterface<std::optional<std::string>> answer;
    answer.reportStarted();
    auto future = answer.future();
    // The captured copy shares its state with the returned future. The result must be reported
    // before reportFinished(), because a finished future takes no more results. An invalid
    // QVariant becomes nullopt.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() ? std::optional<std::string>(result.toString().toStdString())
                                             : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

QFuture<void> showBaseCurrencyPicker(QWidget* context, ProviderContainer& container) {
    const auto value = container.read(baseCurrencyProvider);
    // USD carries the check mark while the setting has no value yet.
    const std::string current = value.valueOrNull() ? *value.valueOrNull() : std::string("USD");
    QPointer<QWidget> caller(context);
    QPointer<ProviderContainer> scope(&container);
    return continueOn(askBaseCurrency(context, current), context,
                      [caller, scope](const std::optional<std::string>& code) -> QFuture<void> {
                          // A dismissal ends here with a finished future, and so does a choice
                          // made after the page or the container is gone.
                          if (!code || !caller || !scope) return QtFuture::makeReadyFuture();
                          auto saved = scope->read(financeSettingsControllerProvider)->setBaseCurrency(*code);
                          // Chained on the save, so the message does not appear before the save
                          // has ended, and returned so that the outer future waits for it too.
                          return continueOn(saved, caller.data(), [caller] {
                              AppSnackbar::show(caller.data(), l10nOrEnglish(caller.data()).settingsCurrencyUpdated());
                          });
                      });
}

}  // namespace qv
