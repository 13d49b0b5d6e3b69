#include "features/export/domain/bundle_document.h"

#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "features/export/domain/bundle_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

}  // namespace bundle_document_impl
using bundle_document_impl::BundleScanner;
using bundle_document_impl::DocJson;
using bundle_document_impl::kListKeys;
using bundle_document_impl::ListScan;
using bundle_document_impl::RowReader;
using bundle_document_impl::TrackedChars;
using bundle_document_impl::listIndexOf;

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
    const char* readTo = text.data();
    BundleScanner scanner(text.data(), &readTo, kMaxBundleTextBytes);
    const TrackedChars begin{text.data(), &readTo}, end{text.data() + text.size(), &readTo};
    if (!DocJson::sax_parse(begin, end, &scanner, DocJson::input_format_t::json, true)) {
        const ExactJsonFailure& failure = scanner.failure();
        if (failure.textTooLong)
            throw BundleValidationException((failure.path.empty() ? std::string("JSON") : failure.path) +
                                            " 的文本过长（超过 " + intText(kMaxBundleTextBytes) + " 字节）。");
        throw BundleValidationException("JSON 无法解析：" +
                                        (failure.tooDeep ? std::string("nesting too deep") : failure.reason));
    }
    auto doc = std::make_shared<BundleDocument>();
    doc->owner_ = std::move(owner);
    doc->text_ = text;
    // The document's own values (and its errors) as the whole-document reader gives them, then the lists'.
    doc->header_ = ExportBundle::fromJson(export_models_impl::bundleOrderedCopy(scanner.header), now);
    for (std::size_t i = 0; i < kListKeys.size(); ++i) {
        const ListScan& list = scanner.lists_[i];
        if (list.notArray) throw BundleValidationException(std::string(kListKeys[i]) + " 必须是数组。");
        if (list.nonObjectRow) throw BundleValidationException(std::string(kListKeys[i]) + " 中包含非对象行。");
        if (list.present) doc->spans_[i] = list.span;
    }
    const auto n = [&](int i) { return int(doc->spans_[std::size_t(i)].rows); };
    doc->counts_ = {n(0), n(1), n(2), n(3), n(4), n(5), n(7), n(8), n(9), n(10), n(11), n(12), n(13)};
    doc->ignoredNames_ = doc->header_.ignoredKeys;
    for (const auto& list : scanner.lists_)
        doc->ignoredNames_.insert(doc->ignoredNames_.end(), list.ignored.begin(), list.ignored.end());
    return doc;
}

void BundleDocument::forEachRow(std::string_view list,
                                const std::function<void(std::size_t, const BundleRow&)>& visit) const {
    const int index = listIndexOf(list);
    if (index < 0) return;
    const Span& span = spans_[std::size_t(index)];
    if (span.rows == 0) return;
    RowReader reader(visit);
    const std::string_view rows = text_.substr(span.begin, span.end - span.begin);
    if (!DocJson::sax_parse(rows.begin(), rows.end(), &reader, DocJson::input_format_t::json, true))
        throw BundleValidationException(std::string(list) + " 无法再次读取。");
}

}  // namespace qv
