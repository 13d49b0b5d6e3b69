#include "core/text/strings.h"

#include "core/text/ascii.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one code point at `i` and advances past it. A malformed sequence yields U+FFFD and
// consumes one byte, so every byte is accounted for.
char32_t decode(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(b)) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

// The first UTF-16 unit of a code point; astral ones start with a high surrogate.
uint32_t firstUnit(char32_t cp) {
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

int compareUtf16(std::string_view a, std::string_view b) {
    // Byte order equals code point order for well-formed UTF-8, so skip the common prefix and look
    // only at the first differing character.
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    auto continuationAt = [](std::string_view s, size_t at) {
        return at < s.size() && isContinuation(static_cast<unsigned char>(s[at]));
    };
    while (i > 0 && (continuationAt(a, i) || continuationAt(b, i))) --i;
    size_t ia = i, ib = i;
    while (ia < a.size() && ib < b.size()) {
        const char32_t ca = decode(a, ia);
        const char32_t cb = decode(b, ib);
        if (ca == cb) continue;
        const uint32_t ua = firstUnit(ca), ub = firstUnit(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
        return ca < cb ? -1 : 1;  // same high surrogate: low surrogates follow code point order
    }
    if (ia < a.size()) return 1;
    if (ib < b.size()) return -1;
    return 0;
}

size_t utf16Length(std::string_view text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            ++units;
            continue;
        }
        units += decode(text, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string utf16Prefix(std::string_view text, size_t maxUnits) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        const size_t width = decode(text, next) >= 0x10000 ? 2 : 1;
        if (units + width > maxUnits) break;
        units += width;
        i = next;
    }
    return std::string(text.substr(0, i));
}

bool isTrimmableWhitespace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimLeftView(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        if (!isTrimmableWhitespace(decode(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view trimRightView(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character (at most four bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && isContinuation(static_cast<unsigned char>(text[start]))) --start;
        size_t probe = start;
        const char32_t c = decode(text, probe);
        if (probe != end) {
            // Not one well-formed character ending here: a stray byte, which is not white space.
            break;
        }
        if (!isTrimmableWhitespace(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trimView(std::string_view text) {
    // Nearly every text begins and ends with a printable ASCII character, which is never white space.
    auto graphic = [](char c) { return c > 0x20 && c < 0x7F; };
    if (text.empty() || (graphic(text.front()) && graphic(text.back()))) return text;
    return trimRightView(trimLeftView(text));
}

std::string toLowerCase(std::string_view text) {
    if (isAscii(text)) {
        return asciiLower(text);
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string toUpperCase(std::string_view text) {
    if (isAscii(text)) {
        return asciiUpper(text);
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace qv
