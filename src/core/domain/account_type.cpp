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

static_assert(enum_table::inDeclaredOrder(kAccountTypes));

}  // namespace

const std::array<AccountType, 5>& allAccountTypes() {
    static constexpr std::array<AccountType, 5> all{AccountType::securities, AccountType::cash, AccountType::creditCard,
                                                    AccountType::crypto, AccountType::other};
    return all;
}

std::string_view storageValue(AccountType type) {
    return enum_table::entry(kAccountTypes, type).stored;
}
std::string_view memberName(AccountType type) {
    return enum_table::entry(kAccountTypes, type).member;
}
std::string toString(AccountType type) {
    return enum_table::textForm("AccountType", memberName(type));
}

AccountType accountTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kAccountTypes, text).value_or(AccountType::securities);
}

}  // namespace qv
