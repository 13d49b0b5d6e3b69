#include "features/export/domain/bundle_document.h"

#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "features/export/domain/bundle_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_set>

namespace qv {
namespace export_models_impl {
nlohmann::ordered_json bundleOrderedCopy(const nlohmann::json& j);
}

namespace bundle_document_impl {

using DocJson = nlohmann::json;
using DocSax = nlohmann::json_sax<DocJson>;

constexpr std::array<const char*, 14> kListKeys = {
    "platforms",         "portfolios",       "accounts",   "assets",   "activities",         "quotes",
    "fxRates",           "holdingsSnapshots", "snapshotPositions", "snapshotBalances", "taxonomies",
    "taxonomyCategories", "assetTaxonomyAssignments", "importTemplates"};

int listIndexOf(std::string_view key) {
    for (std::size_t i = 0; i < kListKeys.size(); ++i)
        if (key == kListKeys[i]) return int(i);
    return -1;
}

// The keys of each list's format, by list index; fxRates has none that are looked at.
std::optional<bundle_keys::Keys> formatOf(int list) {
    namespace k = bundle_keys;
    switch (list) {
        case 0: return k::platforms;
        case 1: return k::portfolios;
        case 2: return k::accounts;
        case 3: return k::assets;
        case 4: return k::activities;
        case 5: return k::quotes;
        case 7: return k::holdingsSnapshots;
        case 8: return k::snapshotPositions;
        case 9: return k::snapshotBalances;
        case 10: return k::taxonomies;
        case 11: return k::taxonomyCategories;
        case 12: return k::assetTaxonomyAssignments;
        case 13: return k::importTemplates;
        default: return std::nullopt;
    }
}

// A pointer over the text that tells the scanner how far the reader has read: where a list's array
// starts and ends.
struct TrackedChars {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at = nullptr;
    const char** readTo = nullptr;
    reference operator*() const { return *at; }
    TrackedChars& operator++() {
        ++at;
        *readTo = at;
        return *this;
    }
    TrackedChars operator++(int) {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackedChars& a, const TrackedChars& b) { return a.at == b.at; }
};

// What the one pass over the whole text learns of a list (its last occurrence, as the document reader
// keeps the last value of a repeated key).
struct ListScan {
    bool present = false;
    bool notArray = false;
    bool nonObjectRow = false;
    BundleDocument::Span span;
    std::vector<std::string> ignored;  // "list.key", each once, in the order met
    std::unordered_set<std::string> named;
};

// Checks the text like the exact reader (depth, text length with its place) and keeps everything but the
// lists' rows: those are counted, their keys outside the format noted, and their place remembered.
class BundleScanner : public DocSax {
public:
    BundleScanner(const char* base, const char** readTo, std::size_t maxText)
        : base_(base), readTo_(readTo), maxText_(maxText) {}

    bool null() override { return scalar(nullptr, true); }
    bool boolean(bool value) override { return scalar(value, false); }
    bool number_integer(number_integer_t value) override { return scalar(value, false); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value, false); }
    bool number_float(number_float_t, const string_t& token) override {
        return scalar(jsonNumberTokenText(token), false);
    }
    bool string(string_t& value) override {
        if (tooLong(value, false)) return false;
        return scalar(std::move(value), false);
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (tooLong(name, true)) return false;
        Frame& f = frames_.back();
        if (frames_.size() == 3 && frames_[1].list >= 0 && known_ && !known_->contains(name))  // a key of a row
            rowUnknown_.insert(name);
        f.key.assign(name);  // copied: the reader's own buffer keeps its room for the next token
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure_.reason = e.what();
        return false;
    }

    DocJson header = DocJson::object();
    std::array<ListScan, 14> lists_{};
    const ExactJsonFailure& failure() const { return failure_; }

private:
    struct Frame {
        bool array = false;
        std::size_t count = 0;  // values met so far (arrays)
        std::string key;        // the last key read (objects)
        DocJson* node = nullptr;   // where the values go, when this container is kept
        int list = -1;          // the list this array is
    };

    std::size_t readOffset() const { return std::size_t(*readTo_ - base_); }

    // Where a value that starts now goes: into a kept container, or nowhere.
    DocJson* slotForValue() {
        Frame& parent = frames_.back();
        if (frames_.size() == 1) return &header[parent.key];  // a top-level value other than a list
        if (!parent.node) return nullptr;
        if (parent.node->is_array()) {
            parent.node->push_back(nullptr);
            return &parent.node->back();
        }
        return &(*parent.node)[parent.key];
    }
    int listHere() const {
        return frames_.size() == 1 ? listIndexOf(frames_.back().key) : -1;
    }
    void countValue() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
    }

    template <class V>
    bool scalar(V&& value, bool isNull) {
        if (frames_.empty()) return true;  // a root that is not an object: the caller reads it the other way
        if (const int list = listHere(); list >= 0) {
            ListScan fresh;
            fresh.present = !isNull;
            fresh.notArray = !isNull;
            lists_[std::size_t(list)] = std::move(fresh);
            return true;
        }
        if (frames_.size() == 2 && frames_[1].list >= 0) lists_[std::size_t(frames_[1].list)].nonObjectRow = true;
        if (DocJson* slot = slotForValue()) *slot = DocJson(std::forward<V>(value));
        countValue();
        return true;
    }

    bool open(bool array) {
        if (frames_.size() >= static_cast<std::size_t>(kMaxExactJsonDepth)) {
            failure_.tooDeep = true;
            failure_.reason = "JSON nested deeper than " + intText(kMaxExactJsonDepth) + " levels";
            return false;
        }
        Frame f;
        f.array = array;
        if (frames_.empty()) {
            frames_.push_back(std::move(f));
            return true;
        }
        if (const int list = listHere(); list >= 0) {
            ListScan fresh;
            fresh.present = true;
            fresh.notArray = !array;
            if (array) {
                fresh.span.begin = readOffset() - 1;
                f.list = list;
            }
            lists_[std::size_t(list)] = std::move(fresh);
            frames_.push_back(std::move(f));
            return true;
        }
        if (frames_.size() == 2 && frames_[1].list >= 0) {
            ListScan& list = lists_[std::size_t(frames_[1].list)];
            if (array) list.nonObjectRow = true;
            ++list.span.rows;
            const auto format = formatOf(frames_[1].list);
            known_ = nullptr;
            if (format) {
                auto& set = knownKeys_[std::size_t(frames_[1].list)];
                if (set.empty()) set.insert(format->begin(), format->end());
                known_ = &set;
            }
            rowUnknown_.clear();
        }
        if (DocJson* slot = slotForValue()) {
            *slot = array ? DocJson::array() : DocJson::object();
            f.node = slot;
        }
        countValue();
        frames_.push_back(std::move(f));
        return true;
    }

    bool close() {
        if (frames_.size() == 3 && frames_[1].list >= 0) {  // a row ends: its unknown keys, sorted as read back
            ListScan& list = lists_[std::size_t(frames_[1].list)];
            for (const auto& key : rowUnknown_)
                if (list.named.insert(key).second) list.ignored.push_back(std::string(kListKeys[std::size_t(frames_[1].list)]) + "." + key);
            rowUnknown_.clear();
            known_ = nullptr;
        }
        if (frames_.size() == 2 && frames_.back().list >= 0)
            lists_[std::size_t(frames_.back().list)].span.end = readOffset();
        frames_.pop_back();
        return true;
    }

    static void appendSegment(std::string& out, const Frame& parent) {
        if (parent.array) {
            out += "[" + intText(parent.count) + "]";
            return;
        }
        if (!out.empty()) out += ".";
        out += parent.key;
    }
    bool tooLong(const string_t& text, bool isKey) {
        if (maxText_ == 0 || text.size() <= maxText_) return false;
        std::string where;
        // Each open container's place in its parent; the root has none. Arrays count a container once
        // it has started, so its index is one back.
        for (std::size_t i = 1; i < frames_.size(); ++i) {
            const Frame& parent = frames_[i - 1];
            if (parent.array) {
                where += "[" + intText(parent.count - 1) + "]";
            } else {
                if (!where.empty()) where += ".";
                where += parent.key;
            }
        }
        if (!isKey && !frames_.empty()) appendSegment(where, frames_.back());
        failure_.textTooLong = true;
        failure_.path = std::move(where);
        failure_.reason = "JSON text longer than " + intText(maxText_) + " bytes";
        return true;
    }

    const char* base_;
    const char** readTo_;
    std::size_t maxText_;
    std::vector<Frame> frames_;
    std::array<std::unordered_set<std::string_view>, 14> knownKeys_{};
    const std::unordered_set<std::string_view>* known_ = nullptr;
    std::set<std::string> rowUnknown_;
    ExactJsonFailure failure_;
};

// Builds one row after another from a list's array, each as the whole-document reader would.
class RowReader : public DocSax {
public:
    explicit RowReader(const std::function<void(std::size_t, const BundleRow&)>& visit) : visit_(visit) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t, const string_t& token) override { return put(jsonNumberTokenText(token)); }
    // Texts are copied rather than moved out of the reader, which would then grow a new buffer for
    // every token.
    bool string(string_t& value) override { return put(std::string_view(value)); }
    bool binary(binary_t&) override { return false; }
    bool key(string_t& name) override {
        (depth_ == 2 ? key_ : nested_.back().key).assign(name);
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Nested {
        DocJson* node;
        std::string key;
    };

    // A finished value: a member of the row, or a part of a nested one.
    template <class V>
    bool put(V&& value) {
        if (depth_ == 2) {
            members_.emplace_back(key_, BundleRow(std::forward<V>(value)));
            return true;
        }
        DocJson& parent = *nested_.back().node;
        if (parent.is_array())
            parent.push_back(DocJson(std::forward<V>(value)));
        else
            parent[nested_.back().key] = DocJson(std::forward<V>(value));
        return true;
    }
    bool open(bool array) {
        ++depth_;
        if (depth_ <= 2) return true;  // the list, then a row
        if (depth_ == 3) {
            root_ = array ? DocJson::array() : DocJson::object();
            nested_.push_back({&root_, {}});
            return true;
        }
        DocJson& parent = *nested_.back().node;
        DocJson* slot;
        if (parent.is_array()) {
            parent.push_back(array ? DocJson::array() : DocJson::object());
            slot = &parent.back();
        } else {
            slot = &(parent[nested_.back().key] = array ? DocJson::array() : DocJson::object());
        }
        nested_.push_back({slot, {}});
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ >= 3) {
            nested_.pop_back();
            return true;
        }
        if (depth_ == 2) {  // a nested value of the row is complete
            nested_.pop_back();
            members_.emplace_back(key_, export_models_impl::bundleOrderedCopy(root_));
            return true;
        }
        if (depth_ == 1) finishRow();
        return true;
    }
    void finishRow() {
        // Keys sorted; of a repeated key the last value.
        // An insertion sort: a row has a few dozen keys, and a stable sort would take a buffer for each row.
        for (std::size_t i = 1; i < members_.size(); ++i)
            for (std::size_t j = i; j > 0 && members_[j].first < members_[j - 1].first; --j)
                std::swap(members_[j], members_[j - 1]);
        BundleRow row = BundleRow::object();
        auto& out = static_cast<BundleRow::object_t::Container&>(row.get_ref<BundleRow::object_t&>());
        out.reserve(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
            out.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
        }
        members_.clear();
        visit_(index_++, row);
    }

    const std::function<void(std::size_t, const BundleRow&)>& visit_;
    int depth_ = 0;
    std::size_t index_ = 0;
    std::string key_;
    std::vector<std::pair<std::string, BundleRow>> members_;
    DocJson root_;
    std::vector<Nested> nested_;
};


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
bool isJsonDigit(char c) {
    return c >= '0' && c <= '9';
}

void appendUtf8(std::string& out, std::uint32_t cp) {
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

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a string whose escapes were checked, with them decoded.
void decodeEscaped(std::string_view raw, std::string& out) {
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

std::string_view keyText(const QuickJson::Str& key, std::string& buffer) {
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

void quickList(QuickJson& in, int list, ListScan& out) {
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
QuickScan quickScan(std::string_view text, std::size_t first, std::size_t maxText) {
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

// Reads rows one at a time into one row object that keeps its keys and the room of its texts from row
// to row: rows of a list mostly have the same keys in the same order.
class QuickRows {
public:
    explicit QuickRows(const std::function<void(std::size_t, const BundleRow&)>& visit) : visit_(visit) {}

    void read(std::string_view list) {
        QuickJson in(list, 0, 0);
        in.expect('[');
        std::size_t index = 0;
        if (!in.first(']')) return;
        do {
            in.skipSpace();
            const char* rowStart = in.here();
            if (!readRow(in)) {
                // A row with a nested value: read as the full reader reads it.
                const std::string_view text(rowStart, std::size_t(in.here() - rowStart));
                const std::string wrapped = "[" + std::string(text) + "]";
                const std::function<void(std::size_t, const BundleRow&)> at = [&](std::size_t, const BundleRow& row) {
                    visit_(index, row);
                };
                RowReader reader(at);
                if (!DocJson::sax_parse(wrapped.begin(), wrapped.end(), &reader, DocJson::input_format_t::json, true))
                    QuickJson::fail();
            } else {
                visit_(index, row_);
            }
            ++index;
        } while (in.next(']'));
    }

private:
    struct Member {
        QuickJson::Str key;
        QuickJson::Kind kind = QuickJson::Kind::null;
        QuickJson::Str text;
        std::string_view token;
        bool whole = false;
    };

    // False when the row holds a nested value (then passed over).
    bool readRow(QuickJson& in) {
        in.expect('{');
        members_.clear();
        bool nested = false;
        if (in.first('}')) {
            do {
                in.skipSpace();
                Member m;
                m.key = in.string();
                in.skipSpace();
                in.expect(':');
                in.skipSpace();
                m.kind = in.scalar(m.text, m.token, m.whole);
                if (m.kind == QuickJson::Kind::container) {
                    nested = true;
                    in.skipValue(2);
                }
                members_.push_back(m);
            } while (in.next('}'));
        }
        if (nested) return false;
        if (!sameKeys()) layOut();
        auto& out = static_cast<BundleRow::object_t::Container&>(row_.get_ref<BundleRow::object_t&>());
        for (std::size_t slot = 0; slot < out.size(); ++slot) put(out[slot].second, members_[sources_[slot]]);
        return true;
    }

    bool sameKeys() {
        if (members_.size() != keys_.size()) return false;
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (keyText(members_[i].key, buffer_) != keys_[i]) return false;
        return true;
    }

    // The row's keys sorted; of a repeated key the last value.
    void layOut() {
        keys_.clear();
        for (const Member& m : members_) keys_.emplace_back(keyText(m.key, buffer_));
        std::vector<std::size_t> order(members_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
        sources_.clear();
        row_ = BundleRow::object();
        auto& out = static_cast<BundleRow::object_t::Container&>(row_.get_ref<BundleRow::object_t&>());
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && keys_[order[i + 1]] == keys_[order[i]]) continue;
            sources_.push_back(order[i]);
            out.emplace_back(keys_[order[i]], nullptr);
        }
    }

    void put(BundleRow& value, const Member& m) {
        using Kind = QuickJson::Kind;
        switch (m.kind) {
            case Kind::string: {
                if (!value.is_string()) value = std::string();
                auto& text = value.get_ref<std::string&>();
                if (m.text.escaped)
                    decodeEscaped(m.text.raw, text);
                else
                    text.assign(m.text.raw);
                return;
            }
            case Kind::yes: value = true; return;
            case Kind::no: value = false; return;
            case Kind::null: value = nullptr; return;
            case Kind::number: break;
            case Kind::container: return;  // not reached: such rows take the full reader
        }
        // As the library's reader: a whole number that fits is a number, anything else its token's text.
        const char* first = m.token.data();
        const char* last = first + m.token.size();
        if (m.whole) {
            if (*first == '-') {
                std::int64_t v = 0;
                const auto [p, ec] = std::from_chars(first, last, v);
                if (ec == std::errc() && p == last) {
                    value = BundleRow::number_integer_t(v);
                    return;
                }
            } else {
                std::uint64_t v = 0;
                const auto [p, ec] = std::from_chars(first, last, v);
                if (ec == std::errc() && p == last) {
                    value = BundleRow::number_unsigned_t(v);
                    return;
                }
            }
        }
        value = jsonNumberTokenText(m.token);
    }

    const std::function<void(std::size_t, const BundleRow&)>& visit_;
    std::vector<Member> members_;
    std::vector<std::string> keys_;    // of the last row laid out, as read
    std::vector<std::size_t> sources_;  // for each member of row_, the member read that fills it
    BundleRow row_ = BundleRow::object();
    std::string buffer_;
};

}  // namespace bundle_document_impl
using bundle_document_impl::BundleScanner;
using bundle_document_impl::DocJson;
using bundle_document_impl::kListKeys;
using bundle_document_impl::ListScan;
using bundle_document_impl::RowReader;
using bundle_document_impl::TrackedChars;
using bundle_document_impl::listIndexOf;
using bundle_document_impl::NeedsFullReader;
using bundle_document_impl::QuickRows;
using bundle_document_impl::QuickScan;
using bundle_document_impl::quickScan;

namespace bundle_document_impl {

struct ScannedText {
    DocJson header;
    std::array<ListScan, 14> lists_{};
};

// The full reader's pass over a text: its values and lists, or what it refused.
std::optional<ScannedText> scanText(std::string_view text, ExactJsonFailure* failure = nullptr) {
    const char* readTo = text.data();
    BundleScanner scanner(text.data(), &readTo, kMaxBundleTextBytes);
    const TrackedChars begin{text.data(), &readTo}, end{text.data() + text.size(), &readTo};
    if (!DocJson::sax_parse(begin, end, &scanner, DocJson::input_format_t::json, true)) {
        if (failure) *failure = scanner.failure();
        return std::nullopt;
    }
    return ScannedText{std::move(scanner.header), std::move(scanner.lists_)};
}

[[noreturn]] void throwScanFailure(const ExactJsonFailure& failure) {
    if (failure.textTooLong)
        throw BundleValidationException((failure.path.empty() ? std::string("JSON") : failure.path) +
                                        " 的文本过长（超过 " + intText(kMaxBundleTextBytes) + " 字节）。");
    throw BundleValidationException("JSON 无法解析：" +
                                    (failure.tooDeep ? std::string("nesting too deep") : failure.reason));
}

}  // namespace bundle_document_impl
using bundle_document_impl::scanText;
using bundle_document_impl::throwScanFailure;

std::shared_ptr<const BundleDocument> BundleDocument::read(std::string text, const DateTime& now) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    const std::string_view view(*owned);
    return read(view, std::move(owned), now);
}

std::shared_ptr<const BundleDocument> BundleDocument::of(const ExportBundle& bundle, const DateTime& now) {
    return read(bundle.toJsonText(), now);
}

std::shared_ptr<const BundleDocument> BundleDocument::read(std::string_view text, std::shared_ptr<const void> owner,
                                                           const DateTime& now) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') {
        // Not an object (or not JSON): the whole-document reader gives its message.
        ExportBundle::fromJsonString(text, now);
        throw BundleValidationException("JSON 根节点必须是对象。");
    }
    // The quick pass first; the full reader for anything it leaves (and for the message of a fault).
    DocJson header;
    std::array<ListScan, 14> lists{};
    bool quick = false;
    try {
        QuickScan scan = quickScan(text, first, kMaxBundleTextBytes);
        if (auto values = scanText(scan.header)) {
            header = std::move(values->header);
            lists = std::move(scan.lists);
            quick = true;
        }
    } catch (const NeedsFullReader&) {
    }
    if (!quick) {
        ExactJsonFailure failure;
        auto full = scanText(text, &failure);
        if (!full) throwScanFailure(failure);
        header = std::move(full->header);
        lists = std::move(full->lists_);
    }
    auto doc = std::make_shared<BundleDocument>();
    doc->owner_ = std::move(owner);
    doc->text_ = text;
    // The document's own values (and its errors) as the whole-document reader gives them, then the lists'.
    doc->header_ = ExportBundle::fromJson(export_models_impl::bundleOrderedCopy(header), now);
    for (std::size_t i = 0; i < kListKeys.size(); ++i) {
        const ListScan& list = lists[i];
        if (list.notArray) throw BundleValidationException(std::string(kListKeys[i]) + " 必须是数组。");
        if (list.nonObjectRow) throw BundleValidationException(std::string(kListKeys[i]) + " 中包含非对象行。");
        if (list.present) doc->spans_[i] = list.span;
    }
    const auto n = [&](int i) { return int(doc->spans_[std::size_t(i)].rows); };
    doc->counts_ = {n(0), n(1), n(2), n(3), n(4), n(5), n(7), n(8), n(9), n(10), n(11), n(12), n(13)};
    doc->ignoredNames_ = doc->header_.ignoredKeys;
    for (const auto& list : lists)
        doc->ignoredNames_.insert(doc->ignoredNames_.end(), list.ignored.begin(), list.ignored.end());
    return doc;
}

void BundleDocument::forEachRow(std::string_view list,
                                const std::function<void(std::size_t, const BundleRow&)>& visit) const {
    const int index = listIndexOf(list);
    if (index < 0) return;
    const Span& span = spans_[std::size_t(index)];
    if (span.rows == 0) return;
    try {
        QuickRows(visit).read(text_.substr(span.begin, span.end - span.begin));
    } catch (const NeedsFullReader&) {
        throw BundleValidationException(std::string(list) + " 无法再次读取。");
    }
}

}  // namespace qv
