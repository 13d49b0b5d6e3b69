#pragma once

#include <string>
#include <string_view>

namespace qv {

// A JSON string as the document library dumps it (no ASCII escapes beyond what JSON needs, UTF-8 as
// it is), appended to `out`: for texts written row by row, where a document per row costs more than
// the row. Text that is not valid UTF-8 throws the library's type_error, as its dump would.
void appendJsonString(std::string& out, std::string_view text);
// The same string with its bytes unchecked: the quote, the backslash and control characters escaped, every
// other byte copied as it is.
void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace qv
