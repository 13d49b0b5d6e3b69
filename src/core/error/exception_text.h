#pragma once

#include <exception>
#include <string>

namespace qv {

// What a caught error says: its what() text, or "unknown error" for anything that is no std::exception
// (and for no error at all).
std::string describeException(const std::exception_ptr& error);

}  // namespace qv
