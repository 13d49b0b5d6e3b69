/*
 * Prepares text for log lines: one function filters bytes out of UTF-8 text, the other reshapes a
 * date-time's ISO text.
 */
#include "core/market_data/models/log_text.h"

#include "core/time/date_time.h"

namespace qv {

std::string singleLineForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Newline and tab go too, without a space in their place: "a\nb" becomes "ab".
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // Steps onto the second byte; the loop's own increment then passes it.
                ++i;
                continue;
            }
        }
        // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                i += 2;
                continue;
            }
        }
        // Other characters that begin with C2 or E2 arrive here byte by byte and stay whole.
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string logDateTime(const DateTime& time) {
    std::string text = time.toIso8601String();
    if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    return text;
}

}  // namespace qv
