#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// How an account's disposals pick lots, stored in account_records.cost_basis_method.
#define QV_COST_BASIS_METHODS(X) \
    X(fifo, "fifo")              \
    X(lifo, "lifo")              \
    X(hifo, "hifo")              \
    X(wac, "wac")
QV_STORED_ENUM(CostBasisMethod, QV_COST_BASIS_METHODS, allCostBasisMethods, storageValue)

// Exact match on the stored string ("LIFO" matches nothing), or absent.
std::optional<CostBasisMethod> costBasisMethodTryFromStorage(std::optional<std::string_view> text);
// As above with `fifo` for anything unmatched.
CostBasisMethod costBasisMethodFromStorage(std::optional<std::string_view> text);

}  // namespace qv
