/*
 * Rethrows the held exception locally, because an exception_ptr offers no direct way to read its
 * object.
 */
#include "core/error/exception_text.h"

namespace qv {

std::string describeException(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace qv
