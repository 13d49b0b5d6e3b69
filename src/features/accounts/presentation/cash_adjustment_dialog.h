#pragma once

#include <QFuture>

class QWidget;

namespace qv {

class Decimal;
struct AccountRecord;

// Asks for the account's target cash balance and writes it: today's snapshot cash for an account tracked
// by holdings snapshots, else a deposit or withdrawal of the difference from `currentBalance` (in the
// account's own currency). The future is true after a save, false when cancelled or dismissed. The context
// must sit below a ProviderScope.
QFuture<bool> showCashAdjustDialog(QWidget* context, const AccountRecord& account, const Decimal& currentBalance);

}  // namespace qv
