#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

struct AccountRecord;
struct ActivityFormState;
struct CounterpartDraft;

// The counterpart dialog: the opposite leg, created and linked by the form's save. `onDraft` gets what the
// user entered once it holds an amount or a quantity.
void showCounterpartDialog(QWidget* context, const std::vector<AccountRecord>& accounts, const ActivityFormState& s,
                           const std::string& currency, std::function<void(CounterpartDraft)> onDraft);

}  // namespace qv
