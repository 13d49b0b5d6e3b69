/*
 * Checks that a profile name can be part of a file name by decoding it as UTF-8 and looking at
 * each code point, then at the dots and the length. The first problem found is the one reported,
 * so the order of the tests decides the message. checkProfileName turns that result into an
 * exception with a readable text.
 */
#include "core/preferences/profile_name.h"

namespace qv {
namespace {

// Decodes one UTF-8 sequence; returns false on malformed input.
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& out) {
    // The caller makes sure that i is inside s. On failure i and out stay unchanged.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: for C3 A9, 3 shifted by six plus 0x29 gives
        // U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += static_cast<std::size_t>(len);
    out = cp;
    return true;
}

}  // namespace

std::optional<ProfileNameProblem> profileNameProblem(std::string_view name) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = 0;
        if (!nextCodePoint(name, i, cp)) return ProfileNameProblem::controlCharacter;
        if (cp == '/' || cp == '\\') return ProfileNameProblem::pathSeparator;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return ProfileNameProblem::controlCharacter;
        ++count;
    }
    // Comes before the ".." test, so "..a" is a leading dot and "a..b" a parent reference. An
    // empty name passes every test.
    if (!name.empty() && name.front() == '.') return ProfileNameProblem::leadingDot;
    if (name.find("..") != std::string_view::npos) return ProfileNameProblem::parentReference;
    // Counts code points, not bytes: 64 times "é" is 128 bytes and still fits.
    if (count > kMaxProfileNameLength) return ProfileNameProblem::tooLong;
    return std::nullopt;
}

void checkProfileName(std::string_view name) {
    const auto problem = profileNameProblem(name);
    if (!problem) return;
    switch (*problem) {
    case ProfileNameProblem::pathSeparator:
        throw ProfileNameError(*problem, "A profile name must not contain \"/\" or \"\\\".");
    case ProfileNameProblem::controlCharacter:
        throw ProfileNameError(*problem, "A profile name must not contain control or invalid characters.");
    case ProfileNameProblem::leadingDot:
        throw ProfileNameError(*problem, "A profile name must not start with \".\".");
    case ProfileNameProblem::parentReference:
        throw ProfileNameError(*problem, "A profile name must not contain \"..\".");
    case ProfileNameProblem::tooLong:
        throw ProfileNameError(*problem, "A profile name must not be longer than 64 characters.");
    }
}

}  // namespace qv
