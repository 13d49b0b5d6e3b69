#include "core/domain/cost_basis_method.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

constexpr std::array<EnumEntry<CostBasisMethod>, 4> kMethods{{
    {CostBasisMethod::fifo, "fifo", "fifo"},
    {CostBasisMethod::lifo, "lifo", "lifo"},
    {CostBasisMethod::hifo, "hifo", "hifo"},
    {CostBasisMethod::wac, "wac", "wac"},
}};

}  // namespace

QV_ENUM_TABLE(CostBasisMethod, kMethods, allCostBasisMethods, storageValue)

std::optional<CostBasisMethod> costBasisMethodTryFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kMethods, text);
}

CostBasisMethod costBasisMethodFromStorage(std::optional<std::string_view> text) {
    return costBasisMethodTryFromStorage(text).value_or(CostBasisMethod::fifo);
}

}  // namespace qv
