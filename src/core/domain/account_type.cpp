/*
 * Builds the account type table and reads stored text through it, turning absent or unmatched text
 * into `securities`.
 */
#include "core/domain/account_type.h"

#include "core/domain/enum_table.h"

namespace qv {
QV_STORED_ENUM_TABLE(AccountType, QV_ACCOUNT_TYPES, kAccountTypes, allAccountTypes, storageValue)

AccountType accountTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kAccountTypes, text).value_or(AccountType::securities);
}

}  // namespace qv
