#pragma once

#include <QFuture>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class ProviderContainer;

// The codes the picker offers, in its order.
const std::vector<std::string>& baseCurrencyChoices();

// Asks for the base currency in an in-window dialog (a check mark on the current one). Gives the
// chosen code, or nothing when the dialog was dismissed.
QFuture<std::optional<std::string>> askBaseCurrency(QWidget* context, const std::string& current);

// Asks, stores the chosen code (even the current one) and confirms it with a snack bar, as long as
// the context lives. Finishes when all of that is done; storage errors reach the caller.
QFuture<void> showBaseCurrencyPicker(QWidget* context, ProviderContainer& container);

}  // namespace qv
