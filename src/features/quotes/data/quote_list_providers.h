#pragma once

#include "core/database/tables/quote_records.h"
#include "platform/state/provider.h"

#include <vector>

namespace qv {

// One page of live quotes (100 rows, newest day first) by page index. Each page is read once and kept until
// invalidated or the database is swapped; writes to the quote table do not reload it.
extern const FutureProviderFamily<std::vector<QuoteRecord>, int> quotePageProvider;

}  // namespace qv
