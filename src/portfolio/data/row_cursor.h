#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/money/decimal.h"
#include "kernel/shared_text.h"
#include "portfolio/data/projection_json.h"

namespace qv {

// Its reads stay inline: a load reads every token of texts of tens of megabytes through them.
// Reads a text our own writer made, token by token straight into its records, without a tree: the
// row forms of the cache text. Every read fails on anything but the token the form has there, so
// that a damaged or cut text is refused, never taken for something else.
class RowCursor {
public:
    explicit RowCursor(std::string_view text) : t_(text) {}

    bool take(char c) {
        blanks();
        if (i_ >= t_.size() || t_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool peek(char c) {
        blanks();
        return i_ < t_.size() && t_[i_] == c;
    }
    bool atEnd() {
        blanks();
        return i_ == t_.size();
    }
    // A string's content. One with escapes or bytes beyond ASCII is read by the JSON reader (which
    // checks them) into `scratch`.
    bool text(std::string_view& out, std::string& scratch) {
        blanks();
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        const std::size_t begin = i_ + 1;
        bool plain = true;
        std::size_t k = begin;
        for (; k < t_.size(); ++k) {
            const auto c = static_cast<unsigned char>(t_[k]);
            if (c == '"') break;
            if (c == '\\') {
                plain = false;
                ++k;
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                plain = false;
            }
        }
        if (k >= t_.size()) return false;
        i_ = k + 1;
        if (plain) {
            out = t_.substr(begin, k - begin);
            return true;
        }
        const OrderedJson decoded = decodeJson(t_.substr(begin - 1, k + 2 - begin));
        if (!decoded.is_string()) return false;
        scratch = decoded.get<std::string>();
        out = scratch;
        return true;
    }
    bool string(std::string& out) {
        std::string_view v;
        if (!text(v, scratch_)) return false;
        out.assign(v.data(), v.size());
        return true;
    }
    bool string(SharedText& out) {
        std::string_view v;
        if (!text(v, scratch_)) return false;
        out = SharedText(v);
        return true;
    }
    bool optString(std::optional<std::string>& out) {
        if (null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return string(*out);
    }
    // A decimal written as its text in a string.
    bool decimal(Decimal& out) {
        std::string_view v;
        if (!text(v, scratch_)) return false;
        auto d = Decimal::parse(v);
        if (!d) return false;
        out = *std::move(d);
        return true;
    }
    bool optDecimal(std::optional<Decimal>& out) {
        if (null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return decimal(*out);
    }
    bool integer(std::int64_t& out) {
        blanks();
        std::size_t k = i_;
        const bool negative = k < t_.size() && t_[k] == '-';
        if (negative) ++k;
        const std::size_t digits = k;
        std::int64_t value = 0;
        while (k < t_.size() && t_[k] >= '0' && t_[k] <= '9' && k - digits < 18) value = value * 10 + (t_[k++] - '0');
        if (k == digits || (k < t_.size() && ((t_[k] >= '0' && t_[k] <= '9') || t_[k] == '.' || t_[k] == 'e' ||
                                              t_[k] == 'E'))) {
            return false;
        }
        i_ = k;
        out = negative ? -value : value;
        return true;
    }
    bool boolean(bool& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }
    bool null() { return word("null"); }
    // `"name":`
    bool key(std::string_view name) {
        std::string_view v;
        return text(v, scratch_) && v == name && take(':');
    }

private:
    void blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
    }
    bool word(std::string_view w) {
        blanks();
        if (t_.substr(i_, w.size()) != w) return false;
        const std::size_t end = i_ + w.size();
        if (end < t_.size() && ((t_[end] >= 'a' && t_[end] <= 'z') || (t_[end] >= '0' && t_[end] <= '9'))) return false;
        i_ = end;
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::string scratch_;
};

}  // namespace qv
