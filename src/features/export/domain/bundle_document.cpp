/*
 * Turns the text of an export bundle into a document that holds its values, row counts and the
 * place of each list, but not the rows. Reading tries a quick pass and falls back to the full JSON
 * reader, then builds the header and checks the lists. Walking a list, whole or in runs, parses
 * its slice of the same text again through the stored spans. The spans are offsets into that text,
 * so the document keeps the text's owner alive.
 */
#include "features/export/domain/bundle_document.h"

#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "features/export/domain/bundle_lists.h"
#include "features/export/domain/bundle_quick_rows.h"
#include "features/export/domain/bundle_row_reader.h"
#include "features/export/domain/bundle_rows.h"
#include "features/export/domain/bundle_scanner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_set>

namespace qv {

using bundle_document_impl::BundleScanner;
using bundle_document_impl::DocJson;
using bundle_document_impl::kListKeys;
using bundle_document_impl::ListScan;
using bundle_document_impl::RowReader;
using bundle_document_impl::TrackedChars;
using bundle_document_impl::listIndexOf;
using bundle_document_impl::NeedsFullReader;
using bundle_document_impl::QuickRows;
using bundle_document_impl::QuickScan;
using bundle_document_impl::quickScan;

namespace bundle_document_impl {

// What a scan yields: the document's values, and one entry per list in the order of kListKeys, by
// which BundleDocument::read indexes them.
struct ScannedText {
    DocJson header;
    std::array<ListScan, 14> lists_{};
};

// The full reader's pass over a text: its values and lists, or what it refused.
std::optional<ScannedText> scanText(std::string_view text, ExactJsonFailure* failure = nullptr) {
    // The scanner and both iterators hold the address of this one pointer, so it must stay in
    // place for the whole parse.
    const char* readTo = text.data();
    BundleScanner scanner(text.data(), &readTo, kMaxBundleTextBytes);
    const TrackedChars begin{text.data(), &readTo}, end{text.data() + text.size(), &readTo};
    // The last argument makes the parse strict: anything but whitespace after the root value is a
    // failure.
    if (!DocJson::sax_parse(begin, end, &scanner, DocJson::input_format_t::json, true)) {
        if (failure) *failure = scanner.failure();
        return std::nullopt;
    }
    return ScannedText{std::move(scanner.header), std::move(scanner.lists_)};
}

// An overlong text is reported first, under its path or as plain "JSON" when it has none;
// excessive depth comes before the parser's own reason.
[[noreturn]] void throwScanFailure(const ExactJsonFailure& failure) {
    if (failure.textTooLong)
        throw BundleValidationException((failure.path.empty() ? std::string("JSON") : failure.path) +
                                        " 的文本过长（超过 " + intText(kMaxBundleTextBytes) + " 字节）。");
    throw BundleValidationException("JSON 无法解析：" +
                                    (failure.tooDeep ? std::string("nesting too deep") : failure.reason));
}

}  // namespace bundle_document_impl
using bundle_document_impl::scanText;
using bundle_document_impl::throwScanFailure;

// The string is moved to the heap before the view is taken. A view of the parameter itself could
// dangle, since moving a short string copies its characters elsewhere.
std::shared_ptr<const BundleDocument> BundleDocument::read(std::string text, const DateTime& now) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    const std::string_view view(*owned);
    return read(view, std::move(owned), now);
}

// Serializing first sends a bundle in memory through the same checks as a file, and gives the
// later row walks a text to read.
std::shared_ptr<const BundleDocument> BundleDocument::of(const ExportBundle& bundle, const DateTime& now) {
    return read(bundle.toJsonText(), now);
}

std::shared_ptr<const BundleDocument> BundleDocument::read(std::string_view text, std::shared_ptr<const void> owner,
                                                           const DateTime& now) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Only a text whose first character after JSON whitespace is '{' goes on to the scans; the
    // throw below covers the case that the whole-document reader returns normally.
    if (first == std::string_view::npos || text[first] != '{') {
        // Not an object (or not JSON): the whole-document reader gives its message.
        ExportBundle::fromJsonString(text, now);
        throw BundleValidationException("JSON 根节点必须是对象。");
    }
    // The quick pass first; the full reader for anything it leaves (and for the message of a fault).
    DocJson header;
    std::array<ListScan, 14> lists{};
    bool quick = false;
    try {
        // The quick pass returns the lists and, apart from them, a header text that scanText still
        // has to parse. If that parse fails, no message is made here: `quick` stays false and the
        // full reader decides.
        QuickScan scan = quickScan(text, first, kMaxBundleTextBytes);
        if (auto values = scanText(scan.header)) {
            header = std::move(values->header);
            lists = std::move(scan.lists);
            // Set only once header and lists are both taken, so the two always come from the same
            // pass.
            quick = true;
        }
    } catch (const NeedsFullReader&) {
    }
    if (!quick) {
        // This pass covers the whole text again and replaces both results; only its failure is
        // reported to the caller.
        ExactJsonFailure failure;
        auto full = scanText(text, &failure);
        if (!full) throwScanFailure(failure);
        header = std::move(full->header);
        lists = std::move(full->lists_);
    }
    auto doc = std::make_shared<BundleDocument>();
    doc->owner_ = std::move(owner);
    doc->text_ = text;
    // The document's own values (and its errors) as the whole-document reader gives them, then the lists'.
    doc->header_ = ExportBundle::fromJson(export_models_impl::bundleOrderedCopy(header), now);
    // Faults are reported in key order, so of two bad lists the earlier key is named. An absent
    // list keeps its default span with 0 rows, which makes later walks return at once.
    for (std::size_t i = 0; i < kListKeys.size(); ++i) {
        const ListScan& list = lists[i];
        if (list.notArray) throw BundleValidationException(std::string(kListKeys[i]) + " 必须是数组。");
        if (list.nonObjectRow) throw BundleValidationException(std::string(kListKeys[i]) + " 中包含非对象行。");
        if (list.present) doc->spans_[i] = list.span;
    }
    const auto n = [&](int i) { return int(doc->spans_[std::size_t(i)].rows); };
    // Filled by position, so the order must match the fields of ExportRowCounts. Index 6 is left
    // out: 14 lists give 13 counts.
    doc->counts_ = {n(0), n(1), n(2), n(3), n(4), n(5), n(7), n(8), n(9), n(10), n(11), n(12), n(13)};
    // The document's own ignored names come first, then those of each list in list order.
    doc->ignoredNames_ = doc->header_.ignoredKeys;
    for (const auto& list : lists)
        doc->ignoredNames_.insert(doc->ignoredNames_.end(), list.ignored.begin(), list.ignored.end());
    return doc;
}

void BundleDocument::forEachRow(std::string_view list,
                                const std::function<void(std::size_t, const BundleRow&)>& visit) const {
    const int index = listIndexOf(list);
    // An unknown list name visits nothing, just like an absent or empty list.
    if (index < 0) return;
    const Span& span = spans_[std::size_t(index)];
    if (span.rows == 0) return;
    try {
        QuickRows(visit).read(text_.substr(span.begin, span.end - span.begin));
    } catch (const NeedsFullReader&) {
        // There is no second reader to fall back on here, so the refusal becomes the exception
        // that callers of read already handle.
        throw BundleValidationException(std::string(list) + " 无法再次读取。");
    }
}

std::vector<BundleDocument::RowRun> BundleDocument::rowRuns(std::string_view list, std::size_t parts,
                                                            std::size_t minRows) const {
    const int index = listIndexOf(list);
    if (index < 0) return {};
    const Span& span = spans_[std::size_t(index)];
    if (span.rows == 0) return {};
    // The inner max avoids a division by zero, the outer one keeps at least one run. With 5,000
    // rows, 4 parts and 1,000 rows at least, min(4, 5) gives 4 runs.
    std::size_t runs = std::max<std::size_t>(1, std::min(parts, span.rows / std::max<std::size_t>(minRows, 1)));
    runs = std::min(runs, std::max<std::size_t>(1, span.marks.size()));
    std::vector<RowRun> out;
    // Each run starts at a mark: runs of whole marks, the last one to the list's end.
    const std::size_t marksPerRun = span.marks.size() / runs;
    for (std::size_t r = 0; r < runs; ++r) {
        RowRun run;
        run.list = index;
        const std::size_t firstMark = r * marksPerRun;
        run.first = firstMark * kRowMarkEvery;
        run.from = span.marks[firstMark];
        if (r + 1 < runs) {
            // Row index and text offset both come from the next run's first mark, so neighbouring
            // runs neither overlap nor leave a gap.
            run.end = (firstMark + marksPerRun) * kRowMarkEvery;
            run.to = span.marks[firstMark + marksPerRun];
        } else {
            run.end = span.rows;
            run.to = span.end;
        }
        out.push_back(run);
    }
    // A lone run takes the list's whole span, from its '[' on, instead of starting at the first
    // row.
    if (runs == 1) out.front() = RowRun{index, 0, span.rows, span.begin, span.end};
    return out;
}

void BundleDocument::forEachRowIn(const RowRun& run,
                                  const std::function<void(std::size_t, const BundleRow&)>& visit) const {
    // A default RowRun has list -1 and is skipped. Other runs must come from rowRuns of this same
    // document, as their offsets point into its text.
    if (run.list < 0 || run.end <= run.first) return;
    const std::string_view list = kListKeys[std::size_t(run.list)];
    const Span& span = spans_[std::size_t(run.list)];
    // A run over all rows goes to the whole-list reader, whose slice starts at the '['; the others
    // start at a row and need readRun.
    if (run.first == 0 && run.end == span.rows) return forEachRow(list, visit);
    try {
        // Passing the first row's index lets `visit` see positions in the whole list, not in the
        // run.
        QuickRows(visit).readRun(text_.substr(run.from, run.to - run.from), run.first, run.end - run.first);
    } catch (const NeedsFullReader&) {
        throw BundleValidationException(std::string(list) + " 无法再次读取。");
    }
}

}  // namespace qv
