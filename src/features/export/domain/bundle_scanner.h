#pragma once

#include "features/export/domain/bundle_lists.h"

// Internal to the bundle's readers: the library reader's checking pass over the whole text.
namespace qv::bundle_document_impl {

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

}  // namespace qv::bundle_document_impl
