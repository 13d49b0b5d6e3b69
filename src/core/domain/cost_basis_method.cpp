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

static_assert(enum_table::inDeclaredOrder(kMethods));

}  // namespace

const std::array<CostBasisMethod, 4>& allCostBasisMethods() {
    static constexpr std::array<CostBasisMethod, 4> all{CostBasisMethod::fifo, CostBasisMethod::lifo,
                                                        CostBasisMethod::hifo, CostBasisMethod::wac};
    return all;
}

std::string_view storageValue(CostBasisMethod method) {
    return enum_table::entry(kMethods, method).stored;
}
std::string_view memberName(CostBasisMethod method) {
    return enum_table::entry(kMethods, method).member;
}
std::string toString(CostBasisMethod method) {
    return enum_table::textForm("CostBasisMethod", memberName(method));
}

std::optional<CostBasisMethod> costBasisMethodTryFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kMethods, text);
}

CostBasisMethod costBasisMethodFromStorage(std::optional<std::string_view> text) {
    return costBasisMethodTryFromStorage(text).value_or(CostBasisMethod::fifo);
}

}  // namespace qv
