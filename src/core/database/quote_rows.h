#pragma once

#include "core/database/shared_rows.h"
#include "core/database/tables/quote_records.h"

namespace qv {

// The quote table's rows as one shared read: millions of rows travel by pointer.
using QuoteRows = SharedRows<QuoteRecord>;

}  // namespace qv
