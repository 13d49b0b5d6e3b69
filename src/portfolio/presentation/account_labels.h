/*
 * Declares the label lookups for account types and cost basis methods against forward-declared
 * types, so callers include the full ones.
 */
#pragma once

#include <cstdint>

class QString;

namespace qv {

class AppLocalizations;
enum class AccountType : std::uint8_t;
enum class CostBasisMethod : std::uint8_t;

QString accountTypeLabel(const AppLocalizations& l10n, AccountType type);
QString costBasisMethodLabel(const AppLocalizations& l10n, CostBasisMethod method);

}  // namespace qv
