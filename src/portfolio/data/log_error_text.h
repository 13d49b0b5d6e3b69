#pragma once

#include <exception>
#include <string>

namespace qv {

// The message of a caught error for the log: what() of a std::exception, "unknown error" otherwise.
std::string logErrorText(const std::exception_ptr& error);

}  // namespace qv
