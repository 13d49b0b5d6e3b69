#pragma once

#include <cstddef>
#include <functional>

// Declares std::hash for a value of this feature (provider keys and the like); its operator() is defined
// beside the value's other functions. Use at global scope.
#define QV_DASHBOARD_DECLARE_HASH(Type)                                   \
    template <>                                                           \
    struct std::hash<Type> {                                              \
        std::size_t operator()(const Type& value) const noexcept;         \
    }
