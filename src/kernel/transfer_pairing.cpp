/*
 * Matches the out leg and the in leg of transfers and of asset conversions, and turns what cannot
 * be matched into warnings. Both resolvers work alike: they filter the activities, group them by a
 * text key in order of first appearance, then run a chain of checks in which a failed one skips to
 * the next group, so a pair is pushed only at the end of the chain. Conversion subtypes go to one
 * resolver and are passed over by the other. Groups point into the facts' activities, which must
 * stay unchanged during a call.
 */
#include "kernel/transfer_pairing.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/text/strings.h"
#include "kernel/flat_text_index.h"
#include "kernel/kernel_decimal.h"

namespace qv {

namespace {

using AT = ActivityType;
using ST = ActivitySubtype;

bool hasAsset(const CanonicalActivity& a) {
    return a.assetId.has_value();
}

KernelDiagnostic pairingWarning(std::string message, const CanonicalActivity& a) {
    return KernelDiagnostic::make(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning, std::move(message),
                                  {.activityId = a.id, .accountId = a.accountId});
}

// Changes ASCII letters only, whatever the locale, so "usd" and "USD" compare equal while other
// bytes stay as they are.
std::string upperTrimmed(std::string_view text) {
    std::string out(trimView(text));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// An unknown account counts as out of scope. The null test must come first, as the later ones
// dereference the account.
bool outOfScope(const InsertionOrderedMap<KernelAccount>& accounts, const std::string& accountId) {
    const KernelAccount* account = accounts.find(accountId);
    return account == nullptr || account->isArchived || account->trackingMode == KernelTrackingMode::holdings;
}

template <typename KeyOf>
std::vector<std::pair<std::string, std::vector<const CanonicalActivity*>>> groupInOrder(
    const std::vector<const CanonicalActivity*>& members, KeyOf keyOf) {
    std::vector<std::pair<std::string, std::vector<const CanonicalActivity*>>> groups;
    // Maps a key to its position in groups, so the result follows first appearance and not hash
    // order: keys B, A, B give B with two members, then A with one.
    std::unordered_map<std::string, std::size_t> index;
    for (const CanonicalActivity* a : members) {
        std::string key = keyOf(*a);
        // The key is passed as an lvalue and copied into the index, which leaves it intact for the
        // move below. The size taken here is the position the new group is about to get.
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) groups.emplace_back(std::move(key), std::vector<const CanonicalActivity*>{});
        groups[it->second].second.push_back(a);
    }
    return groups;
}

// A group of legs by their own group id, read where it lies: only its first two legs are held,
// as a group of any other size is refused whole.
struct LegGroup {
    // Views the first leg's own group id, so it is valid only while that activity lives.
    std::string_view key;
    const CanonicalActivity* legs[2] = {nullptr, nullptr};
    // Counts legs beyond the two held as well, so a size of exactly 2 means that both pointers are
    // set.
    std::size_t size = 0;
};

// groupInOrder by the legs' group ids: a transfer ledger holds thousands of groups, and a copied key
// and a list per group cost more than the pairing.
std::vector<LegGroup> groupByGroupId(const std::vector<const CanonicalActivity*>& members) {
    std::vector<LegGroup> groups;
    FlatTextIndex<std::size_t> index(members.size());
    for (const CanonicalActivity* a : members) {
        // Dereferenced without a test: callers must pass only activities that have a group id.
        const std::string_view key = *a->sourceGroupId;
        auto [at, inserted] = index.tryEmplace(key, groups.size());
        if (inserted) groups.push_back(LegGroup{key});
        // Taken after the push, which may reallocate the vector and would leave an earlier
        // reference dangling.
        LegGroup& group = groups[*at];
        if (group.size < 2) group.legs[group.size] = a;
        ++group.size;
    }
    return groups;
}

// The two legs of a group that holds exactly one out leg and one in leg; absent otherwise.
template <typename IsOut>
std::optional<std::pair<const CanonicalActivity*, const CanonicalActivity*>> oneOutOneIn(
    const std::vector<const CanonicalActivity*>& group, IsOut isOut) {
    const CanonicalActivity* out = nullptr;
    const CanonicalActivity* in = nullptr;
    int outs = 0;
    int ins = 0;
    for (const CanonicalActivity* a : group) {
        // Whatever isOut rejects counts as an in leg, so the group must already be limited to the
        // two kinds.
        if (isOut(*a)) {
            ++outs;
            out = a;
        } else {
            ++ins;
            in = a;
        }
    }
    if (group.size() != 2 || outs != 1 || ins != 1) return std::nullopt;
    return std::make_pair(out, in);
}

// Gives the first failed check as text for the warning, or nothing if the pair is valid. The order
// matters: once the dates match, out.date stands for both legs, and the split scan dereferences
// both asset ids without testing them again.
std::optional<std::string> conversionPairInvalidReason(const CanonicalFacts& facts, const CanonicalActivity& in,
                                                       const CanonicalActivity& out) {
    if (in.date != out.date) return "跨日";
    if (!out.assetId || !in.assetId || *out.assetId == *in.assetId) return "资产缺失或相同";
    const Decimal& dust = dustThreshold();
    if (out.quantity <= dust || in.quantity <= dust) return "数量不足";
    if (out.fee.sign() > 0 || out.tax.sign() > 0 || in.fee.sign() > 0 || in.tax.sign() > 0) {
        return "带有费用或税";
    }
    // Accounts are not compared, so a split of either asset on that day refuses the pair whichever
    // account it is booked in.
    for (const CanonicalActivity& a : facts.activities) {
        if (a.type == AT::split && a.date == out.date && a.assetId &&
            (*a.assetId == *out.assetId || *a.assetId == *in.assetId)) {
            return "当日存在拆股";
        }
    }
    return std::nullopt;
}
}  // namespace

std::vector<TransferPair> resolveTransferPairs(const CanonicalFacts& facts,
                                               std::vector<KernelDiagnostic>& diagnostics) {
    std::vector<const CanonicalActivity*> members;
    for (const CanonicalActivity& a : facts.activities) {
        if (!a.sourceGroupId || hasSubtype(a, {ST::conversionOut, ST::conversionIn})) continue;
        if (a.type != AT::transferIn && a.type != AT::transferOut) continue;
        members.push_back(&a);
    }
    const Decimal& dust = dustThreshold();
    std::vector<TransferPair> pairs;
    for (const LegGroup& group : groupByGroupId(members)) {
        std::string key(group.key);
        const CanonicalActivity* out = nullptr;
        const CanonicalActivity* in = nullptr;
        if (group.size == 2) {
            const bool firstOut = group.legs[0]->type == AT::transferOut;
            const bool secondOut = group.legs[1]->type == AT::transferOut;
            // Members are transfers in or out only, so equal flags mean two legs of the same
            // direction, and both pointers stay null.
            if (firstOut != secondOut) {
                out = firstOut ? group.legs[0] : group.legs[1];
                in = firstOut ? group.legs[1] : group.legs[0];
            }
        }
        // Covers a lone leg, three or more legs and two of one direction. A group is created
        // together with its first leg, so legs[0] is set here.
        if (out == nullptr) {
            diagnostics.push_back(
                pairingWarning("转账组 " + key + " 不是有效的一出（transfer_out）一入（transfer_in）配对，按未配对处理",
                               *group.legs[0]));
            continue;
        }
        // Does not refuse the pair but is recorded on it; true also when both accounts are out of
        // scope.
        const bool crossesScope =
            outOfScope(facts.accounts, out->accountId) || outOfScope(facts.accounts, in->accountId);
        // One leg with an asset is enough, so a mix of security and cash is refused as an asset
        // mismatch below.
        const bool security = hasAsset(*out) || hasAsset(*in);
        const bool oneAccount = out->accountId == in->accountId;
        auto refuse = [&](const std::string& message, bool withAsset) {
            KernelDiagnostic d = pairingWarning(message, *out);
            if (withAsset) d.assetId = out->assetId;
            diagnostics.push_back(std::move(d));
        };
        bool exchange = false;
        if (security) {
            if (!hasAsset(*out) || !hasAsset(*in) || *out->assetId != *in->assetId) {
                refuse("转账组 " + key + " 的证券资产不一致，按未配对处理", true);
                continue;
            }
            if (oneAccount) {
                refuse("转账组 " + key + " 在同一账户内转移证券，按未配对处理", true);
                continue;
            }
            if (out->quantity <= dust || in->quantity <= dust) {
                refuse("转账组 " + key + " 的证券转账缺少数量，按未配对处理", true);
                continue;
            }
            // The quantities may differ by 0.5% of the larger one, with dust as the floor. For
            // 1000 and 996 the tolerance is 5 and the difference 4, so they pair; 1000 and 994
            // differ by 6 and do not.
            const Decimal larger = std::max(out->quantity, in->quantity);
            const Decimal tolerance = std::max(larger * Decimal("0.005"), dust);
            if (absDecimalValue(out->quantity - in->quantity) > tolerance) {
                refuse("转账组 " + key + " 的证券数量不一致（" + out->quantity.toString() + " / " +
                           in->quantity.toString() + "），按未配对处理",
                       true);
                continue;
            }
        } else {
            if (out->quantity > dust || in->quantity > dust) {
                refuse("转账组 " + key + " 的现金转账带有数量，按未配对处理", false);
                continue;
            }
            // Cash between two accounts skips these checks, so differing currencies or missing
            // amounts do not stop it from pairing.
            if (oneAccount) {
                if (upperTrimmed(out->currency) == upperTrimmed(in->currency)) {
                    refuse("转账组 " + key + " 在同账户内使用相同币种，按未配对处理", false);
                    continue;
                }
                const bool amounts = out->amount && out->amount->sign() > 0 && in->amount && in->amount->sign() > 0;
                if (!amounts) {
                    refuse("转账组 " + key + " 的同账户换汇缺少金额，按未配对处理", false);
                    continue;
                }
                // If either flag is not false the pair is still made, just not marked as an
                // exchange.
                exchange = out->externalTransfer == false && in->externalTransfer == false;
            }
        }
        // The key is moved away here, so refuse, which builds its messages from it, must not be
        // used after this.
        pairs.push_back(TransferPair{std::move(key), out->id, in->id, out->accountId, in->accountId, exchange, false,
                                     crossesScope});
    }
    return pairs;
}

std::vector<TransferPair> resolveConversionPairs(const CanonicalFacts& facts,
                                                 std::vector<KernelDiagnostic>& diagnostics) {
    std::vector<const CanonicalActivity*> members;
    for (const CanonicalActivity& a : facts.activities) {
        if (!hasSubtype(a, {ST::conversionOut, ST::conversionIn})) continue;
        // The activity is dropped alone. Its partner stays in the group and is then reported as
        // unpaired too.
        if (a.type != AT::adjustment) {
            diagnostics.push_back(pairingWarning("转换活动 " + a.id + " 的主类型必须是 ADJUSTMENT，按未配对处理", a));
            continue;
        }
        const KernelAsset* asset = a.assetId ? facts.assets.find(*a.assetId) : nullptr;
        if (asset == nullptr || isCashPlaceholderSymbol(asset->symbol)) {
            diagnostics.push_back(pairingWarning("转换活动 " + a.id + " 的资产不是可转换证券，按未配对处理", a));
            continue;
        }
        members.push_back(&a);
    }
    std::vector<TransferPair> pairs;
    // Without a usable group id, legs meet by account and day. Two such conversions in one account
    // on one day make a single group of four legs, which is refused whole; distinct group ids keep
    // them apart.
    auto keyOf = [](const CanonicalActivity& a) {
        if (a.sourceGroupId && !isBlank(*a.sourceGroupId)) return "conv:" + std::string(trimView(*a.sourceGroupId));
        return "conv:auto:" + a.accountId + ":" + a.date.dayKey();
    };
    for (const auto& [key, group] : groupInOrder(members, keyOf)) {
        const auto legs = oneOutOneIn(group, [](const CanonicalActivity& a) { return a.subtype == ST::conversionOut; });
        if (!legs) {
            for (const CanonicalActivity* a : group) {
                diagnostics.push_back(
                    pairingWarning("转换组 " + key + " 不是有效的一出一入配对，活动 " + a->id + " 将被忽略", *a));
            }
            continue;
        }
        const auto [out, in] = *legs;
        // Unlike outOfScope, an unknown account does not count here, and neither does the tracking
        // mode.
        auto archived = [&](const std::string& accountId) {
            const KernelAccount* account = facts.accounts.find(accountId);
            return account != nullptr && account->isArchived;
        };
        // Skipped without a warning, and before the cross-account check, so an archived account on
        // either side silences that one too.
        if (archived(out->accountId) || archived(in->accountId)) continue;
        if (out->accountId != in->accountId) {
            diagnostics.push_back(pairingWarning("转换组 " + key + " 跨账户，按未配对处理", *out));
            continue;
        }
        // The in leg goes first. Both legs are warned about on failure, each with its own asset
        // and date.
        if (auto reason = conversionPairInvalidReason(facts, *in, *out)) {
            for (const CanonicalActivity* a : group) {
                KernelDiagnostic d = pairingWarning("转换组 " + key + " " + *reason + "，两条活动都将被忽略", *a);
                d.assetId = a->assetId;
                d.date = a->date;
                diagnostics.push_back(std::move(d));
            }
            continue;
        }
        pairs.push_back(TransferPair{key, out->id, in->id, out->accountId, in->accountId, true, true, false});
    }
    return pairs;
}

}  // namespace qv
