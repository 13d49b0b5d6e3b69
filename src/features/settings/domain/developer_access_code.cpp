/*
 * Returns the access code compiled in from the build configuration and compares typed text with
 * it; compilation stops if it is undefined or not four characters long.
 */
#include "features/settings/domain/developer_access_code.h"

#ifndef QV_DEVELOPER_ACCESS_CODE
#error "QV_DEVELOPER_ACCESS_CODE comes from the build configuration"
#endif

namespace qv {

std::string_view developerAccessCode() {
    static constexpr std::string_view code = QV_DEVELOPER_ACCESS_CODE;
    static_assert(code.size() == 4, "the developer access code has four digits");
    return code;
}

bool isDeveloperAccessCode(std::string_view typed) {
    return typed == developerAccessCode();
}

}  // namespace qv
