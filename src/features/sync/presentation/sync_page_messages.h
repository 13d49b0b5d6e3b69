#pragma once

#include <QString>

#include <exception>

namespace qv {

// The text a sync page shows for a failed pairing or recovery step: the pairing service's or the gateway's
// own message, else the error's text.
QString syncPageErrorMessage(std::exception_ptr error);

}  // namespace qv
