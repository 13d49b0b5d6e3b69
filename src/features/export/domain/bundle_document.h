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
    struct Span {
        std::size_t begin = 0, end = 0, rows = 0;
    };

private:
    std::shared_ptr<const void> owner_;
    std::string_view text_;
    ExportBundle header_;
    ExportRowCounts counts_;
    std::vector<std::string> ignoredNames_;
    std::array<Span, 14> spans_{};  // in the order of ExportBundle::lists
};

}  // namespace qv
