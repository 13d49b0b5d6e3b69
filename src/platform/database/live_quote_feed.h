#pragma once

#include "core/async/stream.h"
#include "core/database/quote_rows.h"

#include <memory>

namespace qv {

namespace db {
class AppDatabase;
}

// Every live quote row of `database`, newest day first, emitted again after every change of the quote table.
// However many listen, one watched query per database reads the rows once per change and every listener
// shares them; a listener that joins later gets the rows read last at once.
Stream<QuoteRows> liveQuoteStream(const std::shared_ptr<db::AppDatabase>& database);

}  // namespace qv
