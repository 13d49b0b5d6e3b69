#pragma once

#include "core/database/quote_rows.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

class FxService;

// Every live quote row of every asset, newest day first; emitted again whenever the quote table changes.
extern const StreamProvider<QuoteRows> fxQuotesProvider;
// A service loaded from the stored rates, built anew on every change of the quote table.
extern const FutureProvider<std::shared_ptr<FxService>> fxServiceProvider;

}  // namespace qv
