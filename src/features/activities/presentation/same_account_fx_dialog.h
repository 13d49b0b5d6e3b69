#pragma once

#include "core/database/tables/account_records.h"
#include "core/money/decimal.h"

#include <QFuture>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace qv {

// The rate of an exchange as typed: to ÷ from, exact or cut after 8 places; none unless both amounts
// read as numbers and the from-amount is above zero.
std::optional<Decimal> sameAccountFxRate(const QString& fromAmount, const QString& toAmount);
// "1 USD = 7.1 CNY" (the currencies trimmed and upper-cased).
QString sameAccountFxRateLine(const QString& fromCurrency, const QString& toCurrency, const Decimal& rate);

// Why an exchange cannot be saved as typed.
enum class SameAccountFxProblem { none, sameCurrency, invalidNumber };
SameAccountFxProblem checkSameAccountFx(const QString& fromCurrency, const QString& toCurrency,
                                        const QString& fromAmount, const QString& toAmount);

// Records a currency exchange inside one account as a linked pair of legs (out of the from-currency,
// into the to-currency). Nothing opens for an empty list (false at once). The future is true once
// the exchange was written, false when cancelled or dismissed. The context must sit below a ProviderScope.
QFuture<bool> showSameAccountFxDialog(QWidget* context, const std::vector<AccountRecord>& accounts);

}  // namespace qv
