/*
 * Tests for null first, since std::rethrow_exception requires a non-null pointer; non-standard
 * exceptions reach the final return.
 */
#include "core/error/exception_what.h"

namespace qv {

std::string exceptionWhat(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace qv
