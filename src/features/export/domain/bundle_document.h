#pragma once

#include "features/export/domain/export_models.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A bundle file read without holding its rows: one pass checks the whole text (as
// ExportBundle::fromJsonString does, with the same messages and limits) and keeps the document's values,
// the row counts and where each list sits in the text; the rows are read again, one at a time, when a
// caller walks a list. A large bundle thus costs its text and little more.
class BundleDocument {
public:
    // `text` must stay valid while `owner` lives; the document keeps `owner`. Throws
    // BundleValidationException.
    static std::shared_ptr<const BundleDocument> read(std::string_view text, std::shared_ptr<const void> owner,
                                                      const DateTime& now);
    static std::shared_ptr<const BundleDocument> read(std::string text, const DateTime& now);
    // A bundle in memory, through its text.
    static std::shared_ptr<const BundleDocument> of(const ExportBundle& bundle, const DateTime& now);

    // The document's values with every list empty.
    const ExportBundle& header() const { return header_; }
    const ExportRowCounts& counts() const { return counts_; }
    // As ignoredBundleNames of the whole bundle.
    const std::vector<std::string>& ignoredNames() const { return ignoredNames_; }

    // Each row of a list (a document key as in ExportBundle::lists), in order, with its index. A row is the
    // object the whole-document reader gives: keys sorted, a repeated key's last value.
    void forEachRow(std::string_view list, const std::function<void(std::size_t, const BundleRow&)>& visit) const;

    // Where a list's array sits in the text: [begin, end) from its '[' to its ']'; empty when absent.
    // `marks` holds where every kRowMarkEvery-th row starts (row 0 first), when the quick pass read the list.
    struct Span {
        std::size_t begin = 0, end = 0, rows = 0;
        std::vector<std::size_t> marks{};
    };
    static constexpr std::size_t kRowMarkEvery = 512;

    // A run of a list's rows [first, end), read on its own so that runs can be read side by side.
    struct RowRun {
        int list = -1;
        std::size_t first = 0, end = 0;
        std::size_t from = 0, to = 0;  // its place in the text
    };
    // The list's rows in at most `parts` runs of about the same length and about `minRows` rows at least,
    // each starting at a mark; one run when the rows were not marked. Nothing for an absent or empty list.
    std::vector<RowRun> rowRuns(std::string_view list, std::size_t parts, std::size_t minRows) const;
    // Each row of the run, in order, with its index in the whole list (as forEachRow gives them).
    void forEachRowIn(const RowRun& run, const std::function<void(std::size_t, const BundleRow&)>& visit) const;

private:
    std::shared_ptr<const void> owner_;
    std::string_view text_;
    ExportBundle header_;
    ExportRowCounts counts_;
    std::vector<std::string> ignoredNames_;
    std::array<Span, 14> spans_{};  // in the order of ExportBundle::lists
};

}  // namespace qv
