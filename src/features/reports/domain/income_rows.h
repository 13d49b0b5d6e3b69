#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/money/decimal.h"

namespace qv {

struct IncomeSummary;

// Nothing to show: no positive total and no month with income.
bool incomeIsEmpty(const IncomeSummary& summary);

// One line per currency the income came in, largest amount first whatever the currencies.
std::vector<std::pair<std::string, Decimal>> incomeCurrencyRows(const IncomeSummary& summary);

}  // namespace qv
