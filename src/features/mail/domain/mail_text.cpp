/*
 * Reads UTF-8 mail text by byte offset. decodeAt() turns the bytes at one offset into a code
 * point, and the scanning functions step forward by the length it returns, which is at least 1, so
 * their loops end even on malformed bytes. Matching and searching compare raw bytes instead, and
 * the positions they take and return are byte offsets, not character counts.
 */
#include "features/mail/domain/mail_text.h"

#include "core/text/ascii.h"
#include "core/text/strings.h"

#include <unicode/uchar.h>

#include <cstring>

namespace qv::mail_text {

// The first byte is read without a bounds check, so `pos` must be less than text.size().
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms, values from 0xF5 up would pass U+10FFFF, and
    // 0x80 to 0xBF are continuation bytes. They all reach the last branch and count as one invalid
    // byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    if (pos + len > text.size()) {
        cp = 0xFFFD;
        return 1;
    }
    // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Returning 1 instead of
    // `len` makes the caller resume at the very next byte.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        cp = 0xFFFD;
        return 1;
    }
    cp = value;
    return len;
}

// The inverse of decodeAt() for valid code points: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isRegexSpace(char32_t cp) { return cp != 0x85 && isTrimmableWhitespace(cp); }

bool isLineTerminator(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029; }

std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (b == ' ' || (b >= '\t' && b <= '\r')) {
                ++pos;
                continue;
            }
            return pos;
        }
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, pos, cp);
        if (!isRegexSpace(cp)) return pos;
        pos += len;
    }
    return pos;
}

bool hasLineTerminator(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, i, cp);
        if (isLineTerminator(cp)) return true;
        i += len;
    }
    return false;
}

bool matchesAtIgnoreCase(std::string_view text, std::size_t pos, std::string_view word) {
    // The first test keeps the unsigned subtraction in the second from wrapping around.
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(text[pos + i]) != asciiLower(word[i])) return false;
    }
    return true;
}

std::size_t find(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    // As with std::string_view::find, an empty needle is found at once, even at the end of the
    // text.
    if (needle.empty()) return from;
    if (text.size() - from < needle.size()) return std::string_view::npos;
    // Short texts: a plain search costs less than setting up the linear one.
    if (text.size() - from < 256) return text.find(needle, from);
    // glibc's memmem is linear in the worst case (two-way search).
    const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (!hit) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

bool contains(std::string_view text, std::string_view needle) { return find(text, needle) != std::string_view::npos; }

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(asciiLower(static_cast<char>(b)));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, i, cp);
        // A real U+FFFD takes three bytes, so length 1 singles out an invalid byte.
        if (cp == 0xFFFD && len == 1) {
            out.push_back(static_cast<char>(b));  // a stray byte stays as it is
        } else {
            // The mapped character can take fewer bytes, as the Kelvin sign (three bytes) becomes
            // "k" (one), so offsets in the result need not fit the input.
            appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
        }
        i += len;
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = find(text, from, pos);
        // An empty `from` is found at every position, so without the second test the loop would
        // not end.
        if (hit == std::string_view::npos || from.empty()) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on behind the match and never rereads inserted text: "aaa" with "aa"
        // replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace qv::mail_text
