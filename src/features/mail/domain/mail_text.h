#pragma once

// Small scanners over UTF-8 text for the mail decoder and parser. Everything here runs in one pass: mail text
// comes from outside, so no search may go back over what it has already read.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::mail_text {

// The code point at `pos` and the bytes it takes; an invalid byte reads as U+FFFD of length 1.
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& cp);
void appendUtf8(std::string& out, char32_t cp);

// White space as regular expressions see it (\s): the Unicode spaces and line terminators, without U+0085.
bool isRegexSpace(char32_t cp);
// \n, \r, U+2028, U+2029: what "." does not cross.
bool isLineTerminator(char32_t cp);
// The first position at or after `pos` that is not \s.
std::size_t skipSpace(std::string_view text, std::size_t pos);
// True when the text holds a line terminator.
bool hasLineTerminator(std::string_view text);

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// \w of regular expressions.
inline bool isWordChar(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether `word` stands at `pos`, ASCII letters compared without case.
bool matchesAtIgnoreCase(std::string_view text, std::size_t pos, std::string_view word);
inline bool matchesAt(std::string_view text, std::size_t pos, std::string_view word) {
    return pos <= text.size() && text.substr(pos, word.size()) == word;
}
// The first occurrence at or after `from` (linear in the text), or npos.
std::size_t find(std::string_view text, std::string_view needle, std::size_t from = 0);
bool contains(std::string_view text, std::string_view needle);

// Lower case by simple (one-to-one) case mapping, in one pass: what matching keywords and words against mail text
// needs, without the cost of full case mapping on a whole mail.
std::string lower(std::string_view text);

// Every occurrence of `from` replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace qv::mail_text
