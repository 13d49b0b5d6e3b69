/*
 * Turns account states, lot disposals, activity issues and daily account snapshots into JSON text
 * and back. Two forms exist side by side: objects with named members, read leniently with
 * fallbacks, and compact rows without names, read strictly by a cursor that gives nothing on the
 * first deviation. Stored snapshot lists hold positions as changes from the snapshot before, so
 * they are written and read in list order with the positions carried along. The cache text is
 * built from three parts encoded in parallel and then joined. Writers and readers share member
 * names and row positions, so a change to one side needs the same change on the other.
 */
#include "portfolio/data/projection_codec.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/raw_members.h"
#include "portfolio/data/record_slices.h"
#include "portfolio/data/row_cursor.h"

namespace qv {

namespace {

// Writes into an object the caller has open. Account states and both snapshot forms end with these
// members, and readAccountStateRows expects them in exactly this order, as kStateTotals lists
// them, so a reordering here makes that reader refuse the text.
void writeTotals(JsonWriter& w, const Decimal& netContribution, const Decimal& netContributionBase,
                 const Decimal& realized, const Decimal& realizedBase, const Decimal& income, const Decimal& incomeBase,
                 const Decimal& fees, const Decimal& taxes) {
    w.key("netContribution").string(projectionDecimalText(netContribution));
    w.key("netContributionBase").string(projectionDecimalText(netContributionBase));
    w.key("realized").string(projectionDecimalText(realized));
    w.key("realizedBase").string(projectionDecimalText(realizedBase));
    w.key("income").string(projectionDecimalText(income));
    w.key("incomeBase").string(projectionDecimalText(incomeBase));
    w.key("fees").string(projectionDecimalText(fees));
    w.key("taxes").string(projectionDecimalText(taxes));
}

// Every lot field, exactly as held: a seed must give back the very lots the run had.
void writeLot(JsonWriter& w, const Lot& lot) {
    // The numbers of a lot go through decimal() and not through projectionDecimalText, so the
    // kernel normalisation that totals get isn't applied to them. Two members differ in name from
    // their fields: remainingQuantity holds quantity, and bookCostBaseOverride holds bookCostBase.
    w.beginObject();
    w.key("id").string(lot.id);
    w.key("originalQuantity").decimal(lot.originalQuantity);
    w.key("splitRatio").decimal(lot.splitRatio);
    w.key("remainingQuantity").decimal(lot.quantity);
    w.key("costBasis").decimal(lot.cost);
    w.key("bookCostAccount").decimal(lot.bookCostAccount);
    w.key("bookCostBaseOverride").decimal(lot.bookCostBase);
    w.key("acquiredAt").date(lot.acquiredAt);
    w.key("currency").string(lot.currency);
    w.key("sequence").integer(lot.sequence);
    w.key("acquisitionFxToAccount").optDecimal(lot.acquisitionFxToAccount);
    w.key("acquisitionFxToBase").optDecimal(lot.acquisitionFxToBase);
    w.key("openActivityId").optString(lot.openActivityId);
    w.key("fee").decimal(lot.fee);
    w.key("tax").decimal(lot.tax);
    w.key("transferred").boolean(lot.transferred);
    w.key("bookCostBaseKnown").boolean(lot.bookCostBaseKnown);
    w.endObject();
}

// Writes sums over the lots next to the lots themselves. When decodePosition finds a lots array it
// rebuilds the position from that and ignores the sums; they matter to it just for a stored
// position without lots.
void writePosition(JsonWriter& w, const PositionState& p) {
    const PositionAggregate a = p.aggregate();
    // One lot with an unknown base book cost makes the whole position unknown. A position without
    // lots stays known, since the loop has nothing to turn the flag.
    bool known = true;
    for (const Lot& lot : p.lots) known = known && lot.bookCostBaseKnown;
    w.beginObject();
    w.key("assetId").string(p.assetId);
    w.key("currency").string(p.currency);
    w.key("quantity").string(projectionDecimalText(a.quantity));
    w.key("costBasis").string(projectionDecimalText(a.costBasis));
    w.key("bookCostAccount").string(projectionDecimalText(a.bookCostAccount));
    w.key("bookCostBase").string(projectionDecimalText(a.bookCostBase));
    w.key("bookCostBaseKnown").boolean(known);
    w.key("realized").string(projectionDecimalText(p.realized));
    w.key("realizedBase").string(projectionDecimalText(p.realizedBase));
    w.key("income").string(projectionDecimalText(p.income));
    w.key("incomeBase").string(projectionDecimalText(p.incomeBase));
    w.key("fees").string(projectionDecimalText(p.fees));
    w.key("taxes").string(projectionDecimalText(p.taxes));
    w.key("lots").beginArray();
    for (const Lot& lot : p.lots) writeLot(w, lot);
    w.endArray();
    w.endObject();
}

// The keyframe form of a lot: its fields in a fixed order, without member names. The id is written
// as its tail after the opening activity id it nearly always begins with ([whole id] when it does
// not); the acquisition day as its day key.
void writeLotRow(JsonWriter& w, const Lot& lot) {
    // Writes 17 elements whose places are the contract with decodeLotRow and readLotRow: a field
    // added or moved here must move in both. With opening activity "act1", the lot id "act1:0" is
    // stored as ":0".
    w.beginArray();
    w.optString(lot.openActivityId);
    const std::string_view id = lot.id;
    if (!lot.openActivityId) {
        w.string(id);
    } else if (id.starts_with(*lot.openActivityId)) {
        // An id equal to the activity id leaves an empty tail, which the readers join back to the
        // same id.
        w.string(id.substr(lot.openActivityId->size()));
    } else {
        // The array around the id is the sign to the readers that it is whole; as a plain string
        // it would get the activity id put in front of it.
        w.beginArray().string(id).endArray();
    }
    w.decimal(lot.originalQuantity);
    w.decimal(lot.splitRatio);
    w.decimal(lot.quantity);
    w.decimal(lot.cost);
    w.decimal(lot.bookCostAccount);
    w.decimal(lot.bookCostBase);
    w.string(lot.acquiredAt.dayKey());
    w.string(lot.currency);
    w.integer(lot.sequence);
    w.optDecimal(lot.acquisitionFxToAccount);
    w.optDecimal(lot.acquisitionFxToBase);
    w.decimal(lot.fee);
    w.decimal(lot.tax);
    w.boolean(lot.transferred);
    w.boolean(lot.bookCostBaseKnown);
    w.endArray();
}

// The keyframe form of a position: an array of its asset id, currency, six totals and, when it holds
// lots, its lot rows. Its quantity and costs are not written: they are the sums over the lots.
void writeKeyframePosition(JsonWriter& w, const PositionState& p) {
    w.beginArray();
    w.string(p.assetId);
    w.string(p.currency);
    // Both row readers take these six totals in the same order, at places 2 to 7 of the row.
    for (const Decimal* d : {&p.realized, &p.realizedBase, &p.income, &p.incomeBase, &p.fees, &p.taxes}) {
        w.string(projectionDecimalText(*d));
    }
    // Without lots the row ends after eight elements. Both readers take the missing ninth as a
    // position that holds no lots, and don't make up a substitute lot as decodePosition does for
    // the object form.
    if (!p.lots.empty()) {
        w.beginArray();
        for (const Lot& lot : p.lots) writeLotRow(w, lot);
        w.endArray();
    }
    w.endArray();
}

// A value that jsonDate can't read gives epoch day 0, which is 1970-01-01, so one bad date doesn't
// stop the rest of a record from being decoded.
LocalDate dateOrEpoch(const OrderedJson& v) {
    auto d = jsonDate(v.is_null() ? OrderedJson("") : v);
    return d ? *d : LocalDate::fromEpochDay(0);
}

// Keeps a null apart from a text, so that a lot without an opening activity doesn't come back with
// an empty one.
std::optional<std::string> optionalJsonText(const OrderedJson& v) {
    if (v.is_null()) return std::nullopt;
    return jsonText(v);
}

// The members of a stored lot, in the order the writer puts them.
enum LotField : std::size_t {
    // Each value is the index of its name in lotNames(), and the flat reader hands over its values
    // by that index too. A new member must go into both lists at the same place, or later fields
    // read their neighbour's value.
    lotId,
    lotOriginalQuantity,
    lotSplitRatio,
    lotRemainingQuantity,
    lotCostBasis,
    lotBookCostAccount,
    lotBookCostBaseOverride,
    lotAcquiredAt,
    lotCurrency,
    lotSequence,
    lotAcquisitionFxToAccount,
    lotAcquisitionFxToBase,
    lotOpenActivityId,
    lotFee,
    lotTax,
    lotTransferred,
    lotBookCostBaseKnown,
};
// Built once on first use and shared afterwards. The views point at string literals, so they stay
// valid for the whole run.
const std::vector<std::string_view>& lotNames() {
    static const std::vector<std::string_view> names = {"id",
                                                        "originalQuantity",
                                                        "splitRatio",
                                                        "remainingQuantity",
                                                        "costBasis",
                                                        "bookCostAccount",
                                                        "bookCostBaseOverride",
                                                        "acquiredAt",
                                                        "currency",
                                                        "sequence",
                                                        "acquisitionFxToAccount",
                                                        "acquisitionFxToBase",
                                                        "openActivityId",
                                                        "fee",
                                                        "tax",
                                                        "transferred",
                                                        "bookCostBaseKnown"};
    return names;
}

// `field(f)` gives the member's value, null when missing.
template <class Field>
Lot decodeLotFrom(Field&& field) {
    // Holds the field rules once for two sources: a tree object through decodeLot, and the flat
    // values that decodePositionText reads without a tree. Both paths therefore give the same lot
    // for the same members.
    Lot lot;
    lot.id = jsonTextOrEmpty(field(lotId));
    lot.originalQuantity = projectionDecimal(field(lotOriginalQuantity));
    const OrderedJson& ratio = field(lotSplitRatio);
    // A missing ratio has to become 1. projectionDecimal would turn it into 0, which as a split
    // factor would mean something quite different.
    lot.splitRatio = ratio.is_null() ? Decimal(1) : projectionDecimal(ratio);
    lot.quantity = projectionDecimal(field(lotRemainingQuantity));
    lot.cost = projectionDecimal(field(lotCostBasis));
    lot.bookCostAccount = projectionDecimal(field(lotBookCostAccount));
    lot.bookCostBase = projectionDecimal(field(lotBookCostBaseOverride));
    lot.acquiredAt = dateOrEpoch(field(lotAcquiredAt));
    lot.currency = jsonTextOrEmpty(field(lotCurrency));
    const OrderedJson& sequence = field(lotSequence);
    // A sequence that isn't a JSON integer, such as 2.5 or the text "3", becomes 0.
    lot.sequence = sequence.is_number_integer() ? static_cast<int>(sequence.get<std::int64_t>()) : 0;
    // The two rates go through jsonDecimal so that a missing one stays absent. projectionDecimal
    // would give a rate of zero, which can't be told from a stored zero.
    lot.acquisitionFxToAccount = jsonDecimal(field(lotAcquisitionFxToAccount));
    lot.acquisitionFxToBase = jsonDecimal(field(lotAcquisitionFxToBase));
    lot.openActivityId = optionalJsonText(field(lotOpenActivityId));
    lot.fee = projectionDecimal(field(lotFee));
    lot.tax = projectionDecimal(field(lotTax));
    lot.transferred = exactlyTrue(field(lotTransferred));
    lot.bookCostBaseKnown = notExactlyFalse(field(lotBookCostBaseKnown));
    return lot;
}

Lot decodeLot(const OrderedJson& o) {
    // The return type is spelled out as a reference because a lambda would otherwise return the
    // member by value and copy it for each field.
    return decodeLotFrom([&o](LotField f) -> const OrderedJson& { return member(o, lotNames()[f]); });
}

// An index past the end gives a shared null instead of failing, so a row that is too short reads
// as one whose last fields are missing and the usual fallbacks apply.
const OrderedJson& element(const OrderedJson& array, std::size_t i) {
    static const OrderedJson none;
    return i < array.size() ? array[i] : none;
}

// The lenient tree counterpart of readLotRow: places 0 to 16 are those of writeLotRow, and a value
// of the wrong kind takes its fallback where readLotRow would refuse the whole row.
Lot decodeLotRow(const OrderedJson& row) {
    Lot lot;
    lot.openActivityId = optionalJsonText(element(row, 0));
    const OrderedJson& id = element(row, 1);
    if (id.is_array()) {
        lot.id = jsonTextOrEmpty(element(id, 0));
    } else {
        // Joins the tail to the opening activity id, so "act1" and ":0" give "act1:0". Without an
        // opening activity the prefix is empty and the stored text is the whole id.
        lot.id = lot.openActivityId.value_or(std::string()) + jsonTextOrEmpty(id);
    }
    lot.originalQuantity = projectionDecimal(element(row, 2));
    const OrderedJson& ratio = element(row, 3);
    lot.splitRatio = ratio.is_null() ? Decimal(1) : projectionDecimal(ratio);
    lot.quantity = projectionDecimal(element(row, 4));
    lot.cost = projectionDecimal(element(row, 5));
    lot.bookCostAccount = projectionDecimal(element(row, 6));
    lot.bookCostBase = projectionDecimal(element(row, 7));
    lot.acquiredAt = dateOrEpoch(element(row, 8));
    lot.currency = jsonTextOrEmpty(element(row, 9));
    const OrderedJson& sequence = element(row, 10);
    lot.sequence = sequence.is_number_integer() ? static_cast<int>(sequence.get<std::int64_t>()) : 0;
    lot.acquisitionFxToAccount = jsonDecimal(element(row, 11));
    lot.acquisitionFxToBase = jsonDecimal(element(row, 12));
    lot.fee = projectionDecimal(element(row, 13));
    lot.tax = projectionDecimal(element(row, 14));
    lot.transferred = exactlyTrue(element(row, 15));
    lot.bookCostBaseKnown = notExactlyFalse(element(row, 16));
    return lot;
}

// A position in its keyframe form: asset id, currency, six totals and the lot rows.
PositionState decodePositionRow(const OrderedJson& row) {
    PositionState p(jsonTextOrEmpty(element(row, 0)), jsonTextOrEmpty(element(row, 1)));
    p.realized = projectionDecimal(element(row, 2));
    p.realizedBase = projectionDecimal(element(row, 3));
    p.income = projectionDecimal(element(row, 4));
    p.incomeBase = projectionDecimal(element(row, 5));
    p.fees = projectionDecimal(element(row, 6));
    p.taxes = projectionDecimal(element(row, 7));
    const OrderedJson& lots = element(row, 8);
    if (lots.is_array()) {
        for (const OrderedJson& raw : lots) {
            // Elements that aren't arrays are passed over, so a damaged entry costs one lot and
            // not the position.
            if (raw.is_array()) p.lots.push_back(decodeLotRow(raw));
        }
    }
    return p;
}

// `streamedLots`: the lots of a "lots" array read apart from the object, which then has no "lots".
PositionState decodePosition(const OrderedJson& o, std::vector<Lot>* streamedLots = nullptr) {
    PositionState p(jsonTextOrEmpty(member(o, "assetId")), jsonTextOrEmpty(member(o, "currency")));
    p.realized = projectionDecimal(member(o, "realized"));
    p.realizedBase = projectionDecimal(member(o, "realizedBase"));
    p.income = projectionDecimal(member(o, "income"));
    p.incomeBase = projectionDecimal(member(o, "incomeBase"));
    p.fees = projectionDecimal(member(o, "fees"));
    p.taxes = projectionDecimal(member(o, "taxes"));
    // A pointer to an empty vector still counts as lots that were read: the position then has
    // none. The null pointer is what sends the code on to look in the object. The vector is moved
    // from, so the caller must not use it afterwards.
    if (streamedLots != nullptr) {
        p.lots = std::move(*streamedLots);
        return p;
    }
    const OrderedJson& lots = member(o, "lots");
    if (lots.is_array()) {
        for (const OrderedJson& raw : lots) {
            if (raw.is_object()) p.lots.push_back(decodeLot(raw));
        }
        // An empty array ends here with no lots, which is how a flat position is stored. The
        // substitute lot below is for an object whose lots member is missing or isn't an array.
        return p;
    }
    // A state written without its lots: one lot stands for the whole position.
    Lot lot;
    // For asset X the id is "snapshot:X". The original quantity equals the remaining one and the
    // ratio is 1, as for a lot that was neither split nor partly sold, so the position's sums over
    // its lots give the stored quantity and costs again.
    lot.id = "snapshot:" + p.assetId;
    lot.originalQuantity = projectionDecimal(member(o, "quantity"));
    lot.quantity = lot.originalQuantity;
    lot.splitRatio = Decimal(1);
    lot.cost = projectionDecimal(member(o, "costBasis"));
    lot.bookCostAccount = projectionDecimal(member(o, "bookCostAccount"));
    lot.bookCostBase = projectionDecimal(member(o, "bookCostBase"));
    lot.acquiredAt = LocalDate::fromEpochDay(0);
    lot.currency = p.currency;
    lot.bookCostBaseKnown = notExactlyFalse(member(o, "bookCostBaseKnown"));
    p.lots.push_back(std::move(lot));
    return p;
}

// The members of a stored disposal, in the order the writer puts them.
enum DisposalField : std::size_t {
    // Indexes into disposalNames(), under the same rule as the lot fields: enum and names change
    // together and at the same place. The enumerator names carry a prefix, so disposalDate stands
    // for the member "date".
    disposalId,
    disposalAccountId,
    disposalAssetId,
    disposalActivityId,
    disposalDate,
    disposalQuantity,
    disposalCostBasis,
    disposalCostBasisBase,
    disposalProceeds,
    disposalProceedsBase,
    disposalRealized,
    disposalRealizedBase,
    disposalRealizedAccount,
    disposalCurrency,
    disposalBaseCurrency,
    disposalCostBasisBaseKnown,
    disposalProceedsBaseKnown,
};
const std::vector<std::string_view>& disposalNames() {
    static const std::vector<std::string_view> names = {"id",
                                                        "accountId",
                                                        "assetId",
                                                        "disposalActivityId",
                                                        "date",
                                                        "quantity",
                                                        "costBasis",
                                                        "costBasisBase",
                                                        "proceeds",
                                                        "proceedsBase",
                                                        "realized",
                                                        "realizedBase",
                                                        "realizedAccount",
                                                        "currency",
                                                        "baseCurrency",
                                                        "costBasisBaseKnown",
                                                        "proceedsBaseKnown"};
    return names;
}

// `field(f)` gives the member's value, null when missing.
template <class Field>
LotDisposal decodeDisposalFrom(Field&& field) {
    // No missing member rejects the record. An empty object gives a disposal with empty ids, zero
    // amounts and the epoch date, so a caller that needs real ids must check for them itself.
    LotDisposal d;
    d.id = jsonTextOrEmpty(field(disposalId));
    d.accountId = jsonTextOrEmpty(field(disposalAccountId));
    d.assetId = jsonTextOrEmpty(field(disposalAssetId));
    d.disposalActivityId = jsonTextOrEmpty(field(disposalActivityId));
    d.date = dateOrEpoch(field(disposalDate));
    d.quantity = projectionDecimal(field(disposalQuantity));
    d.costBasis = projectionDecimal(field(disposalCostBasis));
    d.costBasisBase = projectionDecimal(field(disposalCostBasisBase));
    d.proceeds = projectionDecimal(field(disposalProceeds));
    d.proceedsBase = projectionDecimal(field(disposalProceedsBase));
    d.realized = projectionDecimal(field(disposalRealized));
    d.realizedBase = projectionDecimal(field(disposalRealizedBase));
    d.realizedAccount = projectionDecimal(field(disposalRealizedAccount));
    d.currency = jsonTextOrEmpty(field(disposalCurrency));
    d.baseCurrency = jsonTextOrEmpty(field(disposalBaseCurrency));
    d.costBasisBaseKnown = notExactlyFalse(field(disposalCostBasisBaseKnown));
    d.proceedsBaseKnown = notExactlyFalse(field(disposalProceedsBaseKnown));
    return d;
}

// Reads from a tree with the same field rules as the flat path. decodeDisposalsText uses it too,
// for elements handed to it as trees.
LotDisposal decodeDisposal(const OrderedJson& o) {
    return decodeDisposalFrom([&o](DisposalField f) -> const OrderedJson& { return member(o, disposalNames()[f]); });
}

// Returns a map in any case: something other than an object gives an empty one, so a decoded
// snapshot has no null cash or liabilities. An amount that can't be read is kept under its key as
// zero.
std::shared_ptr<const DailyAccountSnapshot::AmountMap> decodeAmounts(const OrderedJson& v) {
    auto map = std::make_shared<DailyAccountSnapshot::AmountMap>();
    if (v.is_object()) {
        for (const auto& [key, amount] : v.items()) map->put(key, projectionDecimal(amount));
    }
    return map;
}

// The member name stands in for a missing asset id. When both are there the id inside the object
// wins, and callers must file the position under p->assetId and not under the key.
std::shared_ptr<const PositionSnapshot> decodePositionSnapshot(const std::string& key, const OrderedJson& raw) {
    auto p = std::make_shared<PositionSnapshot>();
    const OrderedJson& assetId = member(raw, "assetId");
    p->assetId = assetId.is_null() ? key : jsonText(assetId);
    p->currency = jsonTextOrEmpty(member(raw, "currency"));
    p->quantity = projectionDecimal(member(raw, "quantity"));
    p->costBasis = projectionDecimal(member(raw, "costBasis"));
    p->bookCostAccount = projectionDecimal(member(raw, "bookCostAccount"));
    p->bookCostBase = projectionDecimal(member(raw, "bookCostBase"));
    p->bookCostKnown = notExactlyFalse(member(raw, "bookCostKnown"));
    return p;
}

// The positions of the snapshot decoded last, with the slot of each asset, so that a snapshot
// stored as changes can be laid over them.
struct DecodedPositions {
    // Starts as an empty map and not as null, because applyPositionChanges dereferences it even
    // when the first snapshot of a list is stored as changes. The map is const since decoded
    // snapshots share it; a change makes a new map.
    std::shared_ptr<const PositionSnapshotMap> map = std::make_shared<const PositionSnapshotMap>();
    std::unordered_map<std::string, std::size_t> slotOfAsset;
};

// Forgets whatever the earlier snapshots held. Anything other than an object gives an empty map.
void decodeWholePositions(const OrderedJson& list, DecodedPositions& out) {
    PositionSnapshotMap positions;
    out.slotOfAsset.clear();
    if (list.is_object()) {
        for (const auto& [key, raw] : list.items()) {
            if (!raw.is_object()) continue;
            auto p = decodePositionSnapshot(key, raw);
            // Two members that name the same asset share one slot: the first fixes its place and
            // the last gives its content. A new asset gets the index one past the end.
            auto [it, inserted] = out.slotOfAsset.try_emplace(p->assetId, positions.slotCount());
            positions.setSlot(it->second, std::move(p));
        }
    }
    out.map = std::make_shared<const PositionSnapshotMap>(std::move(positions));
}

// Lays one day's changes over the day before, in a fixed order: removals, then changes, then the
// new order. An asset that is both removed and listed as changed therefore comes back in a new
// slot at the end.
void applyPositionChanges(const OrderedJson& changes, const OrderedJson& removed, const OrderedJson& order,
                          DecodedPositions& out) {
    // Works on a copy, because the snapshots already decoded still point to the old map.
    PositionSnapshotMap positions = *out.map;
    bool changed = false;
    if (removed.is_array()) {
        for (const OrderedJson& id : removed) {
            if (!id.is_string()) continue;
            auto it = out.slotOfAsset.find(id.get_ref<const std::string&>());
            if (it == out.slotOfAsset.end()) continue;
            // Empties the slot without closing the gap. The indexes in slotOfAsset for the other
            // assets stay right that way, and no later position moves.
            positions.setSlot(it->second, nullptr);
            out.slotOfAsset.erase(it);
            changed = true;
        }
    }
    if (changes.is_object()) {
        for (const auto& [key, raw] : changes.items()) {
            if (!raw.is_object()) continue;
            auto p = decodePositionSnapshot(key, raw);
            // An asset already held keeps its slot and so its place in the order; a new one is
            // appended. diffBySlot and diffById count on this when they decide whether a diff
            // gives the right order.
            auto [it, inserted] = out.slotOfAsset.try_emplace(p->assetId, positions.slotCount());
            positions.setSlot(it->second, std::move(p));
            changed = true;
        }
    }
    if (order.is_array()) {
        // The listed ids first, in their order; any other position after them, as it was.
        PositionSnapshotMap ordered;
        std::unordered_map<std::string, std::size_t> slotOfAsset;
        // Ignores ids that aren't held and ids already placed. With A, B and C held and the order
        // C, A, the result is C, A, B: the listed ones first, then the remaining one from the loop
        // over the old map.
        auto place = [&](const std::string& id) {
            auto it = out.slotOfAsset.find(id);
            if (it == out.slotOfAsset.end() || slotOfAsset.count(id) != 0) return;
            slotOfAsset.emplace(id, ordered.slotCount());
            ordered.setSlot(ordered.slotCount(), positions.slot(it->second));
        };
        for (const OrderedJson& id : order) {
            if (id.is_string()) place(id.get_ref<const std::string&>());
        }
        for (const PositionSnapshot& p : positions) place(p.assetId);
        // Map and index are replaced together. The new slots are numbered from 0 without gaps, so
        // the old indexes no longer fit.
        positions = std::move(ordered);
        out.slotOfAsset = std::move(slotOfAsset);
        changed = true;
    }
    // A day without position changes shares the map of the day before.
    if (changed) out.map = std::make_shared<const PositionSnapshotMap>(std::move(positions));
}

// Besides returning the snapshot, it moves `positions` on to this day for the next call. The
// snapshots of a list must therefore be decoded in stored order, starting from one that lists its
// positions whole or from the right carried state.
DailyAccountSnapshot decodeAccountSnapshot(const OrderedJson& o, DecodedPositions& positions) {
    DailyAccountSnapshot s;
    s.cash = decodeAmounts(member(o, "cash"));
    s.liabilities = decodeAmounts(member(o, "liabilities"));
    const OrderedJson& whole = member(o, "positions");
    const OrderedJson& changes = member(o, "positionChanges");
    // A whole list wins over changes when both are there. With neither, the day counts as whole
    // and empty, so the carried positions are dropped; this is why the writer puts the change
    // members even on a day without changes.
    if (whole.is_null() && (!changes.is_null() || !member(o, "positionsRemoved").is_null())) {
        applyPositionChanges(changes, member(o, "positionsRemoved"), member(o, "positionOrder"), positions);
    } else {
        decodeWholePositions(whole, positions);
    }
    // Takes the shared pointer and not a copy, so a run of days without position changes shares
    // one map in memory.
    s.positions = positions.map;
    s.date = dateOrEpoch(member(o, "date"));
    s.netContribution = projectionDecimal(member(o, "netContribution"));
    s.netContributionBase = projectionDecimal(member(o, "netContributionBase"));
    s.realized = projectionDecimal(member(o, "realized"));
    s.realizedBase = projectionDecimal(member(o, "realizedBase"));
    s.income = projectionDecimal(member(o, "income"));
    s.incomeBase = projectionDecimal(member(o, "incomeBase"));
    s.fees = projectionDecimal(member(o, "fees"));
    s.taxes = projectionDecimal(member(o, "taxes"));
    return s;
}

}  // namespace

// Passes the value through the kernel's normalisation before making the text. Totals, snapshot
// amounts and disposals all go through here, which gives them one common spelling.
std::string projectionDecimalText(const Decimal& value) {
    return normalizeKernelDecimal(value).toString();
}

// Null and unreadable values both become zero. Where missing and zero must stay apart, as with
// exchange rates and scope flows, the code calls jsonDecimal directly instead.
Decimal projectionDecimal(const OrderedJson& value) {
    if (value.is_null()) return Decimal();
    auto d = jsonDecimal(value);
    return d ? *d : Decimal();
}

namespace {

// The account state object around its positions, which `positions` writes.
template <class Positions>
void writeAccountStateWith(JsonWriter& w, const AccountState& state, Positions&& positions) {
    // readAccountStateRows takes these members in this order and no other: currency, cash,
    // positions, totals. The callback writes just the elements; the array around them is opened
    // and closed here.
    w.beginObject();
    w.key("currency").string(state.currency());
    w.key("cash").beginObject();
    for (const CashBucket& bucket : state.cash()) {
        // Buckets at zero are left out, so a state read back doesn't list a currency whose balance
        // had gone to nothing.
        if (!bucket.amount.isZero()) w.key(bucket.currency).string(projectionDecimalText(bucket.amount));
    }
    w.endObject();
    // Every position, short and flat ones included: a seed must hold what the run held.
    w.key("positions").beginArray();
    positions();
    w.endArray();
    writeTotals(w, state.netContribution, state.netContributionBase, state.realized, state.realizedBase, state.income,
                state.incomeBase, state.fees, state.taxes);
    w.endObject();
}

}  // namespace

// Gives the form with named members, lot by lot. The compact form of the same object comes from
// KeyframeStateEncoder, and decodeAccountState reads both.
void writeAccountState(JsonWriter& w, const AccountState& state) {
    writeAccountStateWith(w, state, [&] {
        for (const PositionState& p : state.positions()) writePosition(w, p);
    });
}

std::string encodeAccountState(const AccountState& state) {
    JsonWriter w;
    writeAccountState(w, state);
    return w.take();
}

// Keeps the text of each asset's position from call to call and writes it anew just when the
// position differs from the one seen last. It compares through a pointer into the earlier state,
// so that state must still exist and be unchanged at the next call. Altering a state in place and
// encoding it again would compare the position with itself and give the old text.
std::string KeyframeStateEncoder::encode(const AccountState& state) {
    JsonWriter w;
    // Reserves the last text's size and an eighth more: after 8000 bytes it asks for 9000. The
    // first call reserves nothing.
    w.reserve(lastSize_ + lastSize_ / 8);
    writeAccountStateWith(w, state, [&] {
        for (const PositionState& p : state.positions()) {
            Written& written = previous_[p.assetId];
            if (written.position == nullptr || !(*written.position == p)) {
                JsonWriter one;
                writeKeyframePosition(one, p);
                written.text = one.take();
            }
            // Moves the pointer on even when the text is reused, so the next comparison is with
            // this state. An asset absent from this state keeps pointing into the last one that
            // had it, and that one is read if the asset returns.
            written.position = &p;
            w.raw(written.text);
        }
    });
    lastSize_ = w.text().size();
    return w.take();
}

// The member names must be those of disposalNames(), which the readers look up. This is the form
// with names and a written date; the cache text uses writeDisposalRow instead.
void writeDisposal(JsonWriter& w, const LotDisposal& d) {
    w.beginObject();
    w.key("id").string(d.id);
    w.key("accountId").string(d.accountId);
    w.key("assetId").string(d.assetId);
    w.key("disposalActivityId").string(d.disposalActivityId);
    w.key("date").date(d.date);
    w.key("quantity").string(projectionDecimalText(d.quantity));
    w.key("costBasis").string(projectionDecimalText(d.costBasis));
    w.key("costBasisBase").string(projectionDecimalText(d.costBasisBase));
    w.key("proceeds").string(projectionDecimalText(d.proceeds));
    w.key("proceedsBase").string(projectionDecimalText(d.proceedsBase));
    w.key("realized").string(projectionDecimalText(d.realized));
    w.key("realizedBase").string(projectionDecimalText(d.realizedBase));
    w.key("realizedAccount").string(projectionDecimalText(d.realizedAccount));
    w.key("currency").string(d.currency);
    w.key("baseCurrency").string(d.baseCurrency);
    w.key("costBasisBaseKnown").boolean(d.costBasisBaseKnown);
    w.key("proceedsBaseKnown").boolean(d.proceedsBaseKnown);
    w.endObject();
}

// The kind is stored under a fixed name and not as a number, and decodeIssues maps it back. A kind
// whose name that function doesn't know would be read as rejected.
void writeIssue(JsonWriter& w, const ActivityIssue& issue) {
    w.beginObject();
    w.key("kind").string(issueKindStoredName(issue.kind));
    w.key("activityId").string(issue.activityId);
    w.key("accountId").string(issue.accountId);
    w.key("message").string(issue.message);
    w.endObject();
}

// Takes pointers so that a caller can write a selection without copying issues. They are
// dereferenced unchecked, so none may be null.
std::string encodeIssues(const std::vector<const ActivityIssue*>& issues) {
    JsonWriter w;
    w.beginArray();
    for (const ActivityIssue* issue : issues) writeIssue(w, *issue);
    w.endArray();
    return w.take();
}

// Gives the same text as the overload for pointers when the issues and their order are the same.
std::string encodeIssues(const std::vector<ActivityIssue>& issues) {
    JsonWriter w;
    w.beginArray();
    for (const ActivityIssue& issue : issues) writeIssue(w, issue);
    w.endArray();
    return w.take();
}

namespace {

// The asset id is written first inside the object, and equal to the key outside it.
// RawPositions::writtenWithItsKey depends on that to find the id without splitting the object;
// with another member first it would still work, but by the longer way.
void writePositionSnapshot(JsonWriter& w, const PositionSnapshot& p) {
    w.key(p.assetId).beginObject();
    w.key("assetId").string(p.assetId);
    w.key("currency").string(p.currency);
    w.key("quantity").string(projectionDecimalText(p.quantity));
    w.key("costBasis").string(projectionDecimalText(p.costBasis));
    w.key("bookCostAccount").string(projectionDecimalText(p.bookCostAccount));
    w.key("bookCostBase").string(projectionDecimalText(p.bookCostBase));
    w.key("bookCostKnown").boolean(p.bookCostKnown);
    w.endObject();
}

// The part that the whole form and the change form have in common. Cash and liabilities are
// written in full each day. A null map is written as an empty object and so comes back as an empty
// map.
void writeSnapshotHead(JsonWriter& w, const DailyAccountSnapshot& s) {
    w.key("date").date(s.date);
    w.key("cash").beginObject();
    if (s.cash) {
        for (const auto& [currency, amount] : *s.cash) w.key(currency).string(projectionDecimalText(amount));
    }
    w.endObject();
    w.key("liabilities").beginObject();
    if (s.liabilities) {
        for (const auto& [key, amount] : *s.liabilities) w.key(key).string(projectionDecimalText(amount));
    }
    w.endObject();
}

// What changed between the positions of two consecutive snapshots: the new and changed positions in
// their order, and the asset ids no longer held.
struct PositionDiff {
    // All three lists borrow: changed and order point into the later snapshot, removed into the
    // earlier one. Both must outlive the diff.
    std::vector<const PositionSnapshot*> changed;
    std::vector<const std::string*> removed;
    // Every asset id in order, when applying the changes would not give that order by itself.
    std::vector<const std::string*> order;
};

// Lets the diff treat a snapshot without a map like one that holds nothing. The empty map is
// static because a reference to it is returned.
const PositionSnapshotMap& positionsOf(const DailyAccountSnapshot& s) {
    static const PositionSnapshotMap none;
    return s.positions ? *s.positions : none;
}

// The kernel keeps each position in its slot from day to day: compare slot by slot. Nothing when the
// slotOfAsset do not line up that way.
std::optional<PositionDiff> diffBySlot(const PositionSnapshotMap& a, const PositionSnapshotMap& b) {
    // One past the last filled slot of the earlier map. A position that is new in slot 1 while
    // slot 2 was filled can't be written as a change: the reader would append it after slot 2 and
    // the order would differ. Emptied slots at the end don't count, since nothing follows them
    // that could be overtaken.
    std::size_t endOfA = 0;
    for (std::size_t i = 0; i < a.slotCount(); ++i) {
        if (a.slot(i)) endOfA = i + 1;
    }
    PositionDiff d;
    const std::size_t slotOfAsset = std::max(a.slotCount(), b.slotCount());
    for (std::size_t i = 0; i < slotOfAsset; ++i) {
        const PositionSnapshot* x = i < a.slotCount() ? a.slot(i).get() : nullptr;
        const PositionSnapshot* y = i < b.slotCount() ? b.slot(i).get() : nullptr;
        // Days share the objects of positions that didn't change, so equal pointers settle most
        // slots without comparing amounts. Two empty slots are equal here as well.
        if (x == y) continue;
        if (x != nullptr && y != nullptr) {
            // The slots no longer stand for the same assets, so the whole comparison is left to
            // diffById.
            if (x->assetId != y->assetId) return std::nullopt;
            if (!(*x == *y)) d.changed.push_back(y);
        } else if (x != nullptr) {
            d.removed.push_back(&x->assetId.str());
        } else {
            // A new position must come after every earlier one, and must not have moved.
            if (i < endOfA || a.find(y->assetId) != nullptr) return std::nullopt;
            d.changed.push_back(y);
        }
    }
    return d;
}

// By asset id, for maps laid out differently (a list merged from a stored one and a refold). Nothing
// when applying the changes to `a` would not give `b`'s order.
std::optional<PositionDiff> diffById(const PositionSnapshotMap& a, const PositionSnapshotMap& b) {
    // The keys are views of the ids held by the two maps, so no id is copied. An asset that occurs
    // twice in either map gives nothing, because changes named by asset id couldn't say which of
    // the two is meant.
    std::unordered_map<std::string_view, const PositionSnapshot*> before;
    for (const PositionSnapshot& p : a) {
        if (!before.emplace(p.assetId, &p).second) return std::nullopt;
    }
    std::unordered_map<std::string_view, const PositionSnapshot*> after;
    for (const PositionSnapshot& p : b) {
        if (!after.emplace(p.assetId, &p).second) return std::nullopt;
    }
    PositionDiff d;
    // The order a reader would arrive at: the assets that stay, as `a` has them, then the new ones
    // as `b` has them. It has one entry for each position of `b`, so the index used in the
    // comparison below stays in range.
    std::vector<const PositionSnapshot*> expected;
    for (const PositionSnapshot& p : a) {
        auto it = after.find(p.assetId);
        if (it == after.end()) {
            d.removed.push_back(&p.assetId.str());
        } else {
            expected.push_back(it->second);
            if (!(p == *it->second)) d.changed.push_back(it->second);
        }
    }
    for (const PositionSnapshot& p : b) {
        if (before.find(p.assetId) == before.end()) {
            expected.push_back(&p);
            d.changed.push_back(&p);
        }
    }
    // At the first place where the two orders part, all ids of `b` are listed. From A, B to B, A,
    // C the expected order is A, B, C; the first place already differs, so the order B, A, C is
    // written out.
    std::size_t i = 0;
    for (const PositionSnapshot& p : b) {
        if (expected[i++] != &p) {
            for (const PositionSnapshot& q : b) d.order.push_back(&q.assetId.str());
            break;
        }
    }
    // Changes are applied in the order written: existing slotOfAsset in place, new ones appended.
    std::stable_partition(d.changed.begin(), d.changed.end(),
                          [&](const PositionSnapshot* p) { return before.count(p->assetId) != 0; });
    return d;
}

// Tries the comparison by slot first, which needs no lookup tables, and goes by asset id when the
// slots don't line up. If that gives nothing either, the caller writes the positions whole.
std::optional<PositionDiff> diffPositions(const DailyAccountSnapshot& previous, const DailyAccountSnapshot& s) {
    const PositionSnapshotMap& a = positionsOf(previous);
    const PositionSnapshotMap& b = positionsOf(s);
    if (auto d = diffBySlot(a, b)) return d;
    return diffById(a, b);
}

}  // namespace

// The form that stands by itself: a reader needs no earlier snapshot, and a list of positions
// given whole makes it forget those it carried.
void writeAccountSnapshot(JsonWriter& w, const DailyAccountSnapshot& s) {
    w.beginObject();
    writeSnapshotHead(w, s);
    w.key("positions").beginObject();
    if (s.positions) {
        for (const PositionSnapshot& p : *s.positions) writePositionSnapshot(w, p);
    }
    w.endObject();
    writeTotals(w, s.netContribution, s.netContributionBase, s.realized, s.realizedBase, s.income, s.incomeBase, s.fees,
                s.taxes);
    w.endObject();
}

// Writes each snapshot whole, so that any element can be read alone. The pointers must not be
// null.
std::string encodeAccountSnapshotList(const std::vector<const DailyAccountSnapshot*>& snapshots) {
    JsonWriter w;
    w.beginArray();
    for (const DailyAccountSnapshot* s : snapshots) writeAccountSnapshot(w, *s);
    w.endArray();
    return w.take();
}

namespace {

// One snapshot of the stored list form, its positions as changes from `previous` when they diff.
void writeStoredSnapshot(JsonWriter& w, const DailyAccountSnapshot* previous, const DailyAccountSnapshot& s) {
    // Stays empty for the first snapshot of a list and for positions that don't diff; both are
    // then written whole, which also gives the reader a fresh start.
    std::optional<PositionDiff> diff;
    if (previous != nullptr) diff = diffPositions(*previous, s);
    if (!diff) {
        writeAccountSnapshot(w, s);
        return;
    }
    w.beginObject();
    writeSnapshotHead(w, s);
    // Written even when it is empty. The member is what marks the snapshot as a set of changes:
    // with neither this nor positionsRemoved, decodeAccountSnapshot would take the day as whole
    // and empty and lose every position.
    w.key("positionChanges").beginObject();
    for (const PositionSnapshot* p : diff->changed) writePositionSnapshot(w, *p);
    w.endObject();
    w.key("positionsRemoved").beginArray();
    for (const std::string* id : diff->removed) w.string(*id);
    w.endArray();
    // Left out when applying the changes already gives the right order, which is so for each diff
    // made by slot.
    if (!diff->order.empty()) {
        w.key("positionOrder").beginArray();
        for (const std::string* id : diff->order) w.string(*id);
        w.endArray();
    }
    writeTotals(w, s.netContribution, s.netContributionBase, s.realized, s.realizedBase, s.income, s.incomeBase, s.fees,
                s.taxes);
    w.endObject();
}

}  // namespace

// Each snapshot is written against its neighbour in the list, so the text holds good just for this
// sequence: taking an element out or moving one changes what the later ones decode to.
std::string encodeStoredSnapshotList(const std::vector<const DailyAccountSnapshot*>& snapshots) {
    JsonWriter w;
    w.beginArray();
    const DailyAccountSnapshot* previous = nullptr;
    for (const DailyAccountSnapshot* s : snapshots) {
        writeStoredSnapshot(w, previous, *s);
        previous = s;
    }
    w.endArray();
    return w.take();
}

// Lengthens a stored list without encoding its beginning again. `head` is the list's text without
// its closing bracket, as storedSnapshotHead gives it, and `last` must be the snapshot it ends
// with, because the first of `rest` is written as changes from that one.
std::string encodeStoredSnapshotListAfter(std::string_view head, const DailyAccountSnapshot& last,
                                          const std::vector<const DailyAccountSnapshot*>& rest) {
    std::string out(head);
    if (rest.empty()) return out.append("]");
    JsonWriter w;
    w.beginArray();
    const DailyAccountSnapshot* previous = &last;
    for (const DailyAccountSnapshot* s : rest) {
        writeStoredSnapshot(w, previous, *s);
        previous = s;
    }
    w.endArray();
    const std::string tail = w.take();
    // The new part is a list text of its own whose opening bracket is dropped. The head "[s1,s2"
    // and the part "[s3]" join to "[s1,s2,s3]".
    return out.append(",").append(std::string_view(tail).substr(1));
}

// Starts three tasks that read `result` by reference, so it must not be changed until this
// returns. If one of them fails, the destructors of the futures still wait for the others, and no
// task outlives the references it uses.
CacheTextBody encodeCacheTextBody(const KernelResult& result) {
    // The large members are written apart on several threads and joined in their fixed order.
    // States and disposals in their row forms: without member names they are a fraction of the
    // text, and a load reads them straight into their records.
    auto states = std::async(std::launch::async, [&] {
        // Each account through an encoder of its own, side by side.
        std::vector<std::pair<const std::string*, const AccountState*>> accounts;
        for (const auto& [id, state] : result.accountStates()) accounts.emplace_back(&id, &state);
        std::vector<std::string> texts(accounts.size());
        // Each worker writes the text at its own index, so no lock is needed and the accounts keep
        // their order whichever finishes first. An encoder holds texts from call to call, so
        // sharing one between threads would mix them up.
        forEachInParallel(accounts.size(),
                          [&](std::size_t i) { texts[i] = KeyframeStateEncoder().encode(*accounts[i].second); });
        // Two bytes for the outer braces and eight for each account, of which the quotes, colon
        // and comma take four. It is an estimate for the reserve: an id with escaped characters
        // may need more, and the writer then grows.
        std::size_t size = 2;
        for (std::size_t i = 0; i < accounts.size(); ++i) size += accounts[i].first->size() + texts[i].size() + 8;
        JsonWriter w;
        w.reserve(size);
        w.beginObject();
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            w.key(*accounts[i].first).raw(texts[i]);
            std::string().swap(texts[i]);
        }
        w.endObject();
        return w.take();
    });
    // Rows go in the order of the result, as decodeDisposalRowsText keeps it; nothing else records
    // that order.
    auto disposals = std::async(std::launch::async, [&] {
        JsonWriter w;
        w.beginArray();
        for (const LotDisposal& d : result.disposals()) writeDisposalRow(w, d);
        w.endArray();
        return w.take();
    });
    auto rest = std::async(std::launch::async, [&] {
        // No object is opened around these members. The text is a run of members and not a JSON
        // value by itself; encodeCacheText puts it into the object it has open.
        JsonWriter w;
        w.key("issues").beginArray();
        for (const ActivityIssue& issue : result.issues()) writeIssue(w, issue);
        w.endArray();
        // The "@scope" sums are made again from the valuation rows on load, but its flows (a
        // transfer between two accounts is no flow of the whole) would need the ledger and the
        // quotes: they are kept here.
        w.key("scopeFlows").beginArray();
        for (const DailyValuation& p : result.scopeSeries().points) {
            // Days without any flow are left out, so a reader must take a missing day as an empty
            // flow. The others become rows of epoch day, inflow, outflow and source, the shape
            // decodeScopeFlows checks.
            if (p.flow == DailyFlow{}) continue;
            w.beginArray().integer(p.date.epochDay()).optDecimal(p.flow.inflow).optDecimal(p.flow.outflow);
            w.string(memberName(p.flow.source)).endArray();
        }
        w.endArray();
        return w.take();
    });
    CacheTextBody body;
    // get() waits for its task and throws again what the task threw, so a failed part can't end up
    // as an empty text in the body.
    body.states = states.get();
    body.disposals = disposals.get();
    body.rest = rest.get();
    return body;
}

namespace {

// The cache text, its facts member(s) written by `writeFacts` after the as-of key.
template <class WriteFacts>
std::string encodeCacheText(CacheTextBody body, const std::string& asOfKey, const std::string& baseCurrency,
                            std::size_t factsEstimate, WriteFacts writeFacts, std::string* statesApart = nullptr,
                            std::string* disposalsApart = nullptr) {
    // Room for everything at once: growing a text of this size copies all of it each time.
    JsonWriter w;
    // Parts that are handed back apart don't go into this text, so they aren't counted.
    w.reserve((statesApart ? 0 : body.states.size()) + (disposalsApart ? 0 : body.disposals.size()) +
              body.rest.size() + factsEstimate);
    w.beginObject();
    w.key("accountFingerprints").beginObject().endObject();
    w.key("activityVersions").beginObject().endObject();
    w.key("quotesFingerprint").string("");
    w.key("baseCurrency").string(baseCurrency);
    w.key("asOfKey").string(asOfKey);
    writeFacts(w);
    // With a target given, the states are moved there and the text has no accountStateRows member,
    // so whoever stores the text must store that part as well. The disposals below work alike, and
    // independently of it.
    if (statesApart) {
        *statesApart = std::move(body.states);
    } else {
        w.key("accountStateRows").raw(body.states);
    }
    if (disposalsApart) {
        *disposalsApart = std::move(body.disposals);
    } else {
        w.key("disposalRows").raw(body.disposals);
    }
    w.raw(body.rest);
    w.endObject();
    return w.take();
}

}  // namespace

std::string encodeProjectionSnapshot(const KernelResult& result, const std::string& asOfKey,
                                     const std::string& baseCurrency, std::string_view storedFacts,
                                     std::string* factsText) {
    // Encodes the body here and passes it on. A caller that already has a body uses the other
    // overload and saves the costliest step.
    return encodeProjectionSnapshot(encodeCacheTextBody(result), result, asOfKey, baseCurrency, storedFacts, factsText);
}

// Facts already in text form are put in as they are; an empty `storedFacts` means there are none
// and they are encoded from the result. The caller must see to it that a given text belongs to
// this result, as nothing here compares them.
std::string encodeProjectionSnapshot(CacheTextBody body, const KernelResult& result, const std::string& asOfKey,
                                     const std::string& baseCurrency, std::string_view storedFacts,
                                     std::string* factsText) {
    // The facts estimated generously.
    const CanonicalFacts& facts = result.facts();
    // Example: 112 activities, assets, accounts and diagnostics together with 1000 rates give 112
    // * 2048 + 1000 * 512 + 1048576 = 1789952 bytes. The fixed megabyte keeps a small ledger's
    // estimate from being too tight.
    const std::size_t factsEstimate =
        !storedFacts.empty()
            ? storedFacts.size()
            : (facts.activities.size() + facts.assets.size() + facts.accounts.size() + facts.diagnostics.size()) *
                      2048 +
                  facts.fxRates.size() * 512 + (1 << 20);
    return encodeCacheText(std::move(body), asOfKey, baseCurrency, factsEstimate, [&](JsonWriter& w) {
        // The key is written before the start is noted, so the piece cut out later for factsText
        // begins after it and can be passed back as `storedFacts` another time.
        w.key("facts");
        // The quotes are most of the facts and the quote rows hold them already: a load takes them
        // from there again.
        const std::size_t factsStart = w.size();
        if (!storedFacts.empty())
            w.raw(storedFacts);
        else
            writeCanonicalFacts(w, facts, kQuotesFromRows);
        // Copied from what the writer holds so far, right after the facts: everything from the
        // noted start to the current end is the facts value and nothing else.
        if (factsText != nullptr) *factsText = std::string(w.written().substr(factsStart));
    });
}

std::string encodeProjectionSnapshotApart(const KernelResult& result, const std::string& asOfKey,
                                          const std::string& baseCurrency, std::string_view factsText,
                                          std::string_view factsDigest, std::string* statesApart) {
    // Cuts the full facts text down to its head and lets the overload for a ready body do the
    // rest. The disposals stay inside the text on this path.
    return encodeProjectionSnapshotApart(encodeCacheTextBody(result), asOfKey, baseCurrency, factsHeadText(factsText),
                                         factsDigest, statesApart);
}

// Instead of a facts member the text gets the head and the digest of facts that are kept
// elsewhere. A reader needs that other row too, and the digest is what ties the two together.
std::string encodeProjectionSnapshotApart(CacheTextBody body, const std::string& asOfKey,
                                          const std::string& baseCurrency, std::string_view head,
                                          std::string_view factsDigest, std::string* statesApart,
                                          std::string* disposalsApart) {
    // The 256 bytes on top of the head leave room for the digest and the short fixed members.
    return encodeCacheText(
        std::move(body), asOfKey, baseCurrency, head.size() + 256,
        [&](JsonWriter& w) {
            w.key("factsHead").raw(head);
            w.key("factsRow").beginObject().key("digest").string(factsDigest).endObject();
        },
        statesApart, disposalsApart);
}

InsertionOrderedMap<AccountState> decodeAccountStates(const OrderedJson& value) {
    InsertionOrderedMap<AccountState> out;
    if (!value.is_object()) return out;
    for (const auto& [id, raw] : value.items()) {
        // An account whose value isn't an object is dropped and the others are still read.
        if (!raw.is_object()) continue;
        AccountState state = decodeAccountState(id, raw);
        // The id is copied before the call. It belongs to the state that the same call moves from,
        // and the order in which arguments are set up isn't fixed.
        std::string key = state.id();
        out.put(key, std::move(state));
    }
    return out;
}

namespace {

// The members of an object text as a tree, but for the one named `apart`, whose raw text is given back
// instead (the first of a name given twice, as the tree reader takes it); nothing when a member is not
// well-formed.
std::optional<OrderedJson> objectApartFrom(const std::vector<std::pair<std::string, std::string_view>>& members,
                                           std::string_view apart, std::optional<std::string_view>& apartText) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, text] : members) {
        // A repeated name is checked but not stored, so the first one stays. The check matters:
        // without it a malformed repeat would go unnoticed here, while a reader of the whole text
        // would refuse it.
        if (name == apart || object.contains(name)) {
            if (!isWellFormedJson(text)) return std::nullopt;
            if (name == apart && !apartText) apartText = text;
            continue;
        }
        OrderedJson value = decodeJson(text);
        // decodeJson gives null both for a malformed text and for a real null, so the text itself
        // has to tell them apart.
        if (value.is_null() && text != "null") return std::nullopt;
        object[name] = std::move(value);
    }
    return object;
}

// A member's text decoded into the object; false when it is not well-formed.
bool putDecoded(OrderedJson& object, const std::string& name, std::string_view text) {
    // Used to put the member kept apart back into its object once the quick way isn't possible, so
    // that the tree decoder sees the object complete.
    OrderedJson value = decodeJson(text);
    if (value.is_null() && text != "null") return false;
    object[name] = std::move(value);
    return true;
}

// One element of a "positions" array: nothing when it is not well-formed; a position, or none when
// the element is skipped.
std::optional<std::optional<PositionState>> decodePositionText(std::string_view text) {
    // The two layers of the result mean different things. An empty outer one says that the text is
    // malformed and the account must be refused; a filled outer one with nothing inside says that
    // this element is skipped and reading goes on.
    if (text.empty() || text.front() != '{') {
        const OrderedJson raw = decodeJson(text);
        if (raw.is_null() && text != "null") return std::nullopt;
        // A position row begins with its asset id; anything else is skipped.
        if (!(raw.is_array() && !raw.empty() && raw[0].is_string())) return std::optional<PositionState>();
        return std::optional<PositionState>(decodePositionRow(raw));
    }
    const auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    std::optional<std::string_view> lotsText;
    auto object = objectApartFrom(*members, "lots", lotsText);
    if (!object) return std::nullopt;
    // The text has passed isWellFormedJson by now, so it isn't empty and front() can be used.
    if (lotsText && lotsText->front() == '[') {
        // The lots are most of a position: read as flat records, without a tree.
        std::vector<Lot> lots;
        const auto read = FlatRecordReader(lotNames()).read(*lotsText, [&lots](const std::vector<OrderedJson>& values) {
            lots.push_back(decodeLotFrom([&values](LotField f) -> const OrderedJson& { return values[f]; }));
            return true;
        });
        // Three outcomes are told apart: read lots are used at once, malformed text refuses the
        // position, and anything else falls through to the tree. Lots gathered before that
        // fall-through are dropped with the local vector, so none is counted twice.
        if (read == FlatRecordReader::Outcome::read)
            return std::optional<PositionState>(decodePosition(*object, &lots));
        if (read == FlatRecordReader::Outcome::malformed) return std::nullopt;
    }
    if (lotsText && !putDecoded(*object, "lots", *lotsText)) return std::nullopt;
    return std::optional<PositionState>(decodePosition(*object));
}

// The state's members but its positions from the object; the positions from `place`, which puts each
// into the state in order.
template <class Place>
AccountState decodeAccountStateWith(const std::string& accountId, const OrderedJson& object, Place&& place) {
    // Shared by the tree reader and the text reader, which differ just in where the positions come
    // from. `place` is called once and is expected to put in all positions itself.
    AccountState state(accountId, jsonTextOrEmpty(member(object, "currency")));
    const OrderedJson& cash = member(object, "cash");
    if (cash.is_object()) {
        for (const auto& [currency, amount] : cash.items()) state.addCash(currency, projectionDecimal(amount));
    }
    place(state);
    state.netContribution = projectionDecimal(member(object, "netContribution"));
    state.netContributionBase = projectionDecimal(member(object, "netContributionBase"));
    state.realized = projectionDecimal(member(object, "realized"));
    state.realizedBase = projectionDecimal(member(object, "realizedBase"));
    state.income = projectionDecimal(member(object, "income"));
    state.incomeBase = projectionDecimal(member(object, "incomeBase"));
    state.fees = projectionDecimal(member(object, "fees"));
    state.taxes = projectionDecimal(member(object, "taxes"));
    return state;
}

// The slot is looked up by id and currency before p is moved into it, and its old content is
// replaced as a whole. A second position that gets the same slot therefore replaces the first
// instead of adding to it.
void placePosition(AccountState& state, PositionState p) {
    PositionState& slot = state.position(p.assetId, p.currency);
    slot = std::move(p);
}

// An account state read from its text without a tree of its lots; nothing when the text is not
// well-formed, for the tree reader to decide.
std::optional<AccountState> decodeAccountStateText(const std::string& accountId, std::string_view text) {
    const auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    std::optional<std::string_view> positionsText;
    auto object = objectApartFrom(*members, "positions", positionsText);
    if (!object) return std::nullopt;
    // Without a positions array there is nothing to read apart. A member of another kind goes back
    // into the object, and decodeAccountState treats it as it would in any tree.
    if (!positionsText || positionsText->front() != '[') {
        if (positionsText && !putDecoded(*object, "positions", *positionsText)) return std::nullopt;
        return decodeAccountState(accountId, *object);
    }
    const auto elements = splitJsonArray(*positionsText);
    if (!elements) return std::nullopt;
    // All positions are read before a state is made, so one malformed element gives nothing at all
    // and not a state with half its positions.
    std::vector<PositionState> positions;
    positions.reserve(elements->size());
    for (std::string_view element : *elements) {
        auto position = decodePositionText(element);
        if (!position) return std::nullopt;
        if (*position) positions.push_back(std::move(**position));
    }
    return decodeAccountStateWith(accountId, *object, [&positions](AccountState& state) {
        for (PositionState& p : positions) placePosition(state, std::move(p));
    });
}

}  // namespace

// Gives what decodeAccountStates gives for the same text, but reads the accounts in parallel. A
// text that doesn't split into members goes to the tree reader whole.
InsertionOrderedMap<AccountState> decodeAccountStatesText(std::string_view text) {
    auto members = splitJsonObject(text, false);
    if (!members) return decodeAccountStates(decodeJson(text));
    // Each account on a thread of its own: with every lot kept, the states of a long ledger are large.
    std::vector<std::optional<AccountState>> states(members->size());
    // The workers share just this flag, which is atomic; the states go to separate indexes. It is
    // set and not cleared, so it doesn't matter which account was malformed or when.
    std::atomic<bool> malformed{false};
    forEachInParallel(members->size(), [&](std::size_t i) {
        const auto& [id, value] = (*members)[i];
        if (!value.empty() && value.front() == '{') {
            if (auto state = decodeAccountStateText(id, value)) {
                states[i] = std::move(*state);
                return;
            }
        }
        // Reached for a value that isn't an object and for an object the text reader gave up on.
        // The tree settles whether it is malformed, which empties the whole result, or merely
        // skipped.
        OrderedJson tree = decodeJson(value);
        if (tree.is_null() && value != "null") malformed = true;
        if (tree.is_object()) states[i] = decodeAccountState(id, tree);
    });
    // A text that is not well-formed as a whole reads as nothing, as decodeJson has it.
    if (malformed) return {};
    // Filled after the parallel part and in member order, so the order of the accounts doesn't
    // depend on the threads. A skipped account leaves an empty entry that is passed over.
    InsertionOrderedMap<AccountState> out;
    for (auto& state : states) {
        if (!state) continue;
        std::string key = state->id();
        out.put(key, std::move(*state));
    }
    return out;
}

// Takes a position as an object or as a row, and both may occur in one array, so full states and
// keyframe states are read through this one function.
AccountState decodeAccountState(const std::string& accountId, const OrderedJson& object) {
    return decodeAccountStateWith(accountId, object, [&object](AccountState& state) {
        const OrderedJson& positions = member(object, "positions");
        if (!positions.is_array()) return;
        for (const OrderedJson& raw : positions) {
            // A position row begins with its asset id; anything else is skipped.
            if (!raw.is_object() && !(raw.is_array() && !raw.empty() && raw[0].is_string())) continue;
            placePosition(state, raw.is_object() ? decodePosition(raw) : decodePositionRow(raw));
        }
    });
}

// Elements that aren't objects are left out, so the result can be shorter than the array and its
// indexes needn't match.
std::vector<LotDisposal> decodeDisposals(const OrderedJson& value) {
    std::vector<LotDisposal> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const OrderedJson& raw : value) {
        if (raw.is_object()) out.push_back(decodeDisposal(raw));
    }
    return out;
}

std::vector<LotDisposal> decodeDisposalsText(std::string_view text) {
    // Read without a tree; what the flat reader leaves (an element that is not an object, a text
    // that is not one array) the tree reader decides.
    if (!text.empty() && text.front() == '[') {
        // The flag is required by the call but isn't looked at afterwards: when no records come
        // back, the tree reader takes the whole text again, whatever the cause was.
        bool malformed = false;
        auto read = decodeRecordSlices<LotDisposal, DisposalField>(
            text, disposalNames(), [](auto&& field) { return decodeDisposalFrom(field); },
            [](const OrderedJson& raw) {
                if (!raw.is_object()) throw std::invalid_argument("not an object");
                return decodeDisposal(raw);
            },
            malformed);
        if (read) return std::move(*read);
    }
    return decodeDisposals(decodeJson(text));
}

// Reads the kind without regard to case, so "oversold" and "OVERSOLD" are the same. A missing or
// unknown kind becomes rejected, and the issue is kept with its message.
std::vector<ActivityIssue> decodeIssues(const OrderedJson& value) {
    std::vector<ActivityIssue> out;
    if (!value.is_array()) return out;
    for (const OrderedJson& raw : value) {
        if (!raw.is_object()) continue;
        ActivityIssue issue;
        const std::string kind = toUpperCase(jsonTextOrEmpty(member(raw, "kind")));
        issue.kind = kind == "OVERSOLD"         ? ActivityIssueKind::oversold
                     : kind == "MISSING_AMOUNT" ? ActivityIssueKind::missingAmount
                                                : ActivityIssueKind::rejected;
        issue.activityId = jsonTextOrEmpty(member(raw, "activityId"));
        issue.accountId = jsonTextOrEmpty(member(raw, "accountId"));
        issue.message = jsonTextOrEmpty(member(raw, "message"));
        out.push_back(std::move(issue));
    }
    return out;
}

// Strict where the other object decoders are lenient: one bad row gives nothing for the whole
// list. An empty list is a valid answer and means that no day had a flow, which differs from
// nothing.
std::optional<std::vector<std::pair<std::int64_t, DailyFlow>>> decodeScopeFlows(const OrderedJson& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::pair<std::int64_t, DailyFlow>> out;
    out.reserve(value.size());
    // Null is accepted and leaves the amount absent. Otherwise it must be a text that reads as a
    // decimal; a bare JSON number is refused, since the writer puts amounts as strings.
    auto amount = [](const OrderedJson& v, std::optional<Decimal>& into) {
        if (v.is_null()) return true;
        into = jsonDecimal(v);
        return v.is_string() && into.has_value();
    };
    for (const OrderedJson& day : value) {
        if (!day.is_array() || day.size() != 4 || !day[0].is_number_integer() || !day[3].is_string()) {
            return std::nullopt;
        }
        DailyFlow flow;
        const auto source = parseFlowSource(day[3].get<std::string>());
        if (!source || !amount(day[1], flow.inflow) || !amount(day[2], flow.outflow)) return std::nullopt;
        flow.source = *source;
        const std::int64_t epochDay = day[0].get<std::int64_t>();
        // The days must rise strictly, so a list with day 19723 twice, or followed by 19722, is
        // refused. Callers can rely on one flow for a day and on their order.
        if (!out.empty() && epochDay <= out.back().first) return std::nullopt;
        out.emplace_back(epochDay, std::move(flow));
    }
    return out;
}

// An account whose value isn't an array is left out altogether, while one with an empty array is
// there with no snapshots.
AccountSnapshotMap decodeAccountSnapshots(const OrderedJson& value) {
    AccountSnapshotMap out;
    if (!value.is_object()) return out;
    for (const auto& [id, list] : value.items()) {
        if (list.is_array()) out.put(id, decodeAccountSnapshotList(list));
    }
    return out;
}

std::vector<DailyAccountSnapshot> decodeAccountSnapshotList(const OrderedJson& value) {
    std::vector<DailyAccountSnapshot> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    // One carrier for the whole list: each snapshot is laid over the positions the one before it
    // left. A skipped element leaves the carrier as it was, so the next changes apply to the last
    // real snapshot.
    DecodedPositions positions;
    for (const OrderedJson& raw : value) {
        if (raw.is_object()) out.push_back(decodeAccountSnapshot(raw, positions));
    }
    return out;
}

namespace {

// An empty text counts as null too, so a member that gives no text is treated like one written as
// null, as the tree reader does with missing members.
bool isNullText(std::string_view text) {
    return text.empty() || text == "null";
}

// Skips the four whitespace characters JSON allows, so an object with space before it is still
// recognised.
bool startsObject(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \n\r\t");
    return start != std::string_view::npos && text[start] == '{';
}

// A snapshot's "date" as dateOrEpoch of its decoded value gives it. A plain string of printable ASCII
// decodes to its own bytes, so it is read in place; anything else goes through the decoder.
LocalDate snapshotDate(const RawMembers& members) {
    const std::string_view raw = members.raw("date");
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        const bool plain = std::all_of(inner.begin(), inner.end(),
                                       [](char c) { return c >= 0x20 && c <= 0x7e && c != '\\' && c != '"'; });
        if (plain) {
            const auto d = jsonDateText(inner);
            return d ? *d : LocalDate::fromEpochDay(0);
        }
    }
    return dateOrEpoch(members.decoded("date"));
}

// The positions a stored list passes on, kept as the raw texts of the positions: the same slots and
// asset ids decodeWholePositions and applyPositionChanges give, without decoding any position.
class RawPositions {
public:
    // Clears before it looks at the text, so a value that isn't an object means no positions and
    // counts as success. False is kept for an object that doesn't split.
    bool setWhole(std::string_view whole) {
        slots_.clear();
        slotOfAsset_.clear();
        return startsObject(whole) ? put(whole) : true;
    }
    // Follows applyPositionChanges step by step: removals, changes, order. The two must stay
    // alike, or a history read from its tail would differ from one read whole. After false the
    // positions may be changed in part and must not be used.
    bool apply(std::string_view changes, std::string_view removed, std::string_view order) {
        if (!isNullText(removed) && removed != "[]") {
            const OrderedJson ids = decodeJson(removed);
            if (ids.is_array()) {
                for (const OrderedJson& id : ids) {
                    if (!id.is_string()) continue;
                    auto it = slotOfAsset_.find(id.get_ref<const std::string&>());
                    if (it == slotOfAsset_.end()) continue;
                    // The slot is marked and not erased, because the indexes held for the assets
                    // behind it would shift otherwise.
                    slots_[it->second].live = false;
                    slotOfAsset_.erase(it);
                }
            }
        }
        if (startsObject(changes) && !put(changes)) return false;
        if (!isNullText(order)) {
            const OrderedJson ids = decodeJson(order);
            if (ids.is_array()) reorder(ids);
        }
        return true;
    }
    // The positions decoded; nothing when one of them does not decode.
    std::optional<DecodedPositions> decoded() const {
        PositionSnapshotMap map;
        DecodedPositions out;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const Slot& slot = slots_[i];
            // Skips a removed position but keeps its index, so slotOfAsset_ can be copied as it
            // stands and still points at the right slots in the decoded map.
            if (!slot.live) continue;
            const OrderedJson raw = decodeJson(slot.text);
            if (!raw.is_object()) return std::nullopt;
            map.setSlot(i, decodePositionSnapshot(slot.key, raw));
        }
        // Emptied slots at the end still count: a position taken in later goes after them.
        if (map.slotCount() < slots_.size()) {
            // Filling the last slot and emptying it again stretches the map to the same length. If
            // A is in slot 0 and a removed B was in slot 1, the count must be 2, so that a later C
            // gets slot 2 here as it does in a whole decode.
            map.setSlot(slots_.size() - 1, std::make_shared<const PositionSnapshot>());
            map.setSlot(slots_.size() - 1, nullptr);
        }
        out.slotOfAsset = slotOfAsset_;
        out.map = std::make_shared<const PositionSnapshotMap>(std::move(map));
        return out;
    }

private:
    // `text` is a view into the list being read, so that list must outlive these slots. The key is
    // kept because decodePositionSnapshot falls back on it when the object names no asset id.
    struct Slot {
        std::string key;
        std::string assetId;
        std::string_view text;
        bool live = false;
    };

    // Each object member of `object` into the slot of its asset, a new one at the end.
    bool put(std::string_view object) {
        const auto members = RawMembers::of(object);
        if (!members) return false;
        for (auto& [key, text] : members->distinct()) {
            if (!startsObject(text)) continue;
            std::string assetId;
            // Splitting the object just to learn its asset id is the slow way, taken when a quick
            // look at its beginning doesn't settle the matter.
            if (!writtenWithItsKey(key, text)) {
                const auto position = RawMembers::of(text);
                if (!position) return false;
                const OrderedJson id = position->decoded("assetId");
                assetId = id.is_null() ? key : jsonText(id);
            } else {
                assetId = key;
            }
            // The index tried is the one past the end. If the asset is new, that index is what
            // comes back and a slot is appended for it; a known asset gives a smaller index and
            // its slot is overwritten in place.
            auto [it, inserted] = slotOfAsset_.try_emplace(assetId, slots_.size());
            if (it->second == slots_.size()) slots_.emplace_back();
            slots_[it->second] = Slot{key, std::move(assetId), text, true};
        }
        return true;
    }

    // Whether a position's text names its key as its asset id, first and only, as the writer writes it.
    static bool writtenWithItsKey(const std::string& key, std::string_view text) {
        // For the key X the text must begin with {"assetId":"X". The length is checked with one
        // byte more for the closing quote, before that byte is looked at.
        constexpr std::string_view head = "{\"assetId\":\"";
        if (!text.starts_with(head) || text.size() < head.size() + key.size() + 1) return false;
        if (text.substr(head.size(), key.size()) != key || text[head.size() + key.size()] != '"') return false;
        // A key with a quote or a backslash is escaped in the text, so comparing bytes proves
        // nothing and the object is split instead.
        if (key.find_first_of("\\\"") != std::string::npos) return false;
        // A second "assetId" further on, even within another value, makes the quick answer
        // doubtful, so it is turned down as well.
        return text.find("\"assetId\"", head.size()) == std::string_view::npos;
    }

    // Lists the named ids first and the remaining ones after them, with the same rules as the
    // order step of applyPositionChanges. Emptied slots disappear and the indexes start again from
    // 0.
    void reorder(const OrderedJson& ids) {
        std::vector<Slot> ordered;
        std::unordered_map<std::string, std::size_t> slotOfAsset;
        auto place = [&](const std::string& id) {
            auto it = slotOfAsset_.find(id);
            if (it == slotOfAsset_.end() || slotOfAsset.count(id) != 0) return;
            slotOfAsset.emplace(id, ordered.size());
            ordered.push_back(slots_[it->second]);
        };
        for (const OrderedJson& id : ids) {
            if (id.is_string()) place(id.get_ref<const std::string&>());
        }
        for (const Slot& slot : slots_) {
            // A removed slot still carries its asset id, and that asset may live again further
            // back. With a removed A, then B, then A again, the order has to be B, A; placing from
            // the removed slot would give A, B.
            if (slot.live) place(slot.assetId);
        }
        slots_ = std::move(ordered);
        slotOfAsset_ = std::move(slotOfAsset);
    }

    std::vector<Slot> slots_;
    std::unordered_map<std::string, std::size_t> slotOfAsset_;
};

}  // namespace

// Returns the last snapshot dated before `from` and those after it up to, but not including,
// `before`. With the days 1 to 5, from 3 and before 5, that is 2, 3 and 4. Nothing means that this
// shortcut can't be taken, and the caller has to decode the list whole.
std::optional<std::vector<DailyAccountSnapshot>> decodeStoredSnapshotTail(std::string_view text, LocalDate from,
                                                                         std::optional<LocalDate> before) {
    // Only the extent of the earlier snapshots is checked: what they hold but for their positions is
    // never read. Their positions are passed on as the snapshots are met, each once the next one dated
    // before `from` shows it is not the last: no snapshot's members are kept beyond that (kept for a
    // long history's every day, they ran to megabytes an account).
    const auto elements = splitJsonArray(text);
    if (!elements) return std::nullopt;
    // A snapshot that lists its positions whole sets them anew: what came before it no longer counts,
    // a failure to pass them on included.
    auto listsChanges = [&](const RawMembers& m) {
        return isNullText(m.raw("positions")) &&
               (!isNullText(m.raw("positionChanges")) || !isNullText(m.raw("positionsRemoved")));
    };
    RawPositions passed;
    // Can be set by a day of changes and is cleared again by a later day that lists its positions
    // whole, so it must not end the loop early and is looked at after it.
    bool failed = false;
    auto passOn = [&](const RawMembers& m) {
        if (listsChanges(m)) {
            if (!passed.apply(m.raw("positionChanges"), m.raw("positionsRemoved"), m.raw("positionOrder")))
                failed = true;
        } else {
            failed = !passed.setWhole(m.raw("positions"));
        }
    };
    std::vector<LocalDate> dates(elements->size());
    std::vector<char> objects(elements->size(), 0);  // skipped otherwise, as a whole decode skips them
    std::size_t first = 0;  // the last snapshot dated before `from`, else the first
    std::optional<RawMembers> last;  // that snapshot so far, its positions not passed on yet
    std::optional<LocalDate> previous;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const std::string_view element = (*elements)[i];
        if (!startsObject(element)) continue;
        std::optional<RawMembers> members = RawMembers::of(element);
        if (!members) return std::nullopt;
        const LocalDate date = snapshotDate(*members);
        // Out of date order the stored order and the days' order part: decoded whole instead.
        if (previous && date < *previous) return std::nullopt;
        previous = date;
        objects[i] = 1;
        dates[i] = date;
        if (date < from) {
            // A snapshot is passed on when the next one before `from` turns up, so the last of
            // them is held back. The second loop decodes that one in full and applies its changes
            // itself; passing it on as well would lay them over the positions twice.
            if (last) passOn(*last);
            last = std::move(members);
            first = i;
        }
    }
    if (failed) return std::nullopt;
    // The positions as they stood just before the first snapshot returned. If no snapshot is dated
    // before `from`, nothing was passed on and this is empty, which suits the first element of a
    // list.
    auto positions = passed.decoded();
    if (!positions) return std::nullopt;
    std::vector<DailyAccountSnapshot> out;
    out.reserve(elements->size() - first);
    // Each decode moves `positions` on, so the elements are taken in order. The first object is
    // kept whatever its date is, because `before` is compared just once the result holds
    // something.
    for (std::size_t i = first; i < elements->size(); ++i) {
        if (!objects[i]) continue;
        // In date order (checked above): the rest lie on or after `before` too.
        if (before && !out.empty() && !(dates[i] < *before)) break;
        const OrderedJson snapshot = decodeJson((*elements)[i]);
        if (!snapshot.is_object()) return std::nullopt;
        out.push_back(decodeAccountSnapshot(snapshot, *positions));
    }
    return out;
}

// Finds how much of a stored list can stay when the snapshots from `before` on are written again:
// the text up to the last one dated earlier, without the closing bracket, and that snapshot's
// date. It is the head encodeStoredSnapshotListAfter takes.
std::optional<StoredSnapshotHead> storedSnapshotHead(std::string_view text, LocalDate before) {
    const auto elements = splitJsonArray(text);
    if (!elements || elements->size() < 2) return std::nullopt;
    std::optional<std::size_t> last;
    std::optional<LocalDate> previous;
    LocalDate lastDate;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const std::string_view element = (*elements)[i];
        if (!startsObject(element)) return std::nullopt;
        const auto members = RawMembers::of(element);
        if (!members) return std::nullopt;
        const LocalDate date = snapshotDate(*members);
        // Dates must rise strictly here, while the tail reader also accepts equal ones. Two
        // snapshots of one day give nothing, and the list is encoded whole.
        if (previous && !(*previous < date)) return std::nullopt;
        previous = date;
        // The list's last snapshot isn't chosen even when it is dated early enough. With the days
        // 1 to 4 and `before` at 10, the head ends with day 3.
        if (!(date < before) || i + 1 == elements->size()) continue;
        // Positions listed whole after the first: a text this writer would write otherwise, or one of
        // positions that do not diff; encoded whole instead.
        if (i > 0 && !isNullText(members->raw("positions"))) return std::nullopt;
        last = i;
        lastDate = date;
    }
    if (!last) return std::nullopt;
    const std::string_view element = (*elements)[*last];
    // The element is a view into `text`, so the distance between the pointers is its offset. In
    // [{a},{b},{c}] with {b} chosen it starts at 5 and is 3 long, so the head is the first 8
    // bytes, [{a},{b}.
    const auto end = static_cast<std::size_t>(element.data() + element.size() - text.data());
    return StoredSnapshotHead{text.substr(0, end), lastDate};
}

namespace {

// A lot row as writeLotRow writes it.
bool readLotRow(RowCursor& in, Lot& lot) {
    // Reads in the order written and stops at the first thing that doesn't fit. After false the
    // lot may be filled in part, and the callers drop it together with the whole account.
    if (!in.take('[') || !in.optString(lot.openActivityId) || !in.take(',')) return false;
    // A bracket at this place means a whole id in an array of its own; otherwise the text is the
    // tail to be joined to the opening activity id.
    if (in.take('[')) {
        if (!in.string(lot.id) || !in.take(']')) return false;
    } else {
        std::string tail;
        if (!in.string(tail)) return false;
        lot.id = lot.openActivityId ? *lot.openActivityId + tail : std::move(tail);
    }
    std::string day;
    std::int64_t sequence = 0;
    const bool read = in.take(',') && in.decimal(lot.originalQuantity) && in.take(',') && in.decimal(lot.splitRatio) &&
                      in.take(',') && in.decimal(lot.quantity) && in.take(',') && in.decimal(lot.cost) &&
                      in.take(',') && in.decimal(lot.bookCostAccount) && in.take(',') &&
                      in.decimal(lot.bookCostBase) && in.take(',') && in.string(day) && in.take(',') &&
                      in.string(lot.currency) && in.take(',') && in.integer(sequence) && in.take(',') &&
                      in.optDecimal(lot.acquisitionFxToAccount) && in.take(',') &&
                      in.optDecimal(lot.acquisitionFxToBase) && in.take(',') && in.decimal(lot.fee) && in.take(',') &&
                      in.decimal(lot.tax) && in.take(',') && in.boolean(lot.transferred) && in.take(',') &&
                      in.boolean(lot.bookCostBaseKnown) && in.take(']');
    // Compared while it still has 64 bits, because narrowing first would turn 3000000000 into some
    // other number that looks valid.
    if (!read || sequence < std::numeric_limits<int>::min() || sequence > std::numeric_limits<int>::max()) return false;
    lot.sequence = static_cast<int>(sequence);
    const auto acquired = jsonDateText(day);
    // A day that doesn't parse refuses the row, where decodeLotRow would put in the epoch date.
    if (!acquired) return false;
    lot.acquiredAt = *acquired;
    return true;
}

// A position row as writeKeyframePosition writes it.
bool readPositionRow(RowCursor& in, PositionState& p) {
    // The id is read into a plain string first, since the cursor fills strings and the position
    // keeps its id as SharedText.
    std::string assetId;
    if (!in.take('[') || !in.string(assetId) || !in.take(',') || !in.string(p.currency)) return false;
    p.assetId = SharedText(assetId);
    for (Decimal* d : {&p.realized, &p.realizedBase, &p.income, &p.incomeBase, &p.fees, &p.taxes}) {
        if (!in.take(',') || !in.decimal(*d)) return false;
    }
    // No comma after the totals means a row of eight elements and so no lots. An empty lot array
    // is accepted too, although the writer leaves it out.
    if (in.take(',')) {
        if (!in.take('[')) return false;
        std::vector<Lot> lots;
        if (!in.take(']')) {
            do {
                Lot lot;
                if (!readLotRow(in, lot)) return false;
                lots.push_back(std::move(lot));
            } while (in.take(','));
            if (!in.take(']')) return false;
        }
        p.lots = std::move(lots);
    }
    return in.take(']');
}

// Paired by index with the array of totals in readAccountStateRows and in the order of
// writeTotals. A swap in one of them would make the reader refuse every state.
constexpr std::string_view kStateTotals[] = {"netContribution", "netContributionBase", "realized", "realizedBase",
                                             "income",          "incomeBase",          "fees",     "taxes"};

// One account of the row form: the object writeAccountStateWith writes around keyframe positions.
std::optional<AccountState> readAccountStateRows(const std::string& accountId, std::string_view text) {
    // Takes no detours: a member in another order or an unknown one gives nothing, and with it
    // decodeAccountStateRowsText gives up the whole text. The gain is that records are filled
    // straight from the text without a tree.
    RowCursor in(text);
    std::string currency;
    if (!in.take('{') || !in.key("currency") || !in.string(currency) || !in.take(',') || !in.key("cash") ||
        !in.take('{')) {
        return std::nullopt;
    }
    AccountState state(accountId, std::move(currency));
    if (!in.take('}')) {
        do {
            std::string code;
            Decimal amount;
            // The currency code is read as a string followed by a colon, since the names inside
            // the cash object aren't known beforehand, unlike the fixed members read with key().
            if (!in.string(code) || !in.take(':') || !in.decimal(amount)) return std::nullopt;
            state.addCash(code, amount);
        } while (in.take(','));
        if (!in.take('}')) return std::nullopt;
    }
    if (!in.take(',') || !in.key("positions") || !in.take('[')) return std::nullopt;
    if (!in.take(']')) {
        do {
            PositionState p;
            if (!readPositionRow(in, p)) return std::nullopt;
            placePosition(state, std::move(p));
        } while (in.take(','));
        if (!in.take(']')) return std::nullopt;
    }
    Decimal* totals[] = {&state.netContribution, &state.netContributionBase, &state.realized, &state.realizedBase,
                         &state.income,          &state.incomeBase,          &state.fees,     &state.taxes};
    for (std::size_t i = 0; i < std::size(totals); ++i) {
        if (!in.take(',') || !in.key(kStateTotals[i]) || !in.decimal(*totals[i])) return std::nullopt;
    }
    // Text left over after the closing brace refuses the state, so a longer or damaged value can't
    // pass as a shorter one.
    if (!in.take('}') || !in.atEnd()) return std::nullopt;
    return state;
}

// A disposal row as writeDisposalRow writes it.
bool readDisposalRow(RowCursor& in, LotDisposal& d) {
    std::int64_t day = 0;
    // The chain of && reads strictly from left to right and ends at the first mismatch, so the
    // order of the calls is the format itself and must follow writeDisposalRow.
    const bool read = in.take('[') && in.string(d.id) && in.take(',') && in.string(d.accountId) && in.take(',') &&
                      in.string(d.assetId) && in.take(',') && in.string(d.disposalActivityId) && in.take(',') &&
                      in.integer(day) && in.take(',') && in.decimal(d.quantity) && in.take(',') &&
                      in.decimal(d.costBasis) && in.take(',') && in.decimal(d.costBasisBase) && in.take(',') &&
                      in.decimal(d.proceeds) && in.take(',') && in.decimal(d.proceedsBase) && in.take(',') &&
                      in.decimal(d.realized) && in.take(',') && in.decimal(d.realizedBase) && in.take(',') &&
                      in.decimal(d.realizedAccount) && in.take(',') && in.string(d.currency) && in.take(',') &&
                      in.string(d.baseCurrency) && in.take(',') && in.boolean(d.costBasisBaseKnown) && in.take(',') &&
                      in.boolean(d.proceedsBaseKnown) && in.take(']');
    // Days of the years 0001 to 9999 only.
    if (!read || day < -719162 || day > 2932896) return false;
    // The range was checked while the day still had 64 bits, so this narrowing can't change it.
    d.date = LocalDate::fromEpochDay(static_cast<std::int32_t>(day));
    return true;
}

}  // namespace

// Writes 17 elements, and readDisposalRow takes them by place. The date goes out as its epoch day,
// 19723 for 2024-01-01, where writeDisposal writes a date value; the amounts have the same
// normalised text in both forms.
void writeDisposalRow(JsonWriter& w, const LotDisposal& d) {
    w.beginArray();
    w.string(d.id);
    w.string(d.accountId);
    w.string(d.assetId);
    w.string(d.disposalActivityId);
    w.integer(d.date.epochDay());
    for (const Decimal* v : {&d.quantity, &d.costBasis, &d.costBasisBase, &d.proceeds, &d.proceedsBase, &d.realized,
                             &d.realizedBase, &d.realizedAccount}) {
        w.string(projectionDecimalText(*v));
    }
    w.string(d.currency);
    w.string(d.baseCurrency);
    w.boolean(d.costBasisBaseKnown);
    w.boolean(d.proceedsBaseKnown);
    w.endArray();
}

// All or nothing: an account that the strict reader refuses makes the whole result empty, so a
// caller can't mistake a part of the accounts for all of them. decodeAccountStatesText would skip
// such an account or read it through a tree.
std::optional<InsertionOrderedMap<AccountState>> decodeAccountStateRowsText(std::string_view text) {
    const auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    std::vector<std::optional<AccountState>> states(members->size());
    forEachInParallel(members->size(), [&](std::size_t i) {
        states[i] = readAccountStateRows((*members)[i].first, (*members)[i].second);
    });
    InsertionOrderedMap<AccountState> out;
    for (auto& state : states) {
        // A repeated account id is refused too. Otherwise one of the two states would be lost
        // without notice.
        if (!state || out.contains(state->id())) return std::nullopt;
        std::string key = state->id();
        out.put(key, std::move(*state));
    }
    return out;
}

// Reads one account as KeyframeStateEncoder::encode writes it. The id comes from the caller
// because the text doesn't hold it.
std::optional<AccountState> decodeKeyframeStateText(const std::string& accountId, std::string_view text) {
    return readAccountStateRows(accountId, text);
}

std::optional<std::vector<LotDisposal>> decodeDisposalRowsText(std::string_view text) {
    const auto elements = splitJsonArray(text);
    if (!elements) return std::nullopt;
    constexpr std::size_t kSlice = 4096;
    // Rounds up so that the remainder gets a slice: 10000 rows give (10000 + 4095) / 4096 = 3
    // slices, the last with 1808 rows. No rows give no slices, and the result is an empty list and
    // not nothing.
    const std::size_t slices = (elements->size() + kSlice - 1) / kSlice;
    // Has its full size from the start, so the slices fill separate elements and the vector
    // doesn't move while threads write to it.
    std::vector<LotDisposal> out(elements->size());
    std::atomic<bool> refused{false};
    forEachInParallel(slices, [&](std::size_t s) {
        const std::size_t end = std::min(elements->size(), (s + 1) * kSlice);
        // Looks at the flag before each row, so once one slice meets a bad row the others stop
        // soon and don't read on for a result that will be dropped.
        for (std::size_t i = s * kSlice; i < end && !refused; ++i) {
            RowCursor in((*elements)[i]);
            // A row must also end where its element ends; otherwise extra text after it would go
            // unnoticed.
            if (!readDisposalRow(in, out[i]) || !in.atEnd()) refused = true;
        }
    });
    if (refused) return std::nullopt;
    return out;
}

}  // namespace qv
