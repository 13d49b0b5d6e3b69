#pragma once

// The JSON texts in which the projection keeps its derived state between runs: the cache text of
// the "@cache" row (its facts in the "@facts" row), the keyframe payloads (one account state each), the compacted daily snapshots of
// an account and the issue lists. Member names, order and defaults are a stored format.
//
// Account states are written losslessly: every position with every lot, so that a refold seeded from
// a stored state realises later sales against the same lots as a full run. Decoders still accept the
// older form without "lots" (one lot standing for the whole position).

#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/account_state.h"
#include "kernel/kernel_records.h"
#include "portfolio/data/projection_json.h"

namespace qv {

class KernelResult;
using AccountSnapshotMap = InsertionOrderedMap<std::vector<DailyAccountSnapshot>>;

// The normalised text of a decimal: 12 places, rounded half away from zero, dust as 0.
std::string projectionDecimalText(const Decimal& value);
// A decimal of any JSON value: null, an unparsable text or another kind gives 0.
Decimal projectionDecimal(const OrderedJson& value);

void writeAccountState(JsonWriter& out, const AccountState& state);
std::string encodeAccountState(const AccountState& state);

// The keyframe payloads: the successive states of one account (its keyframes, in date order) in the
// keyframe form, which decodeAccountState reads as well as the object form above. The account's
// members are the same; each position is an array of its asset id, currency, six totals and lot rows,
// each lot an array of its fields in a fixed order. A position's quantity and costs, sums over its
// lots, are not written. Member names were most of a large ledger's keyframe bytes. A position equal
// to the one the previous state held is not written again but its text reused. The states given must
// stay alive as long as the encoder.
class KeyframeStateEncoder {
public:
    std::string encode(const AccountState& state);

private:
    struct Written {
        const PositionState* position = nullptr;
        std::string text;
    };
    std::unordered_map<std::string, Written> previous_;
    std::size_t lastSize_ = 0;
};
void writeDisposal(JsonWriter& out, const LotDisposal& disposal);
// The row form of a disposal, as the cache text keeps them ("disposalRows"): an array of its id,
// account, asset and activity ids, epoch day, the eight amounts at 12 places, currency, base
// currency and the two flags.
void writeDisposalRow(JsonWriter& out, const LotDisposal& disposal);
void writeIssue(JsonWriter& out, const ActivityIssue& issue);
// The issue list: a compact array of issue objects; "[]" for none.
std::string encodeIssues(const std::vector<const ActivityIssue*>& issues);
std::string encodeIssues(const std::vector<ActivityIssue>& issues);
void writeAccountSnapshot(JsonWriter& out, const DailyAccountSnapshot& snapshot);
// An account's snapshot payload: an array of snapshot objects in the given order.
std::string encodeAccountSnapshotList(const std::vector<const DailyAccountSnapshot*>& snapshots);
// The stored form of the same list: the first snapshot whole; each later one lists, instead of
// "positions", only the positions that differ from the snapshot before it ("positionChanges"), the
// asset ids it no longer holds ("positionsRemoved") and, when the changes alone would not give the
// positions' order, every asset id in order ("positionOrder"). decodeAccountSnapshotList reads both
// forms.
std::string encodeStoredSnapshotList(const std::vector<const DailyAccountSnapshot*>& snapshots);
// The same list text for a list whose snapshots up to `last` are stored as `head` (storedSnapshotHead)
// and go on with `rest`, each after the one before.
std::string encodeStoredSnapshotListAfter(std::string_view head, const DailyAccountSnapshot& last,
                                          const std::vector<const DailyAccountSnapshot*>& rest);
// The cache text: fixed members, base currency, as-of key, facts, account states, disposals and
// issues, in that order. The states are written as "accountStateRows" (account id → the state in the
// keyframe form) and the disposals as "disposalRows"; texts of earlier builds hold the object forms
// "accountStates" and "disposals", and still load. The facts leave their quotes to the quote rows (kQuotesFromRows); texts of
// earlier builds also hold "quoteVersions" and the quotes themselves, and still load.
// `storedFacts`, when given, is the facts member as stored earlier for facts that write alike
// (sameStoredFacts): it is taken as it is instead of written anew. `factsText`, when given, receives
// the facts member as written.
std::string encodeProjectionSnapshot(const KernelResult& result, const std::string& asOfKey,
                                     const std::string& baseCurrency, std::string_view storedFacts = {},
                                     std::string* factsText = nullptr);
// The same cache text with its facts kept apart, in a row of their own: instead of "facts" it holds
// "factsHead" (factsHeadText of `factsText`, what serving the projection needs of them) and "factsRow"
// (the digest of the whole facts text, which tells whether the row read with it is the one written
// with it). For facts that leave their quotes to the quote rows. With `statesApart` the account
// states are left out too and their "accountStateRows" text (an object) goes there instead.
std::string encodeProjectionSnapshotApart(const KernelResult& result, const std::string& asOfKey,
                                          const std::string& baseCurrency, std::string_view factsText,
                                          std::string_view factsDigest, std::string* statesApart = nullptr);
// What the cache text takes from the result alone, whatever its facts: the "accountStateRows" object,
// the "disposalRows" array, and the issues and scope flows as the text's last members. Made ahead of
// the facts.
struct CacheTextBody {
    std::string states;
    std::string disposals;
    std::string rest;
};
CacheTextBody encodeCacheTextBody(const KernelResult& result);
// encodeProjectionSnapshot with the body of the result's cache text made ahead.
std::string encodeProjectionSnapshot(CacheTextBody body, const KernelResult& result, const std::string& asOfKey,
                                     const std::string& baseCurrency, std::string_view storedFacts = {},
                                     std::string* factsText = nullptr);
// encodeProjectionSnapshotApart from the body and the facts head (factsHeadText) made ahead. With
// `disposalsApart` the disposals are left out too and their "disposalRows" text (an array) goes there.
std::string encodeProjectionSnapshotApart(CacheTextBody body, const std::string& asOfKey,
                                          const std::string& baseCurrency, std::string_view factsHead,
                                          std::string_view factsDigest, std::string* statesApart = nullptr,
                                          std::string* disposalsApart = nullptr);

// Account id → state; empty unless the value is an object. Members that are not objects are skipped.
InsertionOrderedMap<AccountState> decodeAccountStates(const OrderedJson& value);
// The same from the stored text, the accounts decoded in parallel.
InsertionOrderedMap<AccountState> decodeAccountStatesText(std::string_view text);
AccountState decodeAccountState(const std::string& accountId, const OrderedJson& object);
std::vector<LotDisposal> decodeDisposals(const OrderedJson& value);
// The same from the stored text, read without building a tree of it.
std::vector<LotDisposal> decodeDisposalsText(std::string_view text);
// The row forms of the cache text, read straight into their records (the accounts, and slices of
// the disposals, in parallel). Read strictly: nothing when any part is not as the writer writes it,
// so that a damaged text is never taken for a projection.
std::optional<InsertionOrderedMap<AccountState>> decodeAccountStateRowsText(std::string_view text);
// One state in the keyframe form (a keyframe payload, as KeyframeStateEncoder writes it) read straight
// into its record, as strictly: nothing when it is not as written, for the tree reader to decide.
std::optional<AccountState> decodeKeyframeStateText(const std::string& accountId, std::string_view text);
std::optional<std::vector<LotDisposal>> decodeDisposalRowsText(std::string_view text);
std::vector<ActivityIssue> decodeIssues(const OrderedJson& value);
// The "scopeFlows" member: epoch day → flow of the "@scope" days that have one, in day order.
// Absent when the value is not such a list of days, so that the flows are made again instead.
std::optional<std::vector<std::pair<std::int64_t, DailyFlow>>> decodeScopeFlows(const OrderedJson& value);
AccountSnapshotMap decodeAccountSnapshots(const OrderedJson& value);
// Snapshots in the stored order; a snapshot that lists position changes takes the positions of the
// one before it with the changes applied (sharing the positions that did not change).
std::vector<DailyAccountSnapshot> decodeAccountSnapshotList(const OrderedJson& value);
// The stored snapshots of a stored list text (encodeStoredSnapshotList) from the last one dated
// before `from` on (all of them when none is), as decodeAccountSnapshotList decodes them: the earlier
// ones are read only for the positions they pass on. Nothing when the snapshots are not in date
// order or the text does not decode. With `before`, the snapshots dated on or after it but the first
// one given are left out.
std::optional<std::vector<DailyAccountSnapshot>> decodeStoredSnapshotTail(
    std::string_view text, LocalDate from, std::optional<LocalDate> before = std::nullopt);
// A stored list text (encodeStoredSnapshotList) up to and with its last snapshot dated before `before`
// but for its last one, with that snapshot's date: what the text of a list whose snapshots before
// `before` are the same begins with. Nothing when there is no such snapshot, the snapshots are not in
// strict date order, one of them is no object, or one before it lists its positions whole after the
// first.
struct StoredSnapshotHead {
    std::string_view text;  // from the '[' to the end of that snapshot
    LocalDate lastDate;
};
std::optional<StoredSnapshotHead> storedSnapshotHead(std::string_view text, LocalDate before);

}  // namespace qv
