#pragma once

#include "features/export/domain/bundle_lists.h"

// Internal to the bundle's readers: the hand-written scanner of the text.
namespace qv::bundle_document_impl {

// The quick reading of a bundle's text: a scanner of plain JSON that keeps nothing but places. It reads
// what the library's reader reads, byte for byte the same rules; whatever it does not take (a fault, or
// a rare form such as a list that is not an array) goes to the full reader, which gives the message.
struct NeedsFullReader {};

inline bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes a string passes over without a second look: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();
inline bool isJsonDigit(char c) {
    return c >= '0' && c <= '9';
}

inline void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a string whose escapes were checked, with them decoded.
inline void decodeEscaped(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    const auto hex4 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = at; i < at + 4; ++i) v = v * 16 + std::uint32_t(hexDigit(raw[i]));
        return v;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        const char e = raw[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4(i + 1);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {  // a pair: "\uD83D\uDE00"
                    const std::uint32_t low = hex4(i + 3);
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: out += e;  // '"', '\\', '/'
        }
    }
}

class QuickJson {
public:
    QuickJson(std::string_view text, std::size_t at, std::size_t maxText)
        : base_(text.data()), at_(text.data() + at), end_(text.data() + text.size()), maxText_(maxText) {}

    struct Str {
        std::string_view raw;
        bool escaped = false;
    };
    enum class Kind { string, number, yes, no, null, container };

    [[noreturn]] static void fail() { throw NeedsFullReader{}; }
    std::size_t offset() const { return std::size_t(at_ - base_); }
    const char* here() const { return at_; }
    bool atEnd() const { return at_ >= end_; }
    void skipSpace() {
        while (at_ < end_ && static_cast<unsigned char>(*at_) <= ' ' && isJsonSpace(*at_)) ++at_;
    }
    char peek() const {
        if (at_ >= end_) fail();
        return *at_;
    }
    void expect(char c) {
        if (at_ >= end_ || *at_ != c) fail();
        ++at_;
    }
    // After a member or an element: true for another one, false for the end of its container.
    bool next(char close) {
        skipSpace();
        const char c = peek();
        ++at_;
        if (c == ',') return true;
        if (c == close) return false;
        fail();
    }
    // The first member or element, or the end of an empty container.
    bool first(char close) {
        skipSpace();
        if (peek() != close) return true;
        ++at_;
        return false;
    }

    Str string() {
        expect('"');
        const char* start = at_;
        bool escaped = false;
        for (;;) {
            while (at_ < end_ && kPlainStringBytes[static_cast<unsigned char>(*at_)]) ++at_;
            if (at_ >= end_) fail();
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') break;
            if (c < 0x20) fail();
            if (c == '\\') {
                escaped = true;
                escape();
            } else if (c < 0x80) {
                ++at_;
            } else {
                utf8();
            }
        }
        const std::string_view raw(start, std::size_t(at_ - start));
        ++at_;
        // A text the limit may refuse is left to the full reader, which names its place.
        if (maxText_ != 0 && raw.size() > maxText_) fail();
        return {raw, escaped};
    }

    // A number token; `whole` when it has neither a fraction nor an exponent.
    std::string_view number(bool& whole) {
        const char* start = at_;
        if (at_ < end_ && *at_ == '-') ++at_;
        if (at_ >= end_) fail();
        if (*at_ == '0') {
            ++at_;
        } else if (*at_ >= '1' && *at_ <= '9') {
            while (at_ < end_ && isJsonDigit(*at_)) ++at_;
        } else {
            fail();
        }
        whole = true;
        if (at_ < end_ && *at_ == '.') {
            whole = false;
            ++at_;
            digits();
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            whole = false;
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            digits();
        }
        return {start, std::size_t(at_ - start)};
    }

    // A scalar value, or the start of a container (left unread).
    Kind scalar(Str& text, std::string_view& token, bool& whole) {
        switch (peek()) {
            case '"': text = string(); return Kind::string;
            case '{':
            case '[': return Kind::container;
            case 't': word("true"); return Kind::yes;
            case 'f': word("false"); return Kind::no;
            case 'n': word("null"); return Kind::null;
            default: token = number(whole); return Kind::number;
        }
    }

    // Any value, checked and passed over; `open` containers are around it.
    void skipValue(int open) {
        Str text;
        std::string_view token;
        bool whole = false;
        if (scalar(text, token, whole) != Kind::container) return;
        if (open >= kMaxExactJsonDepth) fail();
        if (*at_ == '[') {
            ++at_;
            if (!first(']')) return;
            do {
                skipSpace();
                skipValue(open + 1);
            } while (next(']'));
            return;
        }
        ++at_;
        if (!first('}')) return;
        do {
            skipSpace();
            string();
            skipSpace();
            expect(':');
            skipSpace();
            skipValue(open + 1);
        } while (next('}'));
    }

private:
    void digits() {
        if (at_ >= end_ || !isJsonDigit(*at_)) fail();
        while (at_ < end_ && isJsonDigit(*at_)) ++at_;
    }
    void word(std::string_view w) {
        if (std::size_t(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) fail();
        at_ += w.size();
    }
    std::uint32_t hex4() {
        if (end_ - at_ < 4) fail();
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(at_[i]);
            if (d < 0) fail();
            v = v * 16 + std::uint32_t(d);
        }
        at_ += 4;
        return v;
    }
    void escape() {
        ++at_;  // the backslash
        switch (peek()) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++at_; return;
            case 'u': break;
            default: fail();
        }
        ++at_;
        const std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail();  // a low half alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            expect('\\');
            expect('u');
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
        }
    }
    // One well-formed UTF-8 sequence of two to four bytes, as the library's reader takes them.
    void utf8() {
        const auto c = static_cast<unsigned char>(*at_);
        const auto follow = [&](unsigned char low, unsigned char high) {
            ++at_;
            if (at_ >= end_) fail();
            const auto d = static_cast<unsigned char>(*at_);
            if (d < low || d > high) fail();
        };
        if (c >= 0xC2 && c <= 0xDF) {
            follow(0x80, 0xBF);
        } else if (c == 0xE0) {
            follow(0xA0, 0xBF);
            follow(0x80, 0xBF);
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            follow(0x80, 0xBF);
            follow(0x80, 0xBF);
        } else if (c == 0xED) {
            follow(0x80, 0x9F);
            follow(0x80, 0xBF);
        } else if (c == 0xF0) {
            follow(0x90, 0xBF);
            follow(0x80, 0xBF);
            follow(0x80, 0xBF);
        } else if (c >= 0xF1 && c <= 0xF3) {
            follow(0x80, 0xBF);
            follow(0x80, 0xBF);
            follow(0x80, 0xBF);
        } else if (c == 0xF4) {
            follow(0x80, 0x8F);
            follow(0x80, 0xBF);
            follow(0x80, 0xBF);
        } else {
            fail();
        }
        ++at_;
    }

    const char* base_;
    const char* at_;
    const char* end_;
    std::size_t maxText_;
};

inline std::string_view keyText(const QuickJson::Str& key, std::string& buffer) {
    if (!key.escaped) return key.raw;
    decodeEscaped(key.raw, buffer);
    return buffer;
}

// What the quick pass learns: the lists, and the document's other members as a small document of
// their own.
struct QuickScan {
    std::array<ListScan, 14> lists{};
    std::string header = "{";
};

inline void quickList(QuickJson& in, int list, ListScan& out) {
    out = ListScan();
    out.present = true;
    out.span.begin = in.offset();
    in.expect('[');
    const auto format = formatOf(list);
    std::unordered_set<std::string_view> known;
    if (format) known.insert(format->begin(), format->end());
    // Rows of a list mostly share their keys in one order: a key is looked up once per place.
    std::vector<std::pair<std::string, bool>> lastKeys;
    std::set<std::string> rowUnknown;
    std::string buffer;
    if (in.first(']')) {
        do {
            in.skipSpace();
            if (in.peek() != '{') QuickJson::fail();  // a row that is not an object: the full reader refuses it
            if (out.span.rows % BundleDocument::kRowMarkEvery == 0) out.span.marks.push_back(in.offset());
            in.expect('{');
            ++out.span.rows;
            std::size_t place = 0;
            if (in.first('}')) {
                do {
                    in.skipSpace();
                    const std::string_view key = keyText(in.string(), buffer);
                    if (format) {
                        bool isKnown;
                        if (place < lastKeys.size() && lastKeys[place].first == key) {
                            isKnown = lastKeys[place].second;
                        } else {
                            isKnown = known.contains(key);
                            if (place < lastKeys.size())
                                lastKeys[place] = {std::string(key), isKnown};
                            else
                                lastKeys.emplace_back(std::string(key), isKnown);
                        }
                        if (!isKnown) rowUnknown.emplace(key);
                    }
                    ++place;
                    in.skipSpace();
                    in.expect(':');
                    in.skipSpace();
                    in.skipValue(3);
                } while (in.next('}'));
            }
            for (const auto& key : rowUnknown)
                if (out.named.insert(key).second) out.ignored.push_back(std::string(kListKeys[std::size_t(list)]) + "." + key);
            rowUnknown.clear();
        } while (in.next(']'));
    }
    out.span.end = in.offset();
}

// Throws NeedsFullReader for anything it leaves to the full reader.
inline QuickScan quickScan(std::string_view text, std::size_t first, std::size_t maxText) {
    QuickScan scan;
    QuickJson in(text, first, maxText);
    in.expect('{');
    std::string buffer;
    bool firstMember = true;
    if (in.first('}')) {
        do {
            in.skipSpace();
            const char* memberStart = in.here();
            const int list = listIndexOf(keyText(in.string(), buffer));
            in.skipSpace();
            in.expect(':');
            in.skipSpace();
            if (list >= 0) {
                if (in.peek() != '[') QuickJson::fail();
                quickList(in, list, scan.lists[std::size_t(list)]);
                continue;
            }
            in.skipValue(1);
            if (!firstMember) scan.header += ',';
            scan.header.append(memberStart, std::size_t(in.here() - memberStart));
            firstMember = false;
        } while (in.next('}'));
    }
    in.skipSpace();
    if (!in.atEnd()) QuickJson::fail();
    scan.header += '}';
    return scan;
}

}  // namespace qv::bundle_document_impl
