#pragma once

// The SAX handler behind our tree readers that keep member order and never read a number through
// double: include it only where a tree is built, it brings in the whole JSON library.

#include "core/text/number_text.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

// What a reader does with a name repeated in one object.
enum class JsonRepeatedNames {
    // Each member appended as it comes, without a search (which makes large objects quadratic); a lookup
    // finds the first. Needs an ordered object.
    keepEach,
    // The first place keeps the name, the last value wins.
    lastValueAtFirstPlace,
};

// Builds the document of one parse into `root`. `Policy` gives:
//   static Json sourceNumber(const std::string& text): a number with a fraction or an exponent, or an
//     integer beyond 64 bits, from its source text;
//   static constexpr bool kAcceptsBinary: whether a binary value is taken (else the parse fails);
//   static constexpr JsonRepeatedNames kRepeatedNames.
template <class Json, class Policy>
class JsonTreeBuilder : public nlohmann::json_sax<Json> {
    using Sax = nlohmann::json_sax<Json>;

public:
    explicit JsonTreeBuilder(Json& root) : root_(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(typename Sax::number_integer_t value) override { return put(value); }
    bool number_unsigned(typename Sax::number_unsigned_t value) override { return put(value); }
    bool number_float(typename Sax::number_float_t, const typename Sax::string_t& text) override {
        return put(Policy::sourceNumber(jsonNumberTokenText(text)));
    }
    bool string(typename Sax::string_t& value) override { return put(std::move(value)); }
    bool binary(typename Sax::binary_t& value) override {
        if constexpr (Policy::kAcceptsBinary)
            return put(Json::binary(std::move(value)));
        else
            return false;
    }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(typename Sax::string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = parent.template get_ref<typename Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        if constexpr (Policy::kRepeatedNames == JsonRepeatedNames::keepEach) {
            using Object = typename Json::object_t;
            static_assert(std::is_base_of_v<typename Object::Container, Object>,
                          "appending members needs an ordered object");
            auto& members = static_cast<typename Object::Container&>(parent.template get_ref<Object&>());
            members.emplace_back(std::move(key_), std::move(value));
            return &members.back().second;
        } else {
            Json& slot = parent[key_];
            slot = std::move(value);
            return &slot;
        }
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace qv
