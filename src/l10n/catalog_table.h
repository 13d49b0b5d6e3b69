#pragma once

#include <QString>

#include <cstdint>

namespace qv::l10n {

// A run of UTF-16 code units in the text pool. In a segment list, an offset of kArgument
// marks an argument slot whose index is in `length`.
struct TextSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

inline constexpr std::uint32_t kArgument = 0xFFFFFFFFu;

// One language's catalog: per key either its text (plain keys) or, for keys with
// placeholders, the {first segment, segment count} of its template in `segments`.
struct CatalogTable {
    const TextSpan* entries;
    const TextSpan* segments;
};

// Every text of every language, generated; spans index into it.
extern const char16_t kTextPool[];

// A QString over the static pool: no allocation, no reference counting, no copy.
inline QString staticText(TextSpan span) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(kTextPool + span.offset),
                                static_cast<qsizetype>(span.length));
}

}  // namespace qv::l10n
