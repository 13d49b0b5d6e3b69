#pragma once

#include <QString>

#include <exception>

class QWidget;

namespace qv {

// The message shown for a failed cloud-account operation. An account sign-in refused for its credentials
// reads as wrong credentials; other failures show their own message.
QString authErrorText(const QWidget* context, std::exception_ptr error, bool accountLogin = false);

}  // namespace qv
