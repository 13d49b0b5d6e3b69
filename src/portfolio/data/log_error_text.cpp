/*
 * Turns a held exception into text by rethrowing it, since an exception_ptr cannot be read
 * directly.
 */
#include "portfolio/data/log_error_text.h"

namespace qv {

std::string logErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace qv
