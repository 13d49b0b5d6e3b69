#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// How an account's disposals pick lots, stored in account_records.cost_basis_method.
enum class CostBasisMethod : std::uint8_t {
    fifo,
    lifo,
    hifo,
    wac,
};

const std::array<CostBasisMethod, 4>& allCostBasisMethods();

std::string_view storageValue(CostBasisMethod method);
std::string_view memberName(CostBasisMethod method);
std::string toString(CostBasisMethod method);  // "CostBasisMethod.fifo"

// Exact match on the stored string ("LIFO" matches nothing), or absent.
std::optional<CostBasisMethod> costBasisMethodTryFromStorage(std::optional<std::string_view> text);
// As above with `fifo` for anything unmatched.
CostBasisMethod costBasisMethodFromStorage(std::optional<std::string_view> text);

}  // namespace qv
