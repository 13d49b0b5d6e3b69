#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The type of an account, stored in account_records.type.
enum class AccountType : std::uint8_t {
    securities,
    cash,
    creditCard,
    crypto,
    other,
};

const std::array<AccountType, 5>& allAccountTypes();

std::string_view storageValue(AccountType type);
std::string_view memberName(AccountType type);
std::string toString(AccountType type);  // "AccountType.creditCard"

// Exact match on the stored string; anything else is `securities`.
AccountType accountTypeFromStorage(std::optional<std::string_view> text);

// What an account of a given type supports.
class AccountCapabilities {
public:
    explicit constexpr AccountCapabilities(AccountType type) : type_(type) {}
    constexpr AccountType type() const { return type_; }
    // A credit card has no cash balance to adjust.
    constexpr bool supportsCashAdjustment() const { return type_ != AccountType::creditCard; }

private:
    AccountType type_;
};

}  // namespace qv
