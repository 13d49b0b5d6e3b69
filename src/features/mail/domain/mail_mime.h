#pragma once

// Decoding of raw forwarded mails. Lenient: nothing here rejects a mail; what cannot be decoded stays as written
// or is left out. Every pass is linear in the mail's size, and nesting is read at most nine levels deep.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ParsedEmailContent {
    std::string subject;
    std::optional<std::string> fromName;
    std::string text;                 // the readable body
    std::optional<std::string> html;  // the HTML body as decoded, never rendered

    friend bool operator==(const ParsedEmailContent&, const ParsedEmailContent&) = default;
};

// Raw RFC 822 bytes to subject, sender name and body texts (UTF-8).
ParsedEmailContent parseRawEmail(std::string_view bytes);

// Every encoded word (=?charset?B|Q?text?=) of a UTF-8 text decoded; a word that does not decode stays as written.
std::string decodeRfc2047(std::string_view text);

// The readable text of an HTML fragment: tags dropped, a few entities decoded.
std::string htmlToText(std::string_view html);

// Bytes in the named character set to UTF-8; an unknown set, or bytes its decoder refuses, read as UTF-8 with
// replacement characters.
std::string decodeMailCharset(std::string_view bytes, std::string_view charset);

}  // namespace qv
