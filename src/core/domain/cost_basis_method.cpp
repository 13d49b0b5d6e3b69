/*
 * Ties lot selection methods to their stored texts; the first reader reports a mismatch as absent,
 * and the second builds on it to supply `fifo`.
 */
#include "core/domain/cost_basis_method.h"

#include "core/domain/enum_table.h"

namespace qv {
QV_STORED_ENUM_TABLE(CostBasisMethod, QV_COST_BASIS_METHODS, kMethods, allCostBasisMethods, storageValue)

std::optional<CostBasisMethod> costBasisMethodTryFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kMethods, text);
}

CostBasisMethod costBasisMethodFromStorage(std::optional<std::string_view> text) {
    return costBasisMethodTryFromStorage(text).value_or(CostBasisMethod::fifo);
}

}  // namespace qv
