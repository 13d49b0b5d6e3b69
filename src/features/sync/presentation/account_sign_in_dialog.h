#pragma once

#include <QFuture>

#include <optional>
#include <string>

class QWidget;

namespace qv {

struct AccountCredentials {
    std::string account;   // trimmed
    std::string password;  // as typed
};

// Asks for the account and the password of a cloud account; none when cancelled or dismissed.
QFuture<std::optional<AccountCredentials>> showAccountSignInDialog(QWidget* context);

}  // namespace qv
