/*
 * Turns the raw bytes of a delimited text file into import rows, or into issues that say why it
 * could not. parse() hashes the bytes and passes them to parseChecked(), which decodes them,
 * settles the delimiter, splits the text into cells, cuts off unwanted rows, fixes headers and
 * column mapping, and only then hands the rows to a RowReader. A failure at one of these stages
 * ends the run with a result that carries the issue and the fingerprint. The parsers for decimals,
 * dates and times stand apart: they keep no state and return nothing for text they cannot read.
 */
#include "features/import/data/csv_parser.h"

#include "core/memory/bulk_memory.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/import/data/csv_row_reader.h"
#include "features/import/data/csv_text.h"
#include "features/import/domain/csv_schema.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace qv {
namespace {

using F = ActivityField;
using Rows = std::vector<std::vector<std::string>>;
using csv_text::allDigits;
using csv_text::isDigit;
using csv_text::isPlainNumber;

// ---- Decoding ---------------------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // These bound the second byte alone, where overlong forms, surrogates and values past
        // U+10FFFF show. E0 9F BF would encode U+07FF, which fits in two bytes, so after E0 the
        // minimum is A0; ED A0 80 would be the surrogate U+D800, so after ED the maximum is 9F.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid. Testing this first keeps the reads
        // below inside the buffer.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Lets unique_ptr close the converter on every return path of decodeGbkText.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// GBK with malformed sequences replaced by U+FFFD; nothing when the converter fails.
std::optional<std::string> decodeGbkText(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("GBK", &status));
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string wide(bytes.size() + 4, u'\0');  // at most one unit per byte
    UChar* target = reinterpret_cast<UChar*>(wide.data());
    const char* source = bytes.data();
    // The flush argument is true because the whole input is given at once: an incomplete sequence
    // at the end is then malformed instead of being held for a next call. target moves forward and
    // marks the end of the output.
    ucnv_toUnicode(converter.get(), &target, target + wide.size(), &source, bytes.data() + bytes.size(), nullptr, true,
                   &status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto length = static_cast<int32_t>(target - reinterpret_cast<UChar*>(wide.data()));
    int32_t needed = 0;
    // The call without a buffer only measures. It reports an overflow for any text that is not
    // empty, so its status is kept apart and not tested.
    UErrorCode sizeStatus = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &needed, reinterpret_cast<const UChar*>(wide.data()), length, 0xFFFD, nullptr,
                       &sizeStatus);
    std::string out(static_cast<std::size_t>(needed), '\0');
    // The buffer has exactly the measured size, so ICU writes no terminator and sets a warning,
    // which U_FAILURE does not count as an error.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, reinterpret_cast<const UChar*>(wide.data()), length, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// UTF-8 text is the file's own bytes; decoded text is held here.
struct DecodedText {
    std::optional<std::string> storage;
    std::string_view original;
    std::string encoding;
    // Built on each call, because moving the struct can move the characters of a short stored
    // string. The view is valid only as long as this object and the caller's bytes are.
    std::string_view text() const { return storage ? std::string_view(*storage) : original; }
};

std::optional<DecodedText> decode(std::string_view bytes) {
    // The strict test comes first because the GBK step replaces bad sequences instead of refusing
    // them, and would take UTF-8 bytes as well. Pure ASCII is reported as UTF-8.
    if (isValidUtf8(bytes)) return DecodedText{std::nullopt, bytes, "UTF-8"};
    // A UTF-16 or UTF-32 file would read as GBK noise: say so instead.
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    // The lengths are explicit because the last mark starts with zero bytes, which would end a
    // plain C string. The little-endian UTF-32 mark begins with FF FE, so the first test catches
    // it.
    if (starts(std::string_view("\xFF\xFE", 2)) || starts(std::string_view("\xFE\xFF", 2)) ||
        starts(std::string_view("\x00\x00\xFE\xFF", 4)))
        return std::nullopt;
    auto gbk = decodeGbkText(bytes);
    if (!gbk) return std::nullopt;
    return DecodedText{std::move(*gbk), {}, "GBK"};
}

// ---- Delimiter and splitting ------------------------------------------------------------------------

char detectDelimiter(std::string_view text) {
    // The most frequent candidate outside quotes wins, a tie goes to the earlier entry, and
    // without any candidate the answer is a comma. For the lines a;b;c and 1,5;2;3 the semicolon
    // wins by 4 to 1.
    constexpr std::array<char, 4> kCandidates{',', ';', '\t', '|'};
    std::array<int, 4> counts{}, lines{};
    std::array<bool, 4> stopped{};
    int active = 4;
    bool inQuotes = false;
    std::array<bool, 256> interesting{};
    for (unsigned char c : std::string_view(",;\t|\"\r\n")) interesting[c] = true;
    for (char c : text) {
        if (!interesting[static_cast<unsigned char>(c)]) continue;
        if (c == '"') {
            // A doubled quote inside a quoted cell flips this twice and so leaves the state as it
            // was.
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes) continue;
        const bool lineBreak = c == '\n' || c == '\r';
        for (std::size_t k = 0; k < kCandidates.size(); ++k) {
            if (stopped[k]) continue;
            if (c == kCandidates[k]) {
                ++counts[k];
            } else if (lineBreak && counts[k] > 0 && ++lines[k] >= 5) {
                stopped[k] = true;
                --active;
            }
        }
        if (active == 0) break;
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < kCandidates.size(); ++k)
        if (counts[k] > counts[best]) best = k;
    return counts[best] > 0 ? kCandidates[best] : ',';
}

bool isCommentRow(const std::vector<std::string>& row) {
    if (row.empty()) return true;
    // Only the first cell decides, and whitespace before the mark is ignored.
    const std::string_view first = trimView(row.front());
    return first.substr(0, 1) == "#" || first.substr(0, 2) == "//";
}

// Splits the text into rows of cells, dropping rows of empty cells and, when asked, comment rows. Rows beyond
// `keep` are counted but not stored. False for a quoted cell that never ends.
bool splitCsv(std::string_view text, char delim, bool dropComments, std::size_t keep, Rows& out, std::size_t& count) {
    std::vector<std::string> row;
    std::string cell;
    const std::size_t n = text.size();
    // Only a size hint: line breaks inside quoted cells make it too high, lone carriage returns
    // too low.
    out.reserve(std::min<std::size_t>(keep, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1));
    std::size_t i = 0;
    // Closes the open cell and row. Cells are not trimmed here, so a row of spaces is kept. The
    // count goes on after out is full, which is how parseChecked learns that the limit was passed.
    auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        bool allEmpty = true;
        for (const auto& c : row)
            if (!c.empty()) {
                allEmpty = false;
                break;
            }
        if (!allEmpty && !(dropComments && isCommentRow(row))) {
            ++count;
            if (out.size() < keep) out.push_back(std::move(row));
        }
        row.clear();
    };
    while (i < n) {
        // Each pass starts at the first character of a cell, so a quote opens a quoted cell only
        // there. Further on in an unquoted cell it is plain text.
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i];
                if (c != '"') {
                    const std::size_t q = text.find('"', i);
                    const std::size_t end = q == std::string_view::npos ? n : q;
                    cell.append(text.substr(i, end - i));
                    i = end;
                    continue;
                }
                if (i + 1 < n && text[i + 1] == '"') {
                    cell.push_back('"');
                    i += 2;
                } else if (i + 1 == n || text[i + 1] == delim || text[i + 1] == '\r' || text[i + 1] == '\n') {
                    // Leaves i on the delimiter or line break, or at n, as the code after both
                    // branches expects.
                    ++i;
                    closed = true;
                    break;
                } else {
                    // A lone quote not followed by a delimiter, a line break or the end is text:
                    // "5" pipe",x gives the cell 5" pipe.
                    cell.push_back('"');
                    ++i;
                }
            }
            if (!closed) return false;
        } else {
            std::size_t j = i;
            while (j < n && text[j] != delim && text[j] != '\r' && text[j] != '\n') ++j;
            cell.append(text.substr(i, j - i));
            i = j;
        }
        // The text ended without a line break, so the open row is closed here. After a final break
        // the loop just ends and no extra row appears.
        if (i >= n) {
            endRow();
            break;
        }
        if (text[i] == delim) {
            row.push_back(std::move(cell));
            cell.clear();
            ++i;
            // A delimiter as the last character leaves one more empty cell, and the loop would end
            // before closing the row: "a," gives two cells.
            if (i == n) endRow();
            continue;
        }
        i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        endRow();
    }
    return true;
}

// ---- Small text helpers -----------------------------------------------------------------------------

void eraseAll(std::string& s, std::string_view what) {
    // The text to erase must not be empty, or find would succeed at the same place forever.
    std::size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
}

int toInt(std::string_view digits) {
    // Expects nothing but digits, and few enough for an int; the callers here pass four at most.
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<DateTime> safeDate(int year, int month, int day) {
    // The month must be in range before it indexes kDays. With the leap rule, 29 February passes
    // for 2000 but not for 2100.
    if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    if (day > last) return std::nullopt;
    return DateTime::local(year, month, day);
}

// The values index the array in tryPattern, so they must keep the order in which safeDate takes
// its arguments.
enum class Part : std::uint8_t { year, month, day };

// One pattern: three parts with a separator between them (none for the compact form). A year has four digits;
// a month or day one or two, exactly two in the compact form.
struct DatePattern {
    std::array<Part, 3> order;
    char separator;  // '\0' for none
};

std::optional<DateTime> tryPattern(std::string_view text, const DatePattern& p) {
    // Each part is stored under its Part value, not its place in the text: "3/4/2024" read as
    // month, day, year gives 2024, 3, 4.
    int values[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0 && p.separator) {
            if (pos >= text.size() || text[pos] != p.separator) return std::nullopt;
            ++pos;
        }
        std::size_t minDigits = 1, maxDigits = 2;
        if (p.order[k] == Part::year) minDigits = maxDigits = 4;
        // Without a separator only fixed widths can divide the digits: "20240304" splits into
        // 2024, 03 and 04.
        if (!p.separator) minDigits = maxDigits = p.order[k] == Part::year ? 4 : 2;
        std::size_t len = 0;
        while (pos + len < text.size() && len < maxDigits && isDigit(text[pos + len])) ++len;
        if (len < minDigits) return std::nullopt;
        values[static_cast<int>(p.order[k])] = toInt(text.substr(pos, len));
        pos += len;
    }
    // The pattern must use up the whole text, so a date followed by a time does not match here.
    if (pos != text.size()) return std::nullopt;
    return safeDate(values[0], values[1], values[2]);
}

const std::vector<DatePattern>& patternsFor(CsvDateFormat format) {
    constexpr std::array<Part, 3> ymd{Part::year, Part::month, Part::day};
    constexpr std::array<Part, 3> mdy{Part::month, Part::day, Part::year};
    constexpr std::array<Part, 3> dmy{Part::day, Part::month, Part::year};
    // The order settles ambiguous dates, since the first pattern that gives a real date wins.
    // 3/4/2024 is the 4th of March, while 13/4/2024 fails as month first and becomes the 13th of
    // April.
    static const std::vector<DatePattern> all{{ymd, '-'}, {ymd, '/'}, {ymd, '.'}, {ymd, '\0'},
                                              {mdy, '/'}, {dmy, '/'}, {mdy, '-'}, {dmy, '-'}};
    static const std::vector<DatePattern> monthFirst{{mdy, '/'}, {mdy, '-'}};
    static const std::vector<DatePattern> dayFirst{{dmy, '/'}, {dmy, '-'}};
    static const std::vector<DatePattern> slash{{ymd, '/'}};
    static const std::vector<DatePattern> compact{{ymd, '\0'}};
    switch (format) {
        case CsvDateFormat::monthDayYear:
            return monthFirst;
        case CsvDateFormat::dayMonthYear:
            return dayFirst;
        case CsvDateFormat::yearSlashMonthDay:
            return slash;
        case CsvDateFormat::compact:
            return compact;
        default:
            return all;
    }
}

ImportParseResult early(ImportIssueCode code, const std::string& fingerprint, std::string encoding = "UTF-8",
                        std::string delimiter = ",") {
    // Holds one issue and no rows. The default arguments serve failures met before the encoding
    // and delimiter are known.
    ImportParseResult r;
    r.fingerprint = fingerprint;
    r.encoding = std::move(encoding);
    r.delimiter = std::move(delimiter);
    ImportIssue i;
    i.code = code;
    if (code == ImportIssueCode::tooManyRows) i.maxRows = CsvParser::kMaxRows;
    r.issues.push_back(i);
    return r;
}

std::string headerText(std::string_view cell, std::size_t column) {
    std::string text = trim(cell);
    // parseChecked strips a byte order mark only at the start of the text, and a header cell may
    // carry its own. It goes before the empty test, so a cell with nothing else still gets a
    // numbered name.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (text.empty()) return "column_" + intText(column + 1);
    return text;
}

ImportParseResult parseChecked(std::string_view bytes, const CsvImportConfig& config,
                               const std::set<ActivityField>& excluded, const std::optional<ColumnMapping>& given,
                               const std::string& fingerprint) {
    if (bytes.empty()) return early(ImportIssueCode::emptyFile, fingerprint);
    // Tested before decoding, so an oversized file costs no more than its fingerprint.
    if (bytes.size() > CsvParser::kMaxBytes) return early(ImportIssueCode::fileTooLarge, fingerprint);
    auto decoded = decode(bytes);
    if (!decoded) return early(ImportIssueCode::unsupportedEncoding, fingerprint);
    // The view points into decoded or into the caller's bytes, so decoded must live until the text
    // is split. The cells are copies.
    std::string_view text = decoded->text();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    const auto configured = delimiterChar(config.delimiter);
    const char delim = configured ? *configured : detectDelimiter(text);
    const std::string delimText = delim == '\t' ? "Tab" : std::string(1, delim);

    Rows rows;
    std::size_t count = 0;
    // At most one row more than the limit is stored, so a file that is too long can be counted to
    // its end without holding all its rows.
    if (!splitCsv(text, delim, config.ignoreCommentRows, CsvParser::kMaxRows + 1, rows, count))
        return early(ImportIssueCode::malformedCsv, fingerprint, decoded->encoding, delimText);
    // Header and skipped rows count towards the limit too, as they are still present here.
    if (count > static_cast<std::size_t>(CsvParser::kMaxRows))
        return early(ImportIssueCode::tooManyRows, fingerprint, decoded->encoding, delimText);

    // Negative settings count as zero. Blank and dropped comment rows are already gone, so
    // skipping 2 means two remaining rows, not two lines of the file. The next test also catches a
    // text without any rows, where 0 >= 0.
    const std::size_t top = static_cast<std::size_t>(std::max(config.skipTopRows, 0));
    if (top >= rows.size()) return early(ImportIssueCode::noRows, fingerprint, decoded->encoding, delimText);
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(top));
    const std::size_t bottom = static_cast<std::size_t>(std::max(config.skipBottomRows, 0));
    // Skipping more rows than there are leaves none. With a header that is reported just below;
    // without one the run goes on to the dataRows test and returns the positional headers with the
    // issue.
    if (bottom > 0) rows.resize(rows.size() > bottom ? rows.size() - bottom : 0);

    ImportParseResult result;
    result.fingerprint = fingerprint;
    result.encoding = decoded->encoding;
    result.delimiter = delimText;
    std::size_t firstData = 0;
    if (config.hasHeader) {
        if (rows.empty()) return early(ImportIssueCode::noRows, fingerprint, decoded->encoding, delimText);
        for (std::size_t c = 0; c < rows.front().size(); ++c) result.headers.push_back(headerText(rows.front()[c], c));
        firstData = 1;
    } else {
        // The first row sets the number of columns. Names come from the positional layout, and
        // columns past its end are numbered from their place.
        const std::size_t columns = rows.empty() ? positionalLayout().size() : rows.front().size();
        for (std::size_t c = 0; c < columns; ++c)
            result.headers.push_back(c < positionalLayout().size() ? std::string(headerKey(positionalLayout()[c]))
                                                                   : "column_" + intText(c + 1));
    }
    // Excluded fields are also taken out of a mapping the caller gives, not only kept out of the
    // automatic one.
    result.mapping = (given ? *given : autoMapColumns(result.headers, excluded, config.hasHeader)).withoutFields(excluded);

    const std::size_t dataRows = rows.size() - firstData;
    if (dataRows == 0) {
        ImportIssue i;
        i.code = ImportIssueCode::noRows;
        result.issues.push_back(i);
        return result;
    }
    // Each missing field gets its own issue, and no row is read until all three are mapped.
    for (ActivityField required : {F::date, F::type, F::currency}) {
        if (result.mapping[required]) continue;
        ImportIssue i;
        i.code = ImportIssueCode::noMapping;
        i.field = required;
        result.issues.push_back(i);
    }
    if (!result.issues.empty()) {
        result.totalRows = static_cast<int>(dataRows);
        return result;
    }

    TextCaches caches;
    const RowReader reader{result.mapping, config, excluded, caches};
    result.rows.reserve(dataRows);
    prepareBulkCapacity(result.rows);
    // Row numbers start at 1 and include skipped top rows and the header: with 2 skipped rows and
    // a header, base is 3 and the first data row is number 4. Rows that splitCsv dropped are not
    // counted.
    const int base = static_cast<int>(top) + (config.hasHeader ? 1 : 0);
    // The cells are moved out, so the contents of rows must not be used after this loop.
    for (std::size_t k = firstData; k < rows.size(); ++k)
        result.rows.push_back(reader.read(base + static_cast<int>(k - firstData) + 1, std::move(rows[k])));
    result.totalRows = static_cast<int>(result.rows.size());
    return result;
}

}  // namespace

std::string importFingerprint(std::string_view bytes) {
    // Each byte is mixed in by XOR and a multiplication that wraps at 32 bits, so byte order
    // matters. Different files can share a fingerprint.
    std::uint32_t hash = 2166136261u;
    for (char c : bytes) {
        // The cast stops bytes from 0x80 up being sign-extended where char is signed, which would
        // make the result depend on the platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", hash);
    return buffer;
}

const std::set<ActivityField>& CsvParser::advancedFields() {
    // None of the fields parseChecked requires is in this set, so excluding all of it still allows
    // a full mapping.
    static const std::set<ActivityField> fields{
        F::status,        F::subtype, F::tax,           F::exchangeMic,          F::instrumentType,
        F::providerSymbol, F::charges, F::account,      F::sourceGroupId,        F::activityTypeOverride,
        F::fxRate,         F::settlementDate, F::time,
    };
    return fields;
}

std::vector<ImportIssue> CsvParser::checkDraft(const ActivityDraft& draft, int row) {
    std::vector<ImportIssue> issues;
    // A missing fee or tax is checked as zero.
    checkFigures(draft.type, std::string(storageValue(draft.type)), draft.symbol, draft.quantity, draft.unitPrice,
                 draft.amount, draft.splitRatio, draft.fee.value_or(Decimal(0)), draft.tax.value_or(Decimal(0)), row,
                 issues);
    checkIdentifiers(draft, row, issues);
    return issues;
}

ImportParseResult CsvParser::parse(std::string_view bytes, const CsvImportConfig& config,
                                   const std::set<ActivityField>& excluded, const std::optional<ColumnMapping>& mapping) {
    // Taken from the raw bytes outside the try block, so the failure result below can carry it
    // too.
    const std::string fingerprint = importFingerprint(bytes);
    try {
        return parseChecked(bytes, config, excluded, mapping, fingerprint);
    } catch (const std::exception&) {
        // Out of memory on a pathological file: a file issue, never an error for the caller.
        return early(ImportIssueCode::malformedCsv, fingerprint);
    }
}

std::optional<Decimal> CsvParser::parseDecimal(std::string_view text, CsvDecimalSeparator separator) {
    std::string s;
    s.reserve(text.size());
    const std::string_view trimmed = trimView(text);
    for (std::size_t i = 0; i < trimmed.size();) {
        const auto b = static_cast<unsigned char>(trimmed[i]);
        if (b < 0x80) {
            if (!isTrimmableWhitespace(b)) s.push_back(trimmed[i]);
            ++i;
            continue;
        }
        // The code point is decoded only to recognise whitespace beyond ASCII, which is dropped
        // even between digits. Four-byte sequences and stray bytes are copied unchanged.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // Shortens a sequence cut off by the end of the cell, so the reads below stay inside it.
        len = std::min(len, trimmed.size() - i);
        char32_t c = 0;
        if (len == 2) c = ((b & 0x1F) << 6) | (trimmed[i + 1] & 0x3F);
        if (len == 3) c = ((b & 0x0F) << 12) | ((trimmed[i + 1] & 0x3F) << 6) | (trimmed[i + 2] & 0x3F);
        if (len == 1 || len == 4 || !isTrimmableWhitespace(c)) s.append(trimmed.substr(i, len));
        i += len;
    }
    // HKD must come before HK, or it would leave a D behind. "HK$100" loses the $ first and then
    // the HK.
    for (std::string_view mark : {"¥", "$", "€", "£", "CNY", "USD", "HKD", "HK"}) eraseAll(s, mark);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::string_view rest = s;
    // Parentheses mark a negative amount: (12.50) is -12.50. A minus inside sets the same flag
    // instead of flipping it, so (-5) is -5.
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
        rest = rest.substr(1, rest.size() - 2);
        negative = true;
    }
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        negative = true;
    } else if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
    }
    // The grouping mark is dropped only where it groups thousands: after a digit of the whole part and
    // before exactly three digits. Anywhere else the cell is another convention ("1.806,50" read with a
    // dot) and reading it would be off by powers of ten.
    const char group = separator == CsvDecimalSeparator::comma ? '.' : ',';
    const char mark = separator == CsvDecimalSeparator::comma ? ',' : '.';
    std::string digits;
    digits.reserve(rest.size());
    bool afterMark = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == group) {
            // With a decimal comma, "1.806,50" has three digits after the dot, so the dot is
            // dropped and 1806.50 remains. "1.80" is refused, as only two follow.
            std::size_t n = 0;
            while (i + 1 + n < rest.size() && isDigit(rest[i + 1 + n])) ++n;
            if (afterMark || i == 0 || !isDigit(rest[i - 1]) || n != 3) return std::nullopt;
            continue;
        }
        if (c == mark) afterMark = true;
        digits.push_back(c == mark ? '.' : c);
    }
    if (!isPlainNumber(digits)) return std::nullopt;
    auto value = Decimal::parse(digits);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<DateTime> CsvParser::parseDate(std::string_view text, CsvDateFormat format) {
    const std::string_view t = trimView(text);
    if (t.empty()) return std::nullopt;
    // The length is tested first, so short text fails instead of being read past its end.
    auto digitsAt = [&](std::size_t pos, std::size_t n) { return pos + n <= t.size() && allDigits(t.substr(pos, n)); };
    // Full year-first dates are accepted under every format setting. Only the first ten characters
    // are looked at, so "2024-03-04T10:30" gives the 4th of March 2024.
    const bool dashed = digitsAt(0, 4) && t.size() >= 10 && t[4] == '-' && digitsAt(5, 2) && t[7] == '-' && digitsAt(8, 2);
    const bool slashed = digitsAt(0, 4) && t.size() >= 10 && t[4] == '/' && digitsAt(5, 2) && t[7] == '/' && digitsAt(8, 2);
    if (dashed || slashed) {
        if (auto d = safeDate(toInt(t.substr(0, 4)), toInt(t.substr(5, 2)), toInt(t.substr(8, 2)))) return d;
    } else if (t.size() == 8 && allDigits(t)) {
        if (auto d = safeDate(toInt(t.substr(0, 4)), toInt(t.substr(4, 2)), toInt(t.substr(6, 2)))) return d;
    }
    // Shorter forms do depend on the setting: "2024-3-4" is read with the default patterns but
    // refused under monthDayYear.
    for (const auto& pattern : patternsFor(format))
        if (auto d = tryPattern(t, pattern)) return d;
    return std::nullopt;
}

std::optional<TimeOfDay> CsvParser::parseTime(std::string_view text) {
    const std::string_view t = trimView(text);
    std::size_t pos = 0;
    // Reads digits at pos and moves pos past them, or leaves it alone when there are too few. The
    // calls must therefore follow the order of the text.
    auto digits = [&](std::size_t minN, std::size_t maxN) -> std::optional<int> {
        std::size_t n = 0;
        while (pos + n < t.size() && n < maxN && isDigit(t[pos + n])) ++n;
        if (n < minN) return std::nullopt;
        const int v = toInt(t.substr(pos, n));
        pos += n;
        return v;
    };
    const auto hour = digits(1, 2);
    if (!hour || pos >= t.size() || t[pos] != ':') return std::nullopt;
    ++pos;
    const auto minute = digits(2, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    // Seconds are optional. This test ensures two digits, so the dereference below has a value. In
    // "9:30:5" the tail is ignored and seconds stay 0.
    if (pos + 3 <= t.size() && t[pos] == ':' && isDigit(t[pos + 1]) && isDigit(t[pos + 2])) {
        ++pos;
        second = *digits(2, 2);
    }
    TimeOfDay out{*hour, *minute, second};
    // A 12-hour clock: "9:30 PM" is 21:30, "12:05 am" 00:05.
    std::size_t p = pos;
    while (p < t.size() && t[p] == ' ') ++p;
    if (p + 2 <= t.size()) {
        // Setting bit 0x20 turns ASCII capitals into small letters, so AM and am compare alike.
        const char a = static_cast<char>(t[p] | 0x20), m = static_cast<char>(t[p + 1] | 0x20);
        const bool letterAfter = p + 2 < t.size() && isAsciiAlpha(t[p + 2]);
        if ((a == 'a' || a == 'p') && m == 'm' && !letterAfter) {
            // With an am or pm mark the hour must be 1 to 12, so "13:00 PM" and "0:30 am" are
            // refused.
            if (out.hour < 1 || out.hour > 12) return std::nullopt;
            // The remainder turns 12 into 0 before the afternoon offset: 12 am is 0, 12 pm is 12
            // and 9 pm is 21.
            out.hour = out.hour % 12 + (a == 'p' ? 12 : 0);
        }
    }
    // Applies to both clocks, so "24:00" is refused. Other text after the time is ignored:
    // "14:30+08:00" gives 14:30.
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
    return out;
}

}  // namespace qv
