#pragma once

// Included only by the codecs that read large stored lists.

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "portfolio/data/projection_json.h"

namespace qv {

namespace record_slices {

struct NoSliceState {};
// A FromFields naming a SliceState gets one of its own per slice, made before the slice's first record.
template <class F, class = void>
struct SliceStateOf {
    using type = NoSliceState;
};
template <class F>
struct SliceStateOf<F, std::void_t<typename F::SliceState>> {
    using type = typename F::SliceState;
};
template <class F, class Field, class State>
decltype(auto) fromFieldsWith(F& fromFields, Field&& field, State& state) {
    if constexpr (std::is_same_v<State, NoSliceState>) {
        return fromFields(std::forward<Field>(field));
    } else {
        return fromFields(std::forward<Field>(field), state);
    }
}

}  // namespace record_slices

// The records of a stored array text, decoded in slices on threads of their own straight from the
// text (FlatRecordReader); a slice whose records hold nested values is read as a tree instead.
// `fromFields(field)` and `fromTree(element)` make one record, raising to make the whole unusable.
// Nothing when an element is unusable; `malformed` when the text is not one well-formed array.
template <class T, class Fields, class FromFields, class FromTree>
std::optional<std::vector<T>> decodeRecordSlices(std::string_view text, const std::vector<std::string_view>& names,
                                                 FromFields fromFields, FromTree fromTree, bool& malformed) {
    auto elements = splitJsonArray(text);
    if (!elements) {
        malformed = true;
        return std::nullopt;
    }
    constexpr std::size_t kMinSlice = 2000;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t slices = std::clamp<std::size_t>(elements->size() / kMinSlice, 1, threads);
    enum class Outcome { read, unusable, malformed };
    struct Slice {
        std::vector<T> records;
        Outcome outcome = Outcome::read;
    };
    const FlatRecordReader reader(names);
    auto decodeSlice = [&](std::size_t from, std::size_t to) {
        Slice slice;
        if (from == to) return slice;
        const char* begin = (*elements)[from].data();
        const char* end = (*elements)[to - 1].data() + (*elements)[to - 1].size();
        std::string array;
        array.reserve(static_cast<std::size_t>(end - begin) + 2);
        array += '[';
        array.append(begin, end);
        array += ']';
        slice.records.reserve(to - from);
        typename record_slices::SliceStateOf<FromFields>::type state;
        const auto read = reader.read(array, [&](const std::vector<OrderedJson>& values) {
            try {
                slice.records.push_back(record_slices::fromFieldsWith(
                    fromFields, [&values](Fields f) -> const OrderedJson& { return values[f]; }, state));
            } catch (const std::exception&) {
                return false;
            }
            return true;
        });
        switch (read) {
        case FlatRecordReader::Outcome::read:
            return slice;
        case FlatRecordReader::Outcome::notObject:
        case FlatRecordReader::Outcome::stopped:
            slice.outcome = Outcome::unusable;
            return slice;
        case FlatRecordReader::Outcome::malformed:
            slice.outcome = Outcome::malformed;
            return slice;
        case FlatRecordReader::Outcome::nested:
            break;
        }
        slice.records.clear();
        const OrderedJson tree = decodeJson(array);
        if (!tree.is_array() || tree.size() != to - from) {
            slice.outcome = Outcome::malformed;
            return slice;
        }
        try {
            for (const OrderedJson& raw : tree) slice.records.push_back(fromTree(raw));
        } catch (const std::exception&) {
            slice.outcome = Outcome::unusable;
        }
        return slice;
    };
    std::vector<std::future<Slice>> pending;
    const std::size_t step = (elements->size() + slices - 1) / slices;
    for (std::size_t from = step; from < elements->size(); from += step) {
        pending.push_back(std::async(std::launch::async, decodeSlice, from, std::min(elements->size(), from + step)));
    }
    std::vector<Slice> done;
    done.push_back(decodeSlice(0, std::min(elements->size(), step)));
    for (auto& f : pending) done.push_back(f.get());
    std::vector<T> out;
    out.reserve(elements->size());
    bool unusable = false;
    for (Slice& slice : done) {
        if (slice.outcome == Outcome::malformed) malformed = true;
        if (slice.outcome == Outcome::unusable) unusable = true;
        std::move(slice.records.begin(), slice.records.end(), std::back_inserter(out));
    }
    if (malformed || unusable) return std::nullopt;
    return out;
}

}  // namespace qv
