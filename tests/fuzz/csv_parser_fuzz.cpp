// Fuzz target of the CSV import reader: any bytes under any settings give a result, never a crash, an exception
// or a broken invariant.
#include "features/import/data/csv_parser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Aborts instead of using `assert`, so the check also works in builds with NDEBUG, and libFuzzer
// treats the abort as a crash and keeps the input.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    // The first byte picks the settings; the rest is the file.
    const std::uint8_t pick = size > 0 ? data[0] : 0;
    // Empty input has no settings byte to skip, and `size - 1` would wrap around to a huge length.
    const std::string_view bytes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    CsvImportConfig config;
    config.hasHeader = (pick & 1) == 0;
    // The settings share bits of one byte, so they are not independent. For 0x86: a header,
    // delimiter 67 % 5 = 2, date format 16 % 8 = 0, a decimal dot, comment rows kept, skips of 1
    // and 0.
    config.delimiter = static_cast<CsvDelimiter>((pick >> 1) % 5);
    config.dateFormat = static_cast<CsvDateFormat>((pick >> 3) % 8);
    config.decimalSeparator = (pick & 0x40) ? CsvDecimalSeparator::comma : CsvDecimalSeparator::dot;
    config.ignoreCommentRows = (pick & 0x80) == 0;
    // Gives -1, 0 or 1, so a negative count is tried as well.
    config.skipTopRows = (pick >> 4) % 3 - 1;
    config.skipBottomRows = (pick >> 5) % 3 - 1;
    const std::set<ActivityField> excluded = (pick & 0x20) ? CsvParser::advancedFields() : std::set<ActivityField>{};

    const ImportParseResult r = CsvParser::parse(bytes, config, excluded);
    check(r.fingerprint.size() == 8, "fingerprint of 8 digits");
    check(r.issues.empty() || r.rows.empty(), "file issues come without rows");
    check(r.totalRows >= static_cast<int>(r.rows.size()), "total covers the rows");
    check(r.rows.size() <= static_cast<std::size_t>(CsvParser::kMaxRows), "row limit");
    // Starting at 0 makes the first row number at least 1, and the strict comparison rules out
    // duplicates.
    int previous = 0;
    for (const auto& row : r.rows) {
        check(row.row > previous, "row numbers increase");
        previous = row.row;
        for (const auto& issue : row.issues) check(issue.row == row.row, "issues carry their row");
        if (row.draft) {
            check(row.draft->currency.size() == 3, "a draft's currency has three letters");
            check(!row.draft->amount || !row.draft->amount->isNegative(), "amounts are not negative");
            (void)row.draft->toJson().dump();
        }
    }
    for (const auto& [field, column] : r.mapping.columns()) check(!excluded.count(field), "excluded fields unmapped");
    // A user mapping may point anywhere, beyond the row included.
    if (!r.headers.empty()) {
        // Runs from -64 to 191, so negative columns are covered too; the date column lies past the
        // last header, for 4 headers at 7. Only surviving the parse counts here.
        const ColumnMapping odd = r.mapping.withField(ActivityField::amount, static_cast<int>(pick) - 64)
                                      .withField(ActivityField::date, static_cast<int>(r.headers.size()) + 3);
        (void)CsvParser::parse(bytes, config, excluded, odd);
    }
    return 0;
}
