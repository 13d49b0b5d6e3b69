/*
 * Writes JSON string literals straight into a caller's buffer, handing text with non-ASCII bytes
 * to the library and escaping the rest by hand.
 */
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

namespace qv {

void appendJsonString(std::string& out, std::string_view text) {
    for (const char c : text) {
        // One such byte sends the whole text to the library. Nothing has been appended by then, so
        // a throw leaves out unchanged.
        if (static_cast<unsigned char>(c) >= 0x80) {
            // The library checks the UTF-8 (and refuses what is not).
            out += nlohmann::json(std::string(text)).dump();
            return;
        }
    }
    appendJsonEscaped(out, text);
}

void appendJsonEscaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0;  // the start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        // Copies the waiting run in one go; the next starts after the escaped byte.
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0x0F]);
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

}  // namespace qv
