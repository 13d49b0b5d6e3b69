#pragma once

#include "features/export/domain/bundle_lists.h"

// Internal to the bundle's readers: the library reader's rows of one list.
namespace qv {
namespace export_models_impl {
nlohmann::ordered_json bundleOrderedCopy(const nlohmann::json& j);
}
}  // namespace qv

namespace qv::bundle_document_impl {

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

}  // namespace qv::bundle_document_impl
