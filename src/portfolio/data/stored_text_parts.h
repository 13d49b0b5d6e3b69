#pragma once

// A long derived text (the stored facts) kept in parts, each in a row of its own named after its
// content: a text that changed in a few places is written again in those parts only. Parts end where
// the content says (a rolling hash of the last bytes), so a change moves no boundary far beyond the
// part it falls in. A text of one part stays whole in its row, as texts were stored before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/sql_value.h"

namespace qv {

namespace db {
class Executor;
}

struct StoredTextPartSizes {
    std::size_t min = 32 * 1024;
    unsigned maskBits = 16;  // a part ends on average this many bits' worth of bytes past `min`
    std::size_t max = 512 * 1024;
};

// The parts of `text`, in order; one when the text is short.
std::vector<std::string_view> storedTextParts(std::string_view text, const StoredTextPartSizes& sizes = {});

// Writes `text` under the state row `scope` (fingerprint `fingerprint`, as the caller checks it). A
// text in parts leaves in the row the list of its parts' rows ("<scope>/<digest of the part>"). With
// `reuse`, a part whose row is there already is not written again; without, every part is (a full
// write replaces a damaged part). Part rows the text no longer names are deleted. Run inside the
// caller's transaction, so that a text is never stored in parts of two writes.
void writePartedText(db::Executor& ex, const std::string& scope, std::string_view text, const std::string& fingerprint,
                     std::int64_t version, const db::SqlValue& now, bool reuse, const StoredTextPartSizes& sizes = {});

// The parts of `text` and the names of their rows, made ahead of a write (off the database thread):
// one name a part, none for a text of one part.
struct PreparedTextParts {
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // offset and length in the text
    std::vector<std::string> names;
};
PreparedTextParts prepareTextParts(const std::string& scope, std::string_view text,
                                   const StoredTextPartSizes& sizes = {});
// writePartedText with the parts made ahead: `prepared` is prepareTextParts(scope, text) of this very text.
void writePreparedText(db::Executor& ex, const std::string& scope, std::string_view text,
                       const PreparedTextParts& prepared, const std::string& fingerprint, std::int64_t version,
                       const db::SqlValue& now, bool reuse);

// The text written under `scope`, put together from its parts when it is in parts; nothing when the
// row, its text or a part is missing. A part's row is not checked here: the caller checks the whole
// against the digest it was written with.
// `room`: bytes its buffer holds beyond the text, for a text made later in its place.
std::optional<std::string> readPartedText(db::Executor& ex, const std::string& scope, std::size_t room = 0);

}  // namespace qv
