#include "features/mail/domain/mail_mime.h"

#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/mail/domain/mail_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

namespace mt = mail_text;

// Raw mails are 256 KB at most at the service; anything far beyond that is read only this far.
constexpr std::size_t kMaxRawMailBytes = 8u * 1024u * 1024u;
// At most nine levels (0 to 8) of nested parts are read.
constexpr int kMaxMimeDepth = 8;

// ---- byte texts ----
// A raw mail is read as Latin-1: each byte one character. Such "byte texts" are kept as std::string with one
// byte per character; decoded texts are UTF-8.

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) mt::appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// A decoded text back to bytes: a character up to 255 is its byte, one above is its UTF-8 encoding.
std::string textToBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = mt::decodeAt(text, i, cp);
        if (cp <= 0xFF && !(cp == 0xFFFD && len == 1)) {
            out.push_back(static_cast<char>(cp));
        } else if (len == 1 && cp == 0xFFFD) {
            out.push_back(static_cast<char>(b));  // a stray byte stays that byte
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool isLatin1Space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0; }

std::string_view latin1Trim(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isLatin1Space(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && isLatin1Space(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

bool latin1Blank(std::string_view text) { return latin1Trim(text).empty(); }

// ---- character sets ----

std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = mt::decodeAt(bytes, i, cp);
        if (cp == 0xFFFD && len == 1) {
            mt::appendUtf8(out, 0xFFFD);
            // A truncated sequence counts as one fault: skip its continuation bytes too.
            std::size_t j = i + 1;
            std::size_t want = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
            while (want > 0 && j < bytes.size() && (static_cast<unsigned char>(bytes[j]) & 0xC0) == 0x80) {
                ++j;
                --want;
            }
            i = j;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// The known character sets: IANA names and aliases, lower-cased, to the decoder that serves them.
const std::unordered_map<std::string, std::string>& knownCharsets() {
    static const auto table = [] {
        std::unordered_map<std::string, std::string> t;
        const auto add = [&t](const char* icu, std::initializer_list<const char*> names) {
            for (const char* n : names) t.emplace(n, icu);
        };
        add("UTF-8", {"utf-8", "utf8", "csutf8", "unicode-1-1-utf-8"});
        add("ISO-8859-1", {"iso-8859-1", "iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso8859-1", "latin1", "l1",
                           "ibm819", "cp819", "csisolatin1"});
        add("US-ASCII", {"us-ascii", "ansi_x3.4-1968", "iso-ir-6", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
                         "us", "ibm367", "cp367", "csascii", "ascii"});
        struct Latin {
            int part;
            const char* isoIr;
            std::vector<const char*> extra;
        };
        const std::vector<Latin> latins = {
            {2, "iso-ir-101", {"latin2", "l2", "csisolatin2"}},
            {3, "iso-ir-109", {"latin3", "l3", "csisolatin3"}},
            {4, "iso-ir-110", {"latin4", "l4", "csisolatin4"}},
            {5, "iso-ir-144", {"cyrillic", "csisolatincyrillic"}},
            {6, "iso-ir-127", {"arabic", "ecma-114", "asmo-708", "csisolatinarabic"}},
            {7, "iso-ir-126", {"greek", "greek8", "elot_928", "ecma-118", "csisolatingreek"}},
            {8, "iso-ir-138", {"hebrew", "csisolatinhebrew"}},
            {9, "iso-ir-148", {"latin5", "l5", "csisolatin5"}},
            {10, "iso-ir-157", {"latin6", "l6", "csisolatin6"}},
            {11, "", {}},
            {13, "", {"csiso885913"}},
            {14, "iso-ir-199", {"latin8", "l8", "iso-celtic", "csiso885914"}},
            {15, "", {"latin-9", "csiso885915"}},
            {16, "iso-ir-226", {"latin10", "l10", "csiso885916"}},
        };
        for (const auto& l : latins) {
            const std::string n = intText(l.part);
            const std::string icu = l.part == 11 ? "TIS-620" : "ISO-8859-" + n;
            t.emplace("iso-8859-" + n, icu);
            t.emplace("iso_8859-" + n, icu);
            t.emplace("iso8859-" + n, icu);
            t.emplace("iso8859_" + n, icu);
            if (*l.isoIr) t.emplace(l.isoIr, icu);
            for (const char* e : l.extra) t.emplace(e, icu);
        }
        add("TIS-620", {"tis-620", "tis620", "cstis620"});
        for (int cp : {437, 737, 775, 850, 852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 922, 1046,
                       1124, 1125, 1129, 1133, 1161, 1162, 1163}) {
            const std::string n = intText(cp);
            const std::string icu = "ibm-" + n;
            t.emplace("ibm" + n, icu);
            t.emplace("ibm-" + n, icu);
            t.emplace("cp" + n, icu);
            t.emplace("cp-" + n, icu);
            t.emplace(n, icu);
            t.emplace("csibm" + n, icu);
        }
        add("ibm-437", {"cspc8codepage437"});
        add("ibm-850", {"cspc850multilingual"});
        add("ibm-862", {"cspc862latinhebrew"});
        for (int cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
            const std::string n = intText(cp);
            const std::string icu = "windows-" + n;
            t.emplace("windows-" + n, icu);
            t.emplace("cp" + n, icu);
            t.emplace("cswindows" + n, icu);
        }
        add("EUC-JP", {"euc-jp", "eucjp", "extended_unix_code_packed_format_for_japanese", "cseucpkdfmtjapanese"});
        add("windows-949", {"euc-kr", "euckr", "cseuckr", "cp949", "windows-949", "ks_c_5601-1987", "ks_c_5601-1989",
                            "ksc_5601", "ksc5601", "korean", "iso-ir-149", "csksc56011987"});
        add("GBK", {"gbk", "cp936", "ms936", "windows-936", "csgbk", "gb2312", "csgb2312", "gb_2312-80", "chinese",
                    "iso-ir-58", "csiso58gb231280", "euc-cn", "euccn", "x-gbk"});
        add("GB18030", {"gb18030", "csgb18030"});
        add("Shift_JIS", {"shift_jis", "shift-jis", "sjis", "ms_kanji", "csshiftjis", "windows-31j", "cswindows31j"});
        add("UTF-16", {"utf-16", "csutf16", "utf16"});
        add("UTF-16BE", {"utf-16be", "csutf16be"});
        add("UTF-16LE", {"utf-16le", "csutf16le"});
        add("UTF-32", {"utf-32", "csutf32", "utf32"});
        add("UTF-32BE", {"utf-32be", "csutf32be"});
        add("UTF-32LE", {"utf-32le", "csutf32le"});
        return t;
    }();
    return table;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decodeWithIcu(std::string_view bytes, const std::string& icuName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(icuName.c_str(), &status));
    if (U_FAILURE(status) || !cnv) return std::nullopt;
    // A byte the set does not define fails the decoding rather than turning into a substitute.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
    const auto srcLen = static_cast<int32_t>(bytes.size());
    std::vector<UChar> buffer(static_cast<std::size_t>(srcLen) * 2 + 4);
    const int32_t len = ucnv_toUChars(cnv.get(), buffer.data(), static_cast<int32_t>(buffer.size()), bytes.data(),
                                      srcLen, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    icu::UnicodeString(false, buffer.data(), len).toUTF8String(out);
    return out;
}

// ---- transfer encodings ----

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Base64 after removing white space; none when it is not valid Base64.
std::optional<std::string> decodeBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x85 || !isLatin1Space(b)) clean.push_back(c);
    }
    std::size_t padding = 0;
    while (!clean.empty() && clean.back() == '=' && padding < 2) {
        clean.pop_back();
        ++padding;
    }
    if (padding > 0 && (clean.size() + padding) % 4 != 0) return std::nullopt;
    if (clean.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(clean.size() * 3 / 4 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : clean) {
        const int v = base64Value(static_cast<unsigned char>(c));
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Quoted-printable over a byte text (characters above 255 already turned into their UTF-8 bytes).
std::string quotedPrintableBytes(std::string_view in) {
    std::string text = mt::replaceAll(in, "\r\n", "\n");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (i + 2 < text.size()) {
                const int hi = hexValue(text[i + 1]);
                const int lo = hexValue(text[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out.push_back(static_cast<char>(hi * 16 + lo));
                    i += 2;
                    continue;
                }
            }
            out.push_back('=');
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// ---- parts ----

using HeaderMap = std::map<std::string, std::string>;  // lower-case name to its byte-text value

struct MimePart {
    HeaderMap headers;
    std::string text;                 // UTF-8
    std::optional<std::string> html;  // UTF-8
};

struct ContentType {
    std::string mediaType;
    std::map<std::string, std::string> params;
};

std::optional<std::string> header(const HeaderMap& headers, const std::string& name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HeaderMap parseHeaders(std::string_view raw) {
    // Unfold: a line break followed by spaces or tabs becomes one space.
    std::string unfolded;
    unfolded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i;
        if (raw[j] == '\r' && j + 1 < raw.size() && raw[j + 1] == '\n') ++j;
        if (raw[j] == '\n' && j + 1 < raw.size() && (raw[j + 1] == ' ' || raw[j + 1] == '\t')) {
            j += 1;
            while (j < raw.size() && (raw[j] == ' ' || raw[j] == '\t')) ++j;
            unfolded.push_back(' ');
            i = j;
            continue;
        }
        unfolded.push_back(raw[i]);
        ++i;
    }
    HeaderMap headers;
    std::size_t start = 0;
    const std::string_view text = unfolded;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            const std::string name = asciiLower(std::string(latin1Trim(line.substr(0, colon))));
            headers.emplace(name, std::string(latin1Trim(line.substr(colon + 1))));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return headers;
}

ContentType parseContentType(const std::optional<std::string>& value) {
    ContentType ct;
    if (!value || latin1Blank(*value)) {
        ct.mediaType = "text/plain";
        return ct;
    }
    const std::string_view v = *value;
    std::size_t start = 0;
    bool first = true;
    while (start <= v.size()) {
        std::size_t end = v.find(';', start);
        if (end == std::string_view::npos) end = v.size();
        const std::string_view piece = v.substr(start, end - start);
        if (first) {
            ct.mediaType = asciiLower(std::string(latin1Trim(piece)));
            first = false;
        } else {
            const std::size_t eq = piece.find('=');
            if (eq != std::string_view::npos && eq > 0) {
                const std::string name = asciiLower(std::string(latin1Trim(piece.substr(0, eq))));
                std::string_view val = latin1Trim(piece.substr(eq + 1));
                if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
                ct.params[name] = std::string(val);
            }
        }
        if (end == v.size()) break;
        start = end + 1;
    }
    return ct;
}

std::string decodeBody(std::string_view body, const std::optional<std::string>& encoding,
                       const std::optional<std::string>& charset) {
    const std::string enc = encoding ? asciiLower(std::string(latin1Trim(*encoding))) : std::string();
    const std::string cs = charset ? *charset : std::string();
    if (enc == "base64") {
        auto bytes = decodeBase64(body);
        if (!bytes) return latin1ToUtf8(body);
        return decodeMailCharset(*bytes, cs);
    }
    if (enc == "quoted-printable") return decodeMailCharset(quotedPrintableBytes(body), cs);
    return decodeMailCharset(body, cs);
}

std::optional<std::string> param(const ContentType& ct, const std::string& name) {
    auto it = ct.params.find(name);
    if (it == ct.params.end()) return std::nullopt;
    return it->second;
}

MimePart parsePart(std::string_view text, int depth) {
    MimePart part;
    if (depth > kMaxMimeDepth) return part;

    const std::size_t crlf = mt::find(text, "\r\n\r\n");
    const std::size_t lf = mt::find(text, "\n\n");
    std::string_view rawHeaders = text;
    std::string_view body;
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
        rawHeaders = text.substr(0, crlf);
        body = text.substr(crlf + 4);
    } else if (lf != std::string_view::npos) {
        rawHeaders = text.substr(0, lf);
        body = text.substr(lf + 2);
    }
    part.headers = parseHeaders(rawHeaders);
    const ContentType ct = parseContentType(header(part.headers, "content-type"));
    const std::string disposition = asciiLower(header(part.headers, "content-disposition").value_or(""));
    const auto encoding = header(part.headers, "content-transfer-encoding");

    if (ct.mediaType == "message/rfc822") {
        // The embedded message was decoded once already; its characters go back to bytes before it is read.
        const std::string inner = textToBytes(decodeBody(body, encoding, param(ct, "charset")));
        MimePart nested = parsePart(inner, depth + 1);
        part.text = std::move(nested.text);
        part.html = std::move(nested.html);
        return part;
    }
    if (disposition.rfind("attachment", 0) == 0) return part;
    if (ct.mediaType.rfind("multipart/", 0) == 0) {
        const auto boundary = param(ct, "boundary");
        if (!boundary || boundary->empty()) return part;
        const std::string delimiter = "--" + *boundary;
        std::vector<std::string> texts;
        std::vector<std::string> htmls;
        std::optional<std::string> plainText;  // the first part not read from HTML
        std::size_t start = 0;
        while (true) {
            const std::size_t hit = mt::find(body, delimiter, start);
            const std::size_t end = hit == std::string_view::npos ? body.size() : hit;
            std::string_view piece = body.substr(start, end - start);
            if (!(piece.size() >= 2 && piece[0] == '-' && piece[1] == '-')) {
                if (!piece.empty() && piece[0] == '\n') {
                    piece.remove_prefix(1);
                } else if (piece.size() >= 2 && piece[0] == '\r' && piece[1] == '\n') {
                    piece.remove_prefix(2);
                }
                if (!latin1Blank(piece)) {
                    MimePart sub = parsePart(piece, depth + 1);
                    if (!isBlank(sub.text)) {
                        if (!sub.html && !plainText) plainText = sub.text;
                        texts.push_back(std::move(sub.text));
                    }
                    if (sub.html && !isBlank(*sub.html)) htmls.push_back(std::move(*sub.html));
                }
            }
            if (hit == std::string_view::npos) break;
            start = hit + delimiter.size();
        }
        const auto join = [](const std::vector<std::string>& items) {
            std::string out;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i) out += "\n\n";
                out += items[i];
            }
            return out;
        };
        // Alternatives tell the same thing: one of them, the plain one when there is one, else every trade of the
        // mail would be read twice.
        if (ct.mediaType == "multipart/alternative" && !texts.empty())
            part.text = plainText ? *plainText : texts.back();
        else
            part.text = join(texts);
        if (!htmls.empty()) part.html = join(htmls);
        return part;
    }
    if (ct.mediaType == "text/html") {
        std::string decoded = decodeBody(body, encoding, param(ct, "charset"));
        part.text = htmlToText(decoded);
        part.html = std::move(decoded);
    } else if (ct.mediaType == "text/plain" || ct.mediaType.empty()) {
        part.text = decodeBody(body, encoding, param(ct, "charset"));
    }
    return part;
}

// `^(.+?)<[^>]+>$` on the trimmed header: the display part before the address in angle brackets at the end.
std::optional<std::string> displayPart(std::string_view value) {
    if (value.size() < 4 || value.back() != '>') return std::nullopt;
    const std::size_t close = value.size() - 1;
    // [^>]+ holds no '>', so the '<' lies after the last '>' before the closing one.
    const std::size_t previousGt = value.rfind('>', close - 1);
    const std::size_t from = previousGt == std::string_view::npos ? 1 : std::max<std::size_t>(previousGt + 1, 1);
    const std::size_t lt = value.find('<', from);
    if (lt == std::string_view::npos || lt + 1 >= close) return std::nullopt;
    const std::string_view display = value.substr(0, lt);
    if (mt::hasLineTerminator(display)) return std::nullopt;
    return std::string(display);
}

std::optional<std::string> senderName(const std::optional<std::string>& rawHeader) {
    if (!rawHeader || latin1Blank(*rawHeader)) return std::nullopt;
    const std::string value = trim(latin1ToUtf8(*rawHeader));
    auto display = displayPart(value);
    if (!display) return std::nullopt;
    std::string name = trim(*display);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    name = trim(decodeRfc2047(name));
    if (name.empty()) return std::nullopt;
    return name;
}

// ---- HTML ----

// Finds a fixed ASCII needle, letters without case, from positions that only grow: each byte is looked at a
// bounded number of times over all calls.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view needle, bool ignoreCase)
        : text_(text), needle_(needle), ignoreCase_(ignoreCase) {}
    std::size_t next(std::size_t from) {
        if (found_ != std::string_view::npos && found_ >= from) return found_;
        if (exhausted_) return std::string_view::npos;
        std::size_t pos = std::max(from, scanned_);
        if (!ignoreCase_) {
            found_ = mt::find(text_, needle_, pos);
        } else {
            found_ = std::string_view::npos;
            for (; pos + needle_.size() <= text_.size(); ++pos) {
                if (mt::matchesAtIgnoreCase(text_, pos, needle_)) {
                    found_ = pos;
                    break;
                }
            }
        }
        if (found_ == std::string_view::npos) {
            exhausted_ = true;
        } else {
            scanned_ = found_;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    bool ignoreCase_;
    std::size_t found_ = std::string_view::npos;
    std::size_t scanned_ = 0;
    bool exhausted_ = false;
};

std::string removeScriptsAndStyles(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForwardFinder gt(text, ">", false);
    ForwardFinder closeScript(text, "</script>", true);
    ForwardFinder closeStyle(text, "</style>", true);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        std::size_t nameLen = 0;
        ForwardFinder* close = nullptr;
        std::size_t closeLen = 0;
        if (mt::matchesAtIgnoreCase(text, lt + 1, "script")) {
            nameLen = 6, close = &closeScript, closeLen = 9;
        } else if (mt::matchesAtIgnoreCase(text, lt + 1, "style")) {
            nameLen = 5, close = &closeStyle, closeLen = 8;
        }
        if (close) {
            const std::size_t tagEnd = gt.next(lt + 1 + nameLen);
            if (tagEnd != std::string_view::npos) {
                const std::size_t c = close->next(tagEnd + 1);
                if (c != std::string_view::npos) {
                    out.append(text.substr(i, lt - i));
                    i = c + closeLen;
                    continue;
                }
            }
        }
        out.append(text.substr(i, lt + 1 - i));
        i = lt + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::string removeComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForwardFinder close(text, "-->", false);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = mt::find(text, "<!--", i);
        if (open == std::string_view::npos) break;
        const std::size_t c = close.next(open + 4);
        if (c == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        i = c + 3;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// One pass over the tags: `match(text, lt)` gives the end of a tag at '<' and its replacement, or npos.
template <class Match>
std::string replaceTags(std::string_view text, Match&& match) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        std::string_view replacement;
        const std::size_t end = match(lt, replacement);
        if (end != std::string_view::npos) {
            out.append(text.substr(i, lt - i));
            out.append(replacement);
            i = end;
        } else {
            out.append(text.substr(i, lt + 1 - i));
            i = lt + 1;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::string decodeDecimalReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = mt::find(text, "&#", i);
        if (amp == std::string_view::npos) break;
        std::size_t j = amp + 2;
        std::uint64_t value = 0;
        bool overflow = false;
        while (j < text.size() && mt::isAsciiDigit(text[j])) {
            if (value > 0x10FFFF) overflow = true;
            if (!overflow) value = value * 10 + static_cast<std::uint64_t>(text[j] - '0');
            ++j;
        }
        if (j > amp + 2 && j < text.size() && text[j] == ';') {
            out.append(text.substr(i, amp - i));
            if (!overflow && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
                mt::appendUtf8(out, static_cast<char32_t>(value));
            } else {
                out.append(text.substr(amp, j + 1 - amp));  // names no character: left as written
            }
            i = j + 1;
            continue;
        }
        out.append(text.substr(i, amp + 2 - i));
        i = amp + 2;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace

std::string decodeMailCharset(std::string_view bytes, std::string_view charset) {
    const std::string name = asciiLower(trim(charset));
    if (name.empty() || name == "utf-8" || name == "utf8") return utf8Lossy(bytes);
    const auto& table = knownCharsets();
    auto it = table.find(name);
    if (it == table.end() || it->second == "UTF-8") return utf8Lossy(bytes);
    if (auto decoded = decodeWithIcu(bytes, it->second)) return *decoded;
    return utf8Lossy(bytes);
}

std::string decodeRfc2047(std::string_view text) {
    if (text.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t scan = 0;
    while (true) {
        const std::size_t start = mt::find(text, "=?", scan);
        if (start == std::string_view::npos) break;
        // =?charset?E?encoded?=
        const std::size_t q1 = text.find('?', start + 2);
        bool matched = false;
        std::size_t end = 0;
        if (q1 != std::string_view::npos && q1 > start + 2 && q1 + 2 < text.size() && text[q1 + 2] == '?') {
            const char e = text[q1 + 1];
            if (e == 'B' || e == 'b' || e == 'Q' || e == 'q') {
                const std::size_t q2 = text.find('?', q1 + 3);
                if (q2 != std::string_view::npos && q2 + 1 < text.size() && text[q2 + 1] == '=') {
                    matched = true;
                    end = q2 + 2;
                    const std::string_view charset = text.substr(start + 2, q1 - start - 2);
                    const std::string_view encoded = text.substr(q1 + 3, q2 - q1 - 3);
                    std::optional<std::string> bytes;
                    if (e == 'B' || e == 'b') {
                        bytes = decodeBase64(textToBytes(encoded));
                    } else {
                        std::string underscored(encoded);
                        for (char& c : underscored)
                            if (c == '_') c = ' ';
                        bytes = quotedPrintableBytes(textToBytes(underscored));
                    }
                    out.append(text.substr(i, start - i));
                    if (bytes) {
                        out.append(decodeMailCharset(*bytes, charset));
                    } else {
                        out.append(text.substr(start, end - start));
                    }
                    i = end;
                    scan = end;
                }
            }
        }
        if (!matched) scan = start + 1;
    }
    out.append(text.substr(i));
    return out;
}

std::string htmlToText(std::string_view html) {
    std::string text = removeScriptsAndStyles(html);
    text = removeComments(text);
    {
        const std::string_view t = text;
        text = replaceTags(t, [&](std::size_t lt, std::string_view& rep) {
            if (!mt::matchesAtIgnoreCase(t, lt + 1, "br")) return std::string_view::npos;
            std::size_t j = mt::skipSpace(t, lt + 3);
            if (j < t.size() && t[j] == '/') ++j;
            if (j < t.size() && t[j] == '>') {
                rep = "\n";
                return j + 1;
            }
            return std::string_view::npos;
        });
    }
    {
        const std::string_view t = text;
        text = replaceTags(t, [&](std::size_t lt, std::string_view& rep) {
            if (lt + 1 >= t.size() || t[lt + 1] != '/') return std::string_view::npos;
            std::size_t j = lt + 2;
            bool name = false;
            for (const char* n : {"p", "div", "tr", "li"}) {
                if (mt::matchesAtIgnoreCase(t, j, n)) {
                    const std::size_t len = std::strlen(n);
                    if (j + len < t.size() && t[j + len] == '>') {
                        j += len;
                        name = true;
                        break;
                    }
                }
            }
            if (!name && j + 2 < t.size() && (t[j] == 'h' || t[j] == 'H') && t[j + 1] >= '1' && t[j + 1] <= '6') {
                j += 2;
                name = true;
            }
            if (name && j < t.size() && t[j] == '>') {
                rep = "\n";
                return j + 1;
            }
            return std::string_view::npos;
        });
    }
    {
        const std::string_view t = text;
        ForwardFinder gt(t, ">", false);
        text = replaceTags(t, [&](std::size_t lt, std::string_view& rep) {
            if (!mt::matchesAtIgnoreCase(t, lt + 1, "td")) return std::string_view::npos;
            const std::size_t end = gt.next(lt + 3);
            if (end == std::string_view::npos) return std::string_view::npos;
            rep = "\t";
            return end + 1;
        });
    }
    {
        const std::string_view t = text;
        ForwardFinder gt(t, ">", false);
        text = replaceTags(t, [&](std::size_t lt, std::string_view& rep) {
            if (lt + 1 >= t.size() || t[lt + 1] == '>') return std::string_view::npos;
            const std::size_t end = gt.next(lt + 2);
            if (end == std::string_view::npos) return std::string_view::npos;
            rep = " ";
            return end + 1;
        });
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 6> entities = {{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
    }};
    for (const auto& [from, to] : entities) text = mt::replaceAll(text, from, to);
    text = decodeDecimalReferences(text);

    // Spaces and tabs before a line break go; three or more line breaks become two.
    std::string tidy;
    tidy.reserve(text.size());
    std::size_t run = 0;  // spaces and tabs held back
    std::size_t breaks = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            ++run;
            tidy.push_back(c);
            continue;
        }
        if (c == '\n') {
            tidy.resize(tidy.size() - run);
            run = 0;
            if (++breaks <= 2) tidy.push_back('\n');
            continue;
        }
        run = 0;
        breaks = 0;
        tidy.push_back(c);
    }
    return trim(tidy);
}

ParsedEmailContent parseRawEmail(std::string_view bytes) {
    if (bytes.size() > kMaxRawMailBytes) bytes = bytes.substr(0, kMaxRawMailBytes);
    MimePart part = parsePart(bytes, 0);
    ParsedEmailContent content;
    std::string body = trim(part.text);
    if (!body.empty()) {
        content.text = std::move(body);
    } else if (part.html) {
        content.text = htmlToText(*part.html);
    }
    content.subject = decodeRfc2047(latin1ToUtf8(header(part.headers, "subject").value_or("")));
    content.fromName = senderName(header(part.headers, "from"));
    content.html = std::move(part.html);
    return content;
}

}  // namespace qv
