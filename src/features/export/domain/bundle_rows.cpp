#include "features/export/domain/bundle_rows.h"

#include "core/money/decimal.h"

namespace qv::bundle_detail {

void putValue(BundleRow& out, const char* key, const std::string& v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, std::int64_t v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, double v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, bool v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, const DateTime& v) { out[key] = exportDateText(v); }
void putValue(BundleRow& out, const char* key, const Decimal& v) { out[key] = v.toString(); }

}  // namespace qv::bundle_detail
