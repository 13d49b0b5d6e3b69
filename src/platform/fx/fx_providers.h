#pragma once

#include "core/database/tables/quote_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

class FxService;

namespace db {
class AppDatabase;
}

// Every live quote row of every asset, newest day first; emitted again whenever the quote table changes.
extern const StreamProvider<std::vector<QuoteRecord>> fxQuotesProvider;
// A service loaded from the stored rates, built anew on every change of the quote table.
extern const FutureProvider<std::shared_ptr<FxService>> fxServiceProvider;

// The live quotes of the live database as a stream (what fxQuotesProvider serves).
Stream<std::vector<QuoteRecord>> liveQuoteStream(const std::shared_ptr<db::AppDatabase>& database);

}  // namespace qv
