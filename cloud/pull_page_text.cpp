/*
 * Writes a page of pulled events as JSON text by appending to one string, without building a
 * document first. pullPageText writes the envelope and calls appendEvent for each row, which in
 * turn uses appendString and appendInt. The fixed key order in the literals has to match the
 * library's sorted order, or the text would differ from a dumped document.
 */
#include "pull_page_text.h"

#include "cloud_json.h"

#include <charconv>
#include <string_view>

namespace qv::cloud {
namespace {

void appendInt(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room; it writes no terminator, hence the end pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// As the library escapes: the two-character forms where it has them, other control characters as \u00xx.
void appendString(std::string& out, std::string_view text) {
    // This scan comes before anything is appended, so the library can take over the whole text,
    // quotes included. Its dump throws on invalid UTF-8.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += nlohmann::json(std::string(text)).dump();
            return;
        }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // where the characters not yet appended start
    // Unescaped stretches are copied in one go. For a"b, the quote at index 1 flushes "a" and sets
    // run to 2, and the append after the loop adds "b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

// A new field must go in at its sorted place, as entity comes before entityId and that before
// entityVersion.
void appendEvent(std::string& out, const EventRecord& e) {
    out += "{\"ciphertext\":";
    appendString(out, e.ciphertext);
    out += ",\"deviceId\":";
    appendString(out, e.deviceId);
    out += ",\"enc\":";
    appendInt(out, e.enc);
    out += ",\"entity\":";
    appendString(out, e.entity);
    out += ",\"entityId\":";
    appendString(out, e.entityId);
    out += ",\"entityVersion\":";
    appendInt(out, e.entityVersion);
    out += ",\"hlc\":";
    appendString(out, e.hlc);
    out += ",\"id\":";
    appendString(out, e.id);
    out += ",\"keyVersion\":";
    appendInt(out, e.keyVersion);
    out += ",\"op\":";
    appendString(out, e.op);
    out += ",\"receivedAt\":";
    appendString(out, isoTime(e.receivedAt));
    out += ",\"seq\":";
    appendInt(out, e.seq);
    out += '}';
}

}  // namespace

std::string pullPageText(const std::vector<EventRecord>& events, std::int64_t cursor, bool hasMore,
                         const nlohmann::json* mail) {
    // Only an estimate to spare reallocations: 200 per event covers keys and numbers. Escapes or
    // mail may exceed it, and the string then grows.
    std::size_t size = 64;
    for (const auto& e : events)
        size += 200 + e.ciphertext.size() + e.id.size() + e.deviceId.size() + e.entity.size() + e.entityId.size() +
                e.hlc.size();
    std::string out;
    out.reserve(size);
    out += "{\"cursor\":";
    appendInt(out, cursor);
    out += ",\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ',';
        appendEvent(out, events[i]);
    }
    out += "],\"hasMore\":";
    out += hasMore ? "true" : "false";
    // A null pointer leaves the key out altogether; "mail" sorts after "hasMore", so it comes
    // last.
    if (mail) {
        out += ",\"mail\":";
        out += mail->dump();
    }
    out += '}';
    return out;
}

}  // namespace qv::cloud
