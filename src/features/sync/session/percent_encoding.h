#pragma once

#include "core/text/ascii.h"

#include <string>
#include <string_view>

namespace qv {

// `text` with every byte percent-encoded (upper-case hex) except ASCII letters, digits and the bytes of
// `unreserved`.
inline std::string percentEncoded(const std::string& text, std::string_view unreserved) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isAsciiAlnum(static_cast<char>(c)) || unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qv
