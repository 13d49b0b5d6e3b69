#pragma once

#include "core/database/tables/account_records.h"

#include <QFuture>

#include <optional>

class QWidget;

namespace qv {

// Opens the account form in an in-window dialog, for a new account (no `account`) or to edit one. The
// future is true after a successful save and false when the dialog was cancelled or dismissed. The
// context must sit below a ProviderScope.
QFuture<bool> showAccountFormDialog(QWidget* context, const std::optional<AccountRecord>& account = std::nullopt);

}  // namespace qv
