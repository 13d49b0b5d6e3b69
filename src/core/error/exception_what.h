#pragma once

#include <exception>
#include <string>

namespace qv {

// The text of a failure for logs and messages: what() of a standard exception, else "unknown error".
std::string exceptionWhat(const std::exception_ptr& error);

}  // namespace qv
