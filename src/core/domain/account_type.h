#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The type of an account, stored in account_records.type.
#define QV_ACCOUNT_TYPES(X)      \
    X(securities, "securities")  \
    X(cash, "cash")              \
    X(creditCard, "credit_card") \
    X(crypto, "crypto")          \
    X(other, "other")
QV_STORED_ENUM(AccountType, QV_ACCOUNT_TYPES, allAccountTypes, storageValue)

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
