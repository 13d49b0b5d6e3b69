#include "core/database/quote_rows.h"

#include "core/async/side_by_side.h"
#include "core/database/quote_columns.h"
#include "core/database/shared_rows.h"
#include "core/database/statement_row.h"
#include "core/database/value_codec.h"
#include "core/memory/bulk_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

using namespace quote_columns;

namespace {

// From this many rows on, a list's columns are moved each on a thread of their own: they share nothing.
constexpr std::size_t kColumnsSideBySideRows = 100'000;

// Runs every task, side by side when asked; the first failure goes on once all have ended.
void runColumnTasks(const std::vector<std::function<void()>>& tasks, bool sideBySide) {
    if (!sideBySide || tasks.size() < 2) {
        for (const auto& task : tasks) task();
        return;
    }
    std::vector<std::future<void>> running;
    running.reserve(tasks.size());
    std::vector<const std::function<void()>*> here;
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        try {
            running.push_back(std::async(std::launch::async, tasks[i]));
        } catch (const std::system_error&) {
            here.push_back(&tasks[i]);  // no thread to be had: run on this one
        }
    }
    std::exception_ptr failure;
    auto run = [&](const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    run(tasks[0]);
    for (const auto* task : here) run(*task);
    for (auto& f : running) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// ---- the builder ----

// Texts to their index in `texts`, looked up by view; the last text of each column is tried first, since
// neighbouring rows mostly repeat it.
struct QuoteRows::Builder::Interner {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index;
    // The texts of the list rows are copied from (addRowOf), by their key there: their key here once known.
    const QuoteColumns* copiedFrom = nullptr;
    std::vector<std::uint32_t> copiedKeys;

    std::uint32_t of(std::vector<std::string>& texts, std::string_view text, std::uint32_t& last) {
        if (last != QuoteColumns::kNoText && texts[last] == text) return last;
        auto it = index.find(text);
        if (it == index.end()) {
            if (texts.size() >= QuoteColumns::kNoText) throw std::length_error("too many distinct quote texts");
            it = index.emplace(std::string(text), static_cast<std::uint32_t>(texts.size())).first;
            texts.emplace_back(text);
        }
        last = it->second;
        return last;
    }
    // Takes the texts of `from` over whole, keys and all, in a builder that has no rows or texts yet:
    // its rows can then be copied as they are. False when the builder has some already.
    bool adopt(QuoteColumns& c, const QuoteColumns& from) {
        if (copiedFrom == &from && adopted) return true;
        if (!c.texts.empty() || !c.idText.empty() || c.size() != 0) return false;
        c.texts = from.texts;
        c.idText = from.idText;
        index.clear();
        index.reserve(c.texts.size());
        for (std::uint32_t k = 0; k < c.texts.size(); ++k) index.emplace(c.texts[k], k);
        copiedFrom = &from;
        copiedKeys.resize(from.texts.size());
        for (std::uint32_t k = 0; k < copiedKeys.size(); ++k) copiedKeys[k] = k;
        adopted = true;
        return true;
    }
    bool adopted = false;  // the texts of `copiedFrom` were taken over whole
    // The list whose rows the list made follows (putInFrontOf), if any.
    std::optional<QuoteRows> inFrontOf;

    // The key here of text `key` of the list rows are copied from.
    std::uint32_t copied(QuoteColumns& c, const QuoteColumns& from, std::uint32_t key) {
        if (copiedFrom != &from) {
            copiedFrom = &from;
            adopted = false;
            copiedKeys.assign(from.texts.size(), QuoteColumns::kNoText);
        }
        std::uint32_t& here = copiedKeys[key];
        if (here == QuoteColumns::kNoText) {
            std::uint32_t none = QuoteColumns::kNoText;
            here = of(c.texts, from.texts[key], none);
        }
        return here;
    }
    std::uint32_t lastAsset = QuoteColumns::kNoText, lastCurrency = QuoteColumns::kNoText,
                  lastSource = QuoteColumns::kNoText, lastNote = QuoteColumns::kNoText,
                  lastSuffix = QuoteColumns::kNoText;

    // The row's id as its column keeps it; the flags that tell its form.
    std::uint8_t idSlot(QuoteColumns& c, std::string_view id, std::uint32_t assetKey, QuoteIdSlot& slot) {
        if (auto packed = packedUuid(id)) {
            slot = *packed;
            return 0;
        }
        // Short texts after the asset id repeat across assets (a day, a source): kept once each.
        const std::string& asset = c.texts[assetKey];
        constexpr std::size_t kSharedSuffix = 15;
        if (id.size() > asset.size() && id.size() - asset.size() <= kSharedSuffix && id.starts_with(asset)) {
            slot = QuoteIdSlot{of(c.texts, id.substr(asset.size()), lastSuffix), 0};
            return QuoteColumns::kIdAfterAsset;
        }
        slot = QuoteIdSlot{c.idText.size(), id.size()};
        c.idText += id;
        return QuoteColumns::kIdIsText;
    }

    // A builder of one stretch (see Stretches) keeps its texts and the columns most rows leave empty,
    // and writes the other columns of its rows into the stretch's room in `placedInto`.
    QuoteColumns* placedInto = nullptr;
    std::size_t placedAt = 0, placedRoom = 0, placed = 0;

    std::size_t rows(const QuoteColumns& c) const { return placedInto ? placed : c.size(); }

    // The columns every row has, but its day: the row counts once its day is put (putDay).
    void putFixed(QuoteColumns& c, const QuoteIdSlot& id, std::uint32_t asset, Decimal&& close, std::uint32_t currency,
                  std::uint32_t source, std::int64_t createdAt, std::uint8_t flags) {
        if (placedInto) {
            if (placed == placedRoom) throw std::length_error("more quote rows than their stretch had room for");
            QuoteColumns& t = *placedInto;
            const std::size_t at = placedAt + placed;
            t.id[at] = id;
            t.assetId[at] = asset;
            t.close[at] = std::move(close);
            t.currency[at] = currency;
            t.source[at] = source;
            t.createdAt[at] = createdAt;
            t.flags[at] = flags;
            return;
        }
        c.id.push_back(id);
        c.assetId.push_back(asset);
        c.close.push_back(std::move(close));
        c.currency.push_back(currency);
        c.source.push_back(source);
        c.createdAt.push_back(createdAt);
        c.flags.push_back(flags);
    }
    void putDay(QuoteColumns& c, std::int64_t day) {
        if (placedInto) {
            placedInto->day[placedAt + placed++] = day;
            return;
        }
        c.day.push_back(day);
    }
};

QuoteRows::Builder::Builder(std::size_t expectedRows)
    : columns_(std::make_unique<detail::QuoteColumns>()), interner_(std::make_unique<Interner>()) {
    if (expectedRows == 0) return;
    QuoteColumns& c = *columns_;
    c.id.reserve(expectedRows);
    c.assetId.reserve(expectedRows);
    c.day.reserve(expectedRows);
    c.close.reserve(expectedRows);
    c.currency.reserve(expectedRows);
    c.source.reserve(expectedRows);
    c.createdAt.reserve(expectedRows);
    c.flags.reserve(expectedRows);
    // Tens of megabytes filled end to end: their pages brought in at once.
    QuoteColumns::forEachRowColumn(c, [](const auto& column) { prepareBulkCapacity(column); });
}

QuoteRows::Builder::~Builder() = default;

std::size_t QuoteRows::Builder::size() const {
    return interner_->rows(*columns_);
}

namespace {

// The value of a column that most rows leave empty: the column is made at the first value.
template <class T>
void putOptional(std::vector<std::optional<T>>& column, std::size_t row, std::optional<T> value) {
    if (!value) {
        if (!column.empty()) column.push_back(std::nullopt);
        return;
    }
    fillTo(column, row, std::optional<T>());
    column.push_back(std::move(value));
}

// Tasks that join the columns most rows leave empty of `parts` (each with its columns `o`, its text keys
// `key` as the list has them and the list's row `row` where its rows begin) into `c`, of `total` rows: a
// column is made once any part has it, then kept one entry a row, and each part's is freed once moved.
template <class Part>
void joinLateColumns(QuoteColumns& c, std::vector<Part>& parts, std::size_t total,
                     std::vector<std::function<void()>>& tasks) {
    auto late = [&](auto columnOf, auto none, auto put) {
        bool any = !columnOf(c).empty();
        for (const Part& p : parts) any = any || !columnOf(*p.o).empty();
        if (!any) return;
        tasks.push_back([&c, &parts, total, columnOf, none, put] {
            auto& column = columnOf(c);
            column.reserve(total);
            for (const Part& p : parts) {
                auto& source = columnOf(*p.o);
                fillTo(column, p.row, none);
                put(column, source, p);
                std::remove_reference_t<decltype(source)>().swap(source);
            }
            fillTo(column, total, none);
        });
    };
    auto moved = [](auto& column, auto& source, const Part&) {
        column.insert(column.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
    };
    auto remapped = [](auto& column, auto& source, const Part& p) {
        for (const std::uint32_t k : source) column.push_back(k == QuoteColumns::kNoText ? k : p.key[k]);
    };
    late([](QuoteColumns& q) -> auto& { return q.open; }, std::optional<Decimal>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.high; }, std::optional<Decimal>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.low; }, std::optional<Decimal>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.volume; }, std::optional<Decimal>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.adjClose; }, std::optional<Decimal>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.updatedAt; }, std::optional<DateTime>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.deletedAt; }, std::optional<DateTime>(), moved);
    late([](QuoteColumns& q) -> auto& { return q.adjustmentNote; }, QuoteColumns::kNoText, remapped);
}

}  // namespace

void QuoteRows::Builder::add(const QuoteRecord& r) {
    QuoteColumns& c = *columns_;
    Interner& in = *interner_;
    const std::size_t row = in.rows(c);
    const std::uint32_t asset = in.of(c.texts, r.assetId, in.lastAsset);
    QuoteIdSlot id;
    std::uint8_t flags = in.idSlot(c, r.id, asset, id);
    const std::uint32_t currency = in.of(c.texts, r.currency, in.lastCurrency);
    const std::uint32_t source = in.of(c.texts, r.source, in.lastSource);
    if (r.isAdjusted) flags |= QuoteColumns::kAdjusted;
    if (r.createdAt.isUtc()) flags |= QuoteColumns::kCreatedUtc;
    if (r.day.isUtc()) flags |= QuoteColumns::kDayUtc;
    in.putFixed(c, id, asset, Decimal(r.close), currency, source, r.createdAt.microsecondsSinceEpoch(), flags);
    putOptional(c.open, row, r.open);
    putOptional(c.high, row, r.high);
    putOptional(c.low, row, r.low);
    putOptional(c.volume, row, r.volume);
    putOptional(c.adjClose, row, r.adjClose);
    putOptional(c.updatedAt, row, r.updatedAt);
    putOptional(c.deletedAt, row, r.deletedAt);
    if (r.adjustmentNote) {
        fillTo(c.adjustmentNote, row, QuoteColumns::kNoText);
        c.adjustmentNote.push_back(in.of(c.texts, *r.adjustmentNote, in.lastNote));
    } else if (!c.adjustmentNote.empty()) {
        c.adjustmentNote.push_back(QuoteColumns::kNoText);
    }
    in.putDay(c, r.day.microsecondsSinceEpoch());  // last: the row count
}

void QuoteRows::Builder::addFromStatement(const db::StatementRow& s) {
    using db::codec::fromColumn;
    using db::codec::Tag;
    QuoteColumns& c = *columns_;
    Interner& in = *interner_;
    const std::size_t row = in.rows(c);
    // The table's select list, in the order of its columns.
    enum : int {
        kId,
        kAssetId,
        kDay,
        kClose,
        kOpen,
        kHigh,
        kLow,
        kVolume,
        kAdjClose,
        kCurrency,
        kSource,
        kIsAdjusted,
        kAdjustmentNote,
        kCreatedAt,
        kUpdatedAt,
        kDeletedAt,
        kColumns
    };
    // A row that lacks a required value fails as the table's row type fails on it.
    if (s.size() < kColumns || s.isNull(kId) || s.isNull(kAssetId) || s.isNull(kDay) || s.isNull(kClose) ||
        s.isNull(kCurrency) || s.isNull(kSource) || s.isNull(kIsAdjusted) || s.isNull(kCreatedAt)) {
        add(QuoteRecord::fromStatement(s));
        return;
    }
    // Texts are taken in place; a column of another storage class goes through the usual reader.
    auto text = [&](int i, std::string& spare) -> std::string_view {
        if (s.type(i) == db::StatementRow::Type::Text) return s.text(i);
        spare = fromColumn(Tag<std::string>{}, s, i);
        return spare;
    };
    auto optionalDecimal = [&](int i) -> std::optional<Decimal> {
        if (s.isNull(i)) return std::nullopt;
        return fromColumn(Tag<Decimal>{}, s, i);
    };
    auto optionalTime = [&](int i) -> std::optional<DateTime> {
        if (s.isNull(i)) return std::nullopt;
        return fromColumn(Tag<DateTime>{}, s, i);
    };
    std::string spare, idSpare;
    // Every value is read before any column grows, so a value that fails to read leaves no partial row.
    // A text read in place stays valid until the next step.
    const std::string_view id = text(kId, idSpare);
    const DateTime day = fromColumn(Tag<DateTime>{}, s, kDay);
    Decimal close = fromColumn(Tag<Decimal>{}, s, kClose);
    std::optional<Decimal> open = optionalDecimal(kOpen), high = optionalDecimal(kHigh), low = optionalDecimal(kLow),
                           volume = optionalDecimal(kVolume), adjClose = optionalDecimal(kAdjClose);
    const bool adjusted = fromColumn(Tag<bool>{}, s, kIsAdjusted);
    const DateTime createdAt = fromColumn(Tag<DateTime>{}, s, kCreatedAt);
    std::optional<DateTime> updatedAt = optionalTime(kUpdatedAt), deletedAt = optionalTime(kDeletedAt);
    const std::uint32_t asset = in.of(c.texts, text(kAssetId, spare), in.lastAsset);
    const std::uint32_t currency = in.of(c.texts, text(kCurrency, spare), in.lastCurrency);
    const std::uint32_t source = in.of(c.texts, text(kSource, spare), in.lastSource);
    std::uint32_t note = QuoteColumns::kNoText;
    if (!s.isNull(kAdjustmentNote)) note = in.of(c.texts, text(kAdjustmentNote, spare), in.lastNote);

    QuoteIdSlot idKept;
    std::uint8_t flags = in.idSlot(c, id, asset, idKept);
    if (adjusted) flags |= QuoteColumns::kAdjusted;
    if (createdAt.isUtc()) flags |= QuoteColumns::kCreatedUtc;
    if (day.isUtc()) flags |= QuoteColumns::kDayUtc;
    in.putFixed(c, idKept, asset, std::move(close), currency, source, createdAt.microsecondsSinceEpoch(), flags);
    putOptional(c.open, row, std::move(open));
    putOptional(c.high, row, std::move(high));
    putOptional(c.low, row, std::move(low));
    putOptional(c.volume, row, std::move(volume));
    putOptional(c.adjClose, row, std::move(adjClose));
    putOptional(c.updatedAt, row, updatedAt);
    putOptional(c.deletedAt, row, deletedAt);
    if (note != QuoteColumns::kNoText) {
        fillTo(c.adjustmentNote, row, QuoteColumns::kNoText);
        c.adjustmentNote.push_back(note);
    } else if (!c.adjustmentNote.empty()) {
        c.adjustmentNote.push_back(QuoteColumns::kNoText);
    }
    in.putDay(c, day.microsecondsSinceEpoch());  // last: the row count
}

void QuoteRows::Builder::addRowOf(const QuoteRows& list, std::size_t at) {
    // The texts are the whole list's (the tail's begin them); the columns those of the part holding the row.
    const QuoteColumns& whole = *list.columns_;
    const auto [part, i] = rowAt(&whole, at);
    const QuoteColumns& from = *part;
    QuoteColumns& c = *columns_;
    Interner& in = *interner_;
    const std::size_t row = c.size();
    const std::uint8_t flags = from.flags[i];
    const QuoteIdSlot& id = from.id[i];
    if (flags & QuoteColumns::kIdIsText) {
        c.id.push_back(QuoteIdSlot{c.idText.size(), id.b});
        c.idText.append(from.idText, id.a, id.b);
    } else if (flags & QuoteColumns::kIdAfterAsset) {
        c.id.push_back(QuoteIdSlot{in.copied(c, whole, static_cast<std::uint32_t>(id.a)), 0});
    } else {
        c.id.push_back(id);
    }
    c.assetId.push_back(in.copied(c, whole, from.assetId[i]));
    c.close.push_back(from.close[i]);
    c.currency.push_back(in.copied(c, whole, from.currency[i]));
    c.source.push_back(in.copied(c, whole, from.source[i]));
    c.createdAt.push_back(from.createdAt[i]);
    c.flags.push_back(flags);
    const auto copy = [&](auto& column, const auto& source) {
        if (!source.empty())
            putOptional(column, row, source[i]);
        else if (!column.empty())
            column.emplace_back();
    };
    copy(c.open, from.open);
    copy(c.high, from.high);
    copy(c.low, from.low);
    copy(c.volume, from.volume);
    copy(c.adjClose, from.adjClose);
    copy(c.updatedAt, from.updatedAt);
    copy(c.deletedAt, from.deletedAt);
    if (!from.adjustmentNote.empty() && from.adjustmentNote[i] != QuoteColumns::kNoText) {
        const std::uint32_t note = in.copied(c, whole, from.adjustmentNote[i]);
        fillTo(c.adjustmentNote, row, QuoteColumns::kNoText);
        c.adjustmentNote.push_back(note);
    } else if (!c.adjustmentNote.empty()) {
        c.adjustmentNote.push_back(QuoteColumns::kNoText);
    }
    c.day.push_back(from.day[i]);  // last: the row count
}

void QuoteRows::Builder::addRowsOf(const QuoteRows& list, std::size_t from, std::size_t to) {
    if (!list.columns_) return;
    const QuoteColumns& source = *list.columns_;
    QuoteColumns& c = *columns_;
    Interner& in = *interner_;
    // Taken over even for no rows: rows added after keep the list's keys.
    const bool adopted = in.adopt(c, source);
    if (from >= to) return;
    if (!adopted) {
        for (std::size_t i = from; i < to; ++i) addRowOf(list, i);
        return;
    }
    // Keys and id slots mean here what they mean there: every column is copied as it is, from the part
    // of the list that holds the rows.
    auto copyPart = [&](const QuoteColumns& part, std::size_t begin, std::size_t end) {
        if (begin >= end) return;
        const std::size_t row = c.size();
        const auto first = static_cast<std::ptrdiff_t>(begin), last = static_cast<std::ptrdiff_t>(end);
        auto copy = [&](auto& column, const auto& sourceColumn) {
            column.insert(column.end(), sourceColumn.begin() + first, sourceColumn.begin() + last);
        };
        copy(c.id, part.id);
        copy(c.assetId, part.assetId);
        copy(c.close, part.close);
        copy(c.currency, part.currency);
        copy(c.source, part.source);
        copy(c.createdAt, part.createdAt);
        copy(c.flags, part.flags);
        // A column most rows leave empty: made here once a copied row has a value, then kept one entry a row.
        auto copyLate = [&](auto& column, const auto& sourceColumn, const auto& none) {
            if (sourceColumn.empty()) {
                if (!column.empty()) column.insert(column.end(), end - begin, none);
                return;
            }
            fillTo(column, row, none);
            copy(column, sourceColumn);
        };
        copyLate(c.open, part.open, std::optional<Decimal>());
        copyLate(c.high, part.high, std::optional<Decimal>());
        copyLate(c.low, part.low, std::optional<Decimal>());
        copyLate(c.volume, part.volume, std::optional<Decimal>());
        copyLate(c.adjClose, part.adjClose, std::optional<Decimal>());
        copyLate(c.updatedAt, part.updatedAt, std::optional<DateTime>());
        copyLate(c.deletedAt, part.deletedAt, std::optional<DateTime>());
        copyLate(c.adjustmentNote, part.adjustmentNote, QuoteColumns::kNoText);
        copy(c.day, part.day);  // last: the row count
    };
    const std::size_t own = source.ownRows();
    copyPart(source, from, std::min(to, own));
    if (source.tail && to > own) copyPart(*source.tail, std::max(from, own) - own, to - own);
}

void QuoteRows::Builder::appendAll(std::vector<std::unique_ptr<Builder>>& parts) {
    QuoteColumns& c = *columns_;
    if (interner_->inFrontOf || c.tail) throw std::logic_error("a quote list put in front of another cannot be appended to");
    struct Part {
        QuoteColumns* o;
        std::vector<std::uint32_t> key;  // the part's texts by their key there: their key here
        std::uint64_t idBase = 0;
        std::size_t row = 0;  // where its rows begin here
    };
    std::vector<Part> from;
    std::size_t rows = c.size();
    for (auto& part : parts) {
        if (!part) continue;
        if (part->interner_->inFrontOf || part->columns_->tail)
            throw std::logic_error("a quote list put in front of another cannot be appended");
        part->fillLateColumns();
        Part p{part->columns_.get(), std::vector<std::uint32_t>(part->columns_->texts.size()), c.idText.size(), rows};
        for (std::size_t k = 0; k < p.key.size(); ++k) {
            std::uint32_t none = QuoteColumns::kNoText;
            p.key[k] = interner_->of(c.texts, p.o->texts[k], none);
        }
        c.idText += p.o->idText;
        std::string().swap(p.o->idText);
        rows += p.o->ownRows();
        from.push_back(std::move(p));
    }
    const std::size_t total = rows;
    // Column by column, each part's column freed once moved; the columns side by side for a long list.
    std::vector<std::function<void()>> tasks;
    auto eachNow = [&](auto columnOf, auto&& put) {
        auto& column = columnOf(c);
        column.reserve(total);
        for (Part& p : from) {
            auto& source = columnOf(*p.o);
            put(column, source, p);
            std::remove_reference_t<decltype(source)>().swap(source);
        }
    };
    auto each = [&](auto columnOf, auto put) {
        tasks.push_back([&eachNow, columnOf, put] { eachNow(columnOf, put); });
    };
    auto moved = [](auto& column, auto& source, Part&) {
        column.insert(column.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
    };
    auto remapped = [](auto& column, auto& source, Part& p) {
        for (const std::uint32_t k : source) column.push_back(k == QuoteColumns::kNoText ? k : p.key[k]);
    };
    // The ids need their rows' flags: the flags go after them, in the same task.
    tasks.push_back([&eachNow, moved] {
        eachNow([](QuoteColumns& q) -> auto& { return q.id; },
                [](auto& column, auto& source, Part& p) {
                    for (std::size_t i = 0; i < source.size(); ++i) {
                        QuoteIdSlot slot = source[i];
                        if (p.o->flags[i] & QuoteColumns::kIdIsText)
                            slot.a += p.idBase;
                        else if (p.o->flags[i] & QuoteColumns::kIdAfterAsset)
                            slot.a = p.key[static_cast<std::size_t>(slot.a)];
                        column.push_back(slot);
                    }
                });
        eachNow([](QuoteColumns& q) -> auto& { return q.flags; }, moved);
    });
    each([](QuoteColumns& q) -> auto& { return q.assetId; }, remapped);
    each([](QuoteColumns& q) -> auto& { return q.close; }, moved);
    each([](QuoteColumns& q) -> auto& { return q.currency; }, remapped);
    each([](QuoteColumns& q) -> auto& { return q.source; }, remapped);
    each([](QuoteColumns& q) -> auto& { return q.createdAt; }, moved);
    joinLateColumns(c, from, total, tasks);
    each([](QuoteColumns& q) -> auto& { return q.day; }, moved);  // the row count
    runColumnTasks(tasks, total >= kColumnsSideBySideRows);
    for (auto& part : parts) part.reset();
}

QuoteRows::Builder::Stretches::Stretches(std::size_t rows) : columns_(std::make_unique<detail::QuoteColumns>()) {
    QuoteColumns& c = *columns_;
    // Tens of megabytes a column, each made whole on a thread of its own: its pages come in as it is filled
    // with empty rows, which took less than bringing them in first.
    std::vector<std::function<void()>> tasks;
    auto whole = [&](auto& column) { tasks.push_back([&column, rows] { column.resize(rows); }); };
    whole(c.id), whole(c.assetId), whole(c.day), whole(c.close), whole(c.currency), whole(c.source);
    whole(c.createdAt), whole(c.flags);
    runColumnTasks(tasks, rows >= kColumnsSideBySideRows);
}

bool QuoteRows::Builder::Stretches::place(const std::vector<std::size_t>& room) {
    std::size_t total = 0;
    for (const std::size_t r : room) total += r;
    if (!parts_.empty() || total > columns_->day.size()) return false;
    parts_.reserve(room.size());
    std::size_t at = 0;
    for (const std::size_t r : room) {
        auto part = std::make_unique<Builder>();
        Interner& in = *part->interner_;
        in.placedInto = columns_.get();
        in.placedAt = at;
        in.placedRoom = r;
        at += r;
        parts_.push_back(std::move(part));
    }
    return true;
}

std::size_t QuoteRows::Builder::Stretches::room() const {
    return columns_->day.size();
}

QuoteRows::Builder::Stretches::~Stretches() = default;

void QuoteRows::Builder::Stretches::addFromStatement(std::size_t p, const db::StatementRow& row) {
    parts_.at(p)->addFromStatement(row);
}

std::size_t QuoteRows::Builder::Stretches::size(std::size_t p) const {
    return parts_.at(p)->size();
}

void QuoteRows::Builder::Stretches::moveInto(Builder& out) {
    QuoteColumns& c = *out.columns_;
    if (out.size() != 0 || out.interner_->inFrontOf || out.interner_->placedInto || c.tail)
        throw std::logic_error("stretches are moved into a list of no rows only");
    QuoteColumns& from = *columns_;
    struct Part {
        QuoteColumns* o;  // the texts and the columns most rows leave empty
        std::vector<std::uint32_t> key;  // the part's texts by their key there: their key here
        std::uint64_t idBase = 0;
        std::size_t at = 0, rows = 0;  // where its rows lie in the stretches' columns, and how many
        std::size_t row = 0;  // where they begin here
    };
    std::vector<Part> parts;
    std::size_t total = 0;
    for (const auto& part : parts_) {
        part->fillLateColumns();
        QuoteColumns& o = *part->columns_;
        const Interner& in = *part->interner_;
        Part p{&o, std::vector<std::uint32_t>(o.texts.size()), c.idText.size(), in.placedAt, in.placed, total};
        for (std::size_t k = 0; k < p.key.size(); ++k) {
            std::uint32_t none = QuoteColumns::kNoText;
            p.key[k] = out.interner_->of(c.texts, o.texts[k], none);
        }
        c.idText += o.idText;
        std::string().swap(o.idText);
        total += p.rows;
        parts.push_back(std::move(p));
    }
    // Each column's rows moved down over the room the stretches left unused, their keys made the list's
    // as they go; the columns side by side.
    std::vector<std::function<void()>> tasks;
    auto compacted = [&parts, total](auto& column, auto put) {
        for (const Part& p : parts)
            for (std::size_t i = 0; i < p.rows; ++i) put(column, p.row + i, p.at + i, p);
        column.erase(column.begin() + static_cast<std::ptrdiff_t>(total), column.end());
    };
    auto moved = [](auto& column, std::size_t to, std::size_t at, const Part&) {
        if (to != at) column[to] = std::move(column[at]);
    };
    auto remapped = [](auto& column, std::size_t to, std::size_t at, const Part& p) {
        const std::uint32_t k = column[at];
        column[to] = k == QuoteColumns::kNoText ? k : p.key[k];
    };
    // The ids need their rows' flags as the stretches left them: the flags go after them.
    tasks.push_back([&] {
        compacted(from.id, [&from](auto& column, std::size_t to, std::size_t at, const Part& p) {
            QuoteIdSlot slot = column[at];
            if (from.flags[at] & QuoteColumns::kIdIsText)
                slot.a += p.idBase;
            else if (from.flags[at] & QuoteColumns::kIdAfterAsset)
                slot.a = p.key[static_cast<std::size_t>(slot.a)];
            column[to] = slot;
        });
        compacted(from.flags, moved);
    });
    tasks.push_back([&] { compacted(from.assetId, remapped); });
    tasks.push_back([&] { compacted(from.close, moved); });
    tasks.push_back([&] { compacted(from.currency, remapped); });
    tasks.push_back([&] { compacted(from.source, remapped); });
    tasks.push_back([&] { compacted(from.createdAt, moved); });
    tasks.push_back([&] { compacted(from.day, moved); });
    joinLateColumns(c, parts, total, tasks);
    runColumnTasks(tasks, total >= kColumnsSideBySideRows);
    c.id = std::move(from.id);
    c.assetId = std::move(from.assetId);
    c.close = std::move(from.close);
    c.currency = std::move(from.currency);
    c.source = std::move(from.source);
    c.createdAt = std::move(from.createdAt);
    c.flags = std::move(from.flags);
    c.day = std::move(from.day);  // last: the row count
    parts_.clear();
    columns_ = std::make_unique<detail::QuoteColumns>();
}

void QuoteRows::Builder::setPatchOf(const QuoteRows& base, std::vector<std::string> changedAssets) {
    std::sort(changedAssets.begin(), changedAssets.end());
    changedAssets.erase(std::unique(changedAssets.begin(), changedAssets.end()), changedAssets.end());
    columns_->patchedFrom = base.serial();
    columns_->patchedAssets = std::move(changedAssets);
}

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

std::int64_t dayNumber(std::int64_t micros) {
    return micros / kMicrosPerDay - (micros % kMicrosPerDay < 0 ? 1 : 0);
}

// Row indices by newer instant first, the rows of one instant in the order they came. Quote days are few
// next to the rows: the rows are counted into one bucket per calendar day, newest first, and only a
// bucket holding several instants is sorted.
std::vector<std::uint32_t> newestFirstOrder(const std::vector<std::int64_t>& micros) {
    const std::size_t n = micros.size();
    std::vector<std::uint32_t> order(n);
    prepareBulkCapacity(order);
    const auto [lo, hi] = std::minmax_element(micros.begin(), micros.end());
    const std::int64_t newest = dayNumber(*hi);
    const auto span = static_cast<std::uint64_t>(newest - dayNumber(*lo)) + 1;
    if (span > 4 * static_cast<std::uint64_t>(n) + 1024) {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return micros[a] > micros[b]; });
        return order;
    }
    std::vector<std::size_t> end(span + 1, 0);  // end[b + 1] counts, then ends, the rows of bucket b
    for (const std::int64_t m : micros) ++end[static_cast<std::size_t>(newest - dayNumber(m)) + 1];
    for (std::size_t b = 1; b <= span; ++b) end[b] += end[b - 1];
    for (std::size_t i = 0; i < n; ++i)
        order[end[static_cast<std::size_t>(newest - dayNumber(micros[i]))]++] = static_cast<std::uint32_t>(i);
    // end[b] is now where bucket b ends; a bucket of one day at two times of day is put in order.
    for (std::size_t b = 0, from = 0; b < span; from = end[b], ++b) {
        const auto first = order.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = order.begin() + static_cast<std::ptrdiff_t>(end[b]);
        if (std::all_of(first, last, [&](std::uint32_t i) { return micros[i] == micros[*first]; })) continue;
        std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t c) { return micros[a] > micros[c]; });
    }
    return order;
}

}  // namespace

void QuoteRows::Builder::fillLateColumns() {
    QuoteColumns& c = *columns_;
    const std::size_t n = interner_->rows(c);
    // A column made after the first rows is brought to one entry a row.
    fillTo(c.open, c.open.empty() ? 0 : n, std::optional<Decimal>());
    fillTo(c.high, c.high.empty() ? 0 : n, std::optional<Decimal>());
    fillTo(c.low, c.low.empty() ? 0 : n, std::optional<Decimal>());
    fillTo(c.volume, c.volume.empty() ? 0 : n, std::optional<Decimal>());
    fillTo(c.adjClose, c.adjClose.empty() ? 0 : n, std::optional<Decimal>());
    fillTo(c.updatedAt, c.updatedAt.empty() ? 0 : n, std::optional<DateTime>());
    fillTo(c.deletedAt, c.deletedAt.empty() ? 0 : n, std::optional<DateTime>());
    fillTo(c.adjustmentNote, c.adjustmentNote.empty() ? 0 : n, QuoteColumns::kNoText);
}

void QuoteRows::Builder::orderNewestDayFirst(std::vector<std::int64_t>* alongside) {
    QuoteColumns& c = *columns_;
    const std::size_t n = c.size();
    if (n < 2) return;
    bool ordered = true;
    for (std::size_t i = 1; i < n && ordered; ++i) ordered = c.day[i - 1] >= c.day[i];
    if (ordered) return;
    fillLateColumns();
    const std::vector<std::uint32_t> order = newestFirstOrder(c.day);
    // One column at a time, its rows taken in their new order side by side: every column copied at once
    // held a second list of all of them in fresh memory, the highest point of a large read.
    auto reorder = [&order, n](auto& column) {
        std::remove_reference_t<decltype(column)> moved;
        moved.reserve(n);
        prepareBulkCapacity(moved);
        moved.resize(n);
        fillSideBySide(n, kColumnsSideBySideRows / 4, [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) moved[k] = std::move(column[order[k]]);
        });
        column = std::move(moved);
    };
    if (alongside) reorder(*alongside);
    QuoteColumns::forEachRowColumn(c, [&](auto& column) {
        if (!column.empty()) reorder(column);
    });
}

bool QuoteRows::Builder::putInFrontOf(const QuoteRows& base, std::size_t rows) {
    if (!base.columns_ || columns_->size() != 0 || interner_->inFrontOf) return false;
    const QuoteColumns& b = *base.columns_;
    // The rows base puts in front of its own tail are copied again: past a quarter of the list, the
    // whole is copied instead.
    const std::size_t copied = (b.tail ? b.ownRows() : 0) + rows;
    if (copied * 4 > b.size()) return false;
    if (!interner_->adopt(*columns_, b)) return false;
    interner_->inFrontOf = base;
    return true;
}

QuoteRows QuoteRows::Builder::finish() {
    // Rows put in front of a list: that list's own rows follow them, then the rows it shares.
    std::shared_ptr<const detail::QuoteColumns> tail;
    if (interner_->inFrontOf) {
        const QuoteRows base = std::move(*interner_->inFrontOf);
        interner_->inFrontOf.reset();
        if (base.columns_->tail) {
            addRowsOf(base, 0, base.columns_->ownRows());
            tail = base.columns_->tail;
        } else {
            tail = base.columns_;
        }
    }
    fillLateColumns();
    columns_->tail = std::move(tail);
    const std::size_t n = columns_->size();
    interner_ = std::make_unique<Interner>();
    if (n == 0) {
        columns_ = std::make_unique<detail::QuoteColumns>();
        return QuoteRows();
    }
    static std::atomic<std::uint64_t> serials{0};
    columns_->serial = ++serials;
    QuoteRows rows(std::move(columns_));
    columns_ = std::make_unique<detail::QuoteColumns>();
    return rows;
}

}  // namespace qv
