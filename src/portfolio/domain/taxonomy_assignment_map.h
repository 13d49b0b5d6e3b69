#pragma once

#include <map>
#include <string>

namespace qv {

// asset id → (taxonomy id → category id): the live assignments as pages and the allocation read them.
using TaxonomyAssignmentMap = std::map<std::string, std::map<std::string, std::string>>;

}  // namespace qv
