#pragma once

#include "features/export/domain/bundle_quick_json.h"
#include "features/export/domain/bundle_row_reader.h"

// Internal to the bundle's readers: rows of one list read by the hand-written scanner.
namespace qv::bundle_document_impl {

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
            readOne(in, index++);
        } while (in.next(']'));
    }
    // `rows` rows from the start of `text`, which begins with a row, the first of them at `first`.
    void readRun(std::string_view text, std::size_t first, std::size_t rows) {
        QuickJson in(text, 0, 0);
        for (std::size_t n = 0; n < rows; ++n) {
            if (n > 0 && !in.next(']')) QuickJson::fail();
            readOne(in, first + n);
        }
    }

private:
    void readOne(QuickJson& in, std::size_t index) {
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
    }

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

}  // namespace qv::bundle_document_impl
