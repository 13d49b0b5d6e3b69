/*
 * Reads single values out of a column-wise quote list and answers questions about the list as a
 * whole. A view is just a columns pointer and a row number; each accessor first resolves that pair
 * through rowAt, so a row of a shared tail is read from the tail's own columns. With 3 own rows,
 * row 5 is the tail's row 2. Text columns hold indexes into the texts, so a read costs two
 * lookups. A list without rows may have no columns at all, which the list's methods check before
 * touching them, except keyText.
 */
#include "core/database/quote_rows.h"

#include "core/database/quote_columns.h"
#include "core/database/shared_rows.h"
#include "core/database/statement_row.h"
#include "core/database/value_codec.h"
#include "core/memory/bulk_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qv {

using namespace quote_columns;

// ---- the row view ----

std::string QuoteView::id() const {
    const auto [c, i] = rowAt(c_, i_);
    const QuoteIdSlot& slot = c->id[i];
    // The flags decide what the slot means, so they must be tested before it is used. With
    // kIdIsText, a = 40 and b = 12 give characters 40 to 51 of idText.
    if (c->flags[i] & QuoteColumns::kIdIsText) return c->idText.substr(slot.a, slot.b);
    // Here a is an index into the texts: asset id "X" and a text "-7" at that index read back as
    // "X-7".
    if (c->flags[i] & QuoteColumns::kIdAfterAsset) return assetId() + c->texts[slot.a];
    return unpackedUuid(slot);
}
const std::string& QuoteView::assetId() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->texts[c->assetId[i]];
}
std::uint32_t QuoteView::assetKey() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->assetId[i];
}
DateTime QuoteView::day() const {
    const auto [c, i] = rowAt(c_, i_);
    return DateTime::fromMicrosecondsSinceEpoch(c->day[i], (c->flags[i] & QuoteColumns::kDayUtc) != 0);
}
const Decimal& QuoteView::close() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->close[i];
}
std::optional<Decimal> QuoteView::open() const {
    const auto [c, i] = rowAt(c_, i_);
    // An empty column means that no row of these columns has a value, so it must not be indexed.
    // The test is on the resolved columns, since a list and its tail can differ in which columns
    // they have.
    return c->open.empty() ? std::nullopt : c->open[i];
}
std::optional<Decimal> QuoteView::high() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->high.empty() ? std::nullopt : c->high[i];
}
std::optional<Decimal> QuoteView::low() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->low.empty() ? std::nullopt : c->low[i];
}
std::optional<Decimal> QuoteView::volume() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->volume.empty() ? std::nullopt : c->volume[i];
}
std::optional<Decimal> QuoteView::adjClose() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->adjClose.empty() ? std::nullopt : c->adjClose[i];
}
const std::string& QuoteView::currency() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->texts[c->currency[i]];
}
const std::string& QuoteView::source() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->texts[c->source[i]];
}
bool QuoteView::isAdjusted() const {
    const auto [c, i] = rowAt(c_, i_);
    return (c->flags[i] & QuoteColumns::kAdjusted) != 0;
}
std::optional<std::string> QuoteView::adjustmentNote() const {
    const auto [c, i] = rowAt(c_, i_);
    // Absence has two forms here: no column at all, or kNoText in this row, which is no valid
    // index into the texts.
    if (c->adjustmentNote.empty() || c->adjustmentNote[i] == QuoteColumns::kNoText) return std::nullopt;
    return c->texts[c->adjustmentNote[i]];
}
DateTime QuoteView::createdAt() const {
    const auto [c, i] = rowAt(c_, i_);
    return DateTime::fromMicrosecondsSinceEpoch(c->createdAt[i], (c->flags[i] & QuoteColumns::kCreatedUtc) != 0);
}
std::optional<DateTime> QuoteView::updatedAt() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->updatedAt.empty() ? std::nullopt : c->updatedAt[i];
}
std::optional<DateTime> QuoteView::deletedAt() const {
    const auto [c, i] = rowAt(c_, i_);
    return c->deletedAt.empty() ? std::nullopt : c->deletedAt[i];
}

QuoteRecord QuoteView::record() const {
    QuoteRecord r;
    r.id = id();
    r.assetId = assetId();
    r.day = day();
    r.close = close();
    r.open = open();
    r.high = high();
    r.low = low();
    r.volume = volume();
    r.adjClose = adjClose();
    r.currency = currency();
    r.source = source();
    r.isAdjusted = isAdjusted();
    r.adjustmentNote = adjustmentNote();
    r.createdAt = createdAt();
    r.updatedAt = updatedAt();
    r.deletedAt = deletedAt();
    return r;
}

// ---- the list ----

QuoteRows::QuoteRows(std::unique_ptr<detail::QuoteColumns> columns)
    : columns_(columns.release(), [](const detail::QuoteColumns* c) {
          // The count includes the tail's rows. Deleting the columns only drops their hold on the
          // tail, which lives on while another list shares it.
          detail::releaseRowsAside(c->size(), c,
                                   [](const void* p) { delete static_cast<const detail::QuoteColumns*>(p); });
      }) {}

// No rows leave columns_ null, so the list has serial 0 and equals any other empty list.
QuoteRows::QuoteRows(std::vector<QuoteRecord> rows) {
    if (rows.empty()) return;
    Builder b(rows.size());
    for (const QuoteRecord& r : rows) b.add(r);
    *this = b.finish();
}

QuoteRows::size_type QuoteRows::size() const {
    return columns_ ? columns_->size() : 0;
}

std::uint64_t QuoteRows::serial() const {
    return columns_ ? columns_->serial : 0;
}

const std::vector<std::string>* QuoteRows::changedAssetsSince(std::uint64_t earlier) const {
    // Zero must be refused first: it is also patchedFrom of a list that was never patched, and a
    // match would report an empty set of changes.
    if (!columns_ || earlier == 0 || columns_->patchedFrom != earlier) return nullptr;
    return &columns_->patchedAssets;
}

std::size_t QuoteRows::textKeys() const {
    return columns_ ? columns_->texts.size() : 0;
}

const std::string& QuoteRows::keyText(std::uint32_t key) const {
    // The key must be below textKeys(), which also rules out an empty list. Keys from tail rows
    // work too, because the texts here begin with the tail's.
    return columns_->texts[key];
}

std::vector<QuoteRecord> QuoteRows::records() const {
    std::vector<QuoteRecord> out;
    out.reserve(size());
    for (QuoteView q : *this) out.push_back(q.record());
    return out;
}

std::size_t QuoteRows::bytes() const {
    if (!columns_) return 0;
    std::size_t total = 0;
    // A shared tail is counted in full for each list that uses it, so sums over several lists can
    // exceed the memory really held.
    for (const QuoteColumns* c = columns_.get(); c != nullptr; c = c->tail.get()) {
        total += sizeof(detail::QuoteColumns) + c->idText.capacity();
        for (const std::string& t : c->texts) total += sizeof(std::string) + t.capacity();
        QuoteColumns::forEachRowColumn(*c, [&](const auto& column) { total += column.capacity() * sizeof(column[0]); });
    }
    return total;
}

}  // namespace qv
