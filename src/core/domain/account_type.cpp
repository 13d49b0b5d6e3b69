#include "core/domain/account_type.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

constexpr std::array<EnumEntry<AccountType>, 5> kAccountTypes{{
    {AccountType::securities, "securities", "securities"},
    {AccountType::cash, "cash", "cash"},
    {AccountType::creditCard, "creditCard", "credit_card"},
    {AccountType::crypto, "crypto", "crypto"},
    {AccountType::other, "other", "other"},
}};

}  // namespace

QV_ENUM_TABLE(AccountType, kAccountTypes, allAccountTypes, storageValue)

AccountType accountTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kAccountTypes, text).value_or(AccountType::securities);
}

}  // namespace qv
