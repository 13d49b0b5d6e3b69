/*
 * Turns a set of canonical facts into a ledger of economic events, one for each activity whose
 * account is known. Transfers and conversions are paired first, because a paired leg gets a
 * different contribution, flow and pair id from a lone one. Each activity then goes through a
 * short-lived compiler that works out its action, cash, contribution, flow and attribution in that
 * order, with the cash result feeding the next two. Problems in the data become diagnostics in the
 * ledger rather than failures, and the activity usually still yields an event. Once all events
 * exist they are put in ledger order, which relies on the pair ids set earlier. The synchronous
 * and the scheduled entry points run the same code and differ only in the scheduler they pass.
 */
#include "features/portfolio/domain/kernel/compile.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/text/strings.h"
#include "features/portfolio/domain/kernel/kernel_decimal.h"

namespace qv {

namespace {

using AT = ActivityType;
using ST = ActivitySubtype;

// The number of activities compiled between two progress reports, each followed by a scheduler
// checkpoint. A ledger of 250 activities reports at 100 and 200, and once more at 250 when it is
// done.
constexpr std::size_t kCompileSlice = 100;

// False for an activity without a subtype, whatever the list holds, so callers need not test for a
// missing subtype first.
bool hasSubtype(const CanonicalActivity& a, std::initializer_list<ST> subtypes) {
    if (!a.subtype) return false;
    return std::find(subtypes.begin(), subtypes.end(), *a.subtype) != subtypes.end();
}

bool hasAsset(const CanonicalActivity& a) {
    return a.assetId.has_value();
}

// Ties the diagnostic to the activity and its account only. Asset and date stay unset here, and
// callers that want them add them to the returned value.
KernelDiagnostic makeDiagnostic(DiagnosticCode code, DiagnosticSeverity severity, std::string message,
                                const CanonicalActivity& a) {
    KernelDiagnostic d;
    d.code = code;
    d.severity = severity;
    d.message = std::move(message);
    d.activityId = a.id;
    d.accountId = a.accountId;
    return d;
}

// Changes ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale. It lets " usd" and "USD" compare as the same currency.
std::string upperTrimmed(std::string_view text) {
    std::string out(trimView(text));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// ---- pairing ------------------------------------------------------------------------------------

bool outOfScope(const InsertionOrderedMap<KernelAccount>& accounts, const std::string& accountId) {
    // An account that is missing from the facts counts as out of scope, just like an archived one
    // or one tracked by holdings. A transfer with such an account on either side crosses the edge
    // of the portfolio.
    const KernelAccount* account = accounts.find(accountId);
    return account == nullptr || account->isArchived || account->trackingMode == KernelTrackingMode::holdings;
}

// Groups come out in the order in which their keys first appear, and members keep their input
// order. The hash map only finds a group's position in the vector; walking the map itself would
// make the order of pairs and diagnostics unpredictable.
template <typename KeyOf>
std::vector<std::pair<std::string, std::vector<const CanonicalActivity*>>> groupInOrder(
    const std::vector<const CanonicalActivity*>& members, KeyOf keyOf) {
    std::vector<std::pair<std::string, std::vector<const CanonicalActivity*>>> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const CanonicalActivity* a : members) {
        std::string key = keyOf(*a);
        // The map copies the key here, so the string is still whole and can be moved into the new
        // group on the next line.
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) groups.emplace_back(std::move(key), std::vector<const CanonicalActivity*>{});
        groups[it->second].second.push_back(a);
    }
    return groups;
}

// The two legs of a group that holds exactly one out leg and one in leg; absent otherwise.
template <typename IsOut>
std::optional<std::pair<const CanonicalActivity*, const CanonicalActivity*>> oneOutOneIn(
    const std::vector<const CanonicalActivity*>& group, IsOut isOut) {
    // Whatever is not an out leg is counted as an in leg, so callers must pass only activities of
    // those two kinds. Two out legs, a single leg or three legs all give no pair.
    const CanonicalActivity* out = nullptr;
    const CanonicalActivity* in = nullptr;
    int outs = 0;
    int ins = 0;
    for (const CanonicalActivity* a : group) {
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

// Pairs transfers by their shared source group id. A group that breaks a rule gets one warning and
// no pair, and its legs are later compiled as unpaired transfers. The checks run from the group's
// shape to its assets, accounts and quantities, so the warning names the first rule that failed.
std::vector<TransferPair> resolveTransferPairs(const CanonicalFacts& facts,
                                               std::vector<KernelDiagnostic>& diagnostics) {
    std::vector<const CanonicalActivity*> members;
    for (const CanonicalActivity& a : facts.activities) {
        // Conversion legs are left to resolveConversionPairs, which keeps an activity from ending
        // up in two pairs. A transfer without a group id stays unpaired and gets no warning at
        // this point.
        if (!a.sourceGroupId || hasSubtype(a, {ST::conversionOut, ST::conversionIn})) continue;
        if (a.type != AT::transferIn && a.type != AT::transferOut) continue;
        members.push_back(&a);
    }
    const Decimal& dust = dustThreshold();
    std::vector<TransferPair> pairs;
    for (const auto& [key, group] :
         groupInOrder(members, [](const CanonicalActivity& a) { return *a.sourceGroupId; })) {
        const auto legs = oneOutOneIn(group, [](const CanonicalActivity& a) { return a.type == AT::transferOut; });
        if (!legs) {
            // Such a group may have no out leg at all, so the warning is attached to its first
            // member.
            diagnostics.push_back(
                makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                               "转账组 " + key + " 不是有效的一出（transfer_out）一入（transfer_in）配对，按未配对处理",
                               *group.front()));
            continue;
        }
        const auto [out, in] = *legs;
        // A pair that crosses the scope is still kept as a pair. Only its flow changes: flowFor
        // then treats the leg as external instead of internal.
        const bool crossesScope =
            outOfScope(facts.accounts, out->accountId) || outOfScope(facts.accounts, in->accountId);
        // One leg with an asset is enough to make this a security transfer, so a group with an
        // asset on just one side is refused below and not taken for a cash transfer.
        const bool security = hasAsset(*out) || hasAsset(*in);
        const bool oneAccount = out->accountId == in->accountId;
        // Warnings about a group with two proper legs go to the out leg. The asset is added only
        // for security transfers.
        auto refuse = [&](const std::string& message, bool withAsset) {
            KernelDiagnostic d =
                makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning, message, *out);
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
            // The two quantities may differ by half a percent of the larger one, with the dust
            // threshold as the floor for tiny positions. For 1000 out and 996 in the limit is 5
            // and the gap 4, so they pair; with 994 in the gap is 6 and the group is refused.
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
            // Within a single account, a cash pair makes sense only as a currency exchange, so it
            // needs two different currencies and a positive amount on both legs.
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
                // Both legs must be marked explicitly as not external. The flag is optional, and
                // an unset one does not equal false, so such legs still form a pair but not an
                // exchange.
                exchange = out->externalTransfer == false && in->externalTransfer == false;
            }
        }
        pairs.push_back(
            TransferPair{key, out->id, in->id, out->accountId, in->accountId, exchange, false, crossesScope});
    }
    return pairs;
}

// Gives the text of the first rule that the pair breaks, or nothing when it is valid. The in leg
// comes before the out leg in the parameters, and since both have the same type the compiler will
// not notice a swap.
std::optional<std::string> conversionPairInvalidReason(const CanonicalFacts& facts, const CanonicalActivity& in,
                                                       const CanonicalActivity& out) {
    if (in.date != out.date) return "跨日";
    // The caller has already dropped legs without a known asset, so in practice this stops a
    // conversion of an asset into itself.
    if (!out.assetId || !in.assetId || *out.assetId == *in.assetId) return "资产缺失或相同";
    const Decimal& dust = dustThreshold();
    if (out.quantity <= dust || in.quantity <= dust) return "数量不足";
    if (out.fee.sign() > 0 || out.tax.sign() > 0 || in.fee.sign() > 0 || in.tax.sign() > 0) {
        return "带有费用或税";
    }
    // A split of either asset on the conversion day rules the pair out. The whole activity list is
    // searched for each pair that gets this far, so the cheaper checks come first.
    for (const CanonicalActivity& a : facts.activities) {
        if (a.type == AT::split && a.date == out.date && a.assetId &&
            (*a.assetId == *out.assetId || *a.assetId == *in.assetId)) {
            return "当日存在拆股";
        }
    }
    return std::nullopt;
}

// Pairs the conversion legs, with stricter rules than for transfers: legs must be adjustments of
// known, non-cash assets, in one account, on one day and free of charges. A leg that fails the
// first checks is dropped before grouping, which leaves its partner alone in the group and
// therefore reported as well.
std::vector<TransferPair> resolveConversionPairs(const CanonicalFacts& facts,
                                                 std::vector<KernelDiagnostic>& diagnostics) {
    std::vector<const CanonicalActivity*> members;
    for (const CanonicalActivity& a : facts.activities) {
        if (!hasSubtype(a, {ST::conversionOut, ST::conversionIn})) continue;
        if (a.type != AT::adjustment) {
            diagnostics.push_back(makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                                                 "转换活动 " + a.id + " 的主类型必须是 ADJUSTMENT，按未配对处理", a));
            continue;
        }
        const KernelAsset* asset = a.assetId ? facts.assets.find(*a.assetId) : nullptr;
        if (asset == nullptr || isCashPlaceholderSymbol(asset->symbol)) {
            diagnostics.push_back(makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                                                 "转换活动 " + a.id + " 的资产不是可转换证券，按未配对处理", a));
            continue;
        }
        members.push_back(&a);
    }
    std::vector<TransferPair> pairs;
    auto keyOf = [](const CanonicalActivity& a) {
        // Without a usable group id, legs are grouped by account and day. One out and one in leg
        // on a day then find each other, but two such conversions in the same account on that day
        // put four legs in one group, and all four are reported and left unpaired.
        if (a.sourceGroupId && !isBlank(*a.sourceGroupId)) return "conv:" + std::string(trimView(*a.sourceGroupId));
        return "conv:auto:" + a.accountId + ":" + a.date.dayKey();
    };
    for (const auto& [key, group] : groupInOrder(members, keyOf)) {
        const auto legs = oneOutOneIn(group, [](const CanonicalActivity& a) { return a.subtype == ST::conversionOut; });
        if (!legs) {
            // Unlike a broken transfer group, each leg gets its own warning here, because each is
            // named as ignored.
            for (const CanonicalActivity* a : group) {
                diagnostics.push_back(
                    makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                                   "转换组 " + key + " 不是有效的一出一入配对，活动 " + a->id + " 将被忽略", *a));
            }
            continue;
        }
        const auto [out, in] = *legs;
        // Conversions in an archived account are passed over without a diagnostic. An account that
        // is missing from the facts does not count as archived here.
        auto archived = [&](const std::string& accountId) {
            const KernelAccount* account = facts.accounts.find(accountId);
            return account != nullptr && account->isArchived;
        };
        if (archived(out->accountId) || archived(in->accountId)) continue;
        if (out->accountId != in->accountId) {
            diagnostics.push_back(makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                                                 "转换组 " + key + " 跨账户，按未配对处理", *out));
            continue;
        }
        if (auto reason = conversionPairInvalidReason(facts, *in, *out)) {
            // The reason concerns both legs, so both are reported, each with its own asset and
            // date.
            for (const CanonicalActivity* a : group) {
                KernelDiagnostic d = makeDiagnostic(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::warning,
                                                    "转换组 " + key + " " + *reason + "，两条活动都将被忽略", *a);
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

// ---- per activity -------------------------------------------------------------------------------

Decimal typeDirected(AT type, const Decimal& x) {
    // Sets the sign by the direction in which the type moves money and ignores the sign that was
    // stored: a buy of 100 or of -100 gives -100, a sell of either gives 100. Types without a cash
    // direction of their own, such as splits and adjustments, give zero.
    switch (type) {
    case AT::buy:
    case AT::withdrawal:
    case AT::transferOut:
    case AT::fee:
    case AT::tax:
        return -absDecimalValue(x);
    case AT::sell:
    case AT::dividend:
    case AT::interest:
    case AT::deposit:
    case AT::transferIn:
    case AT::credit:
        return absDecimalValue(x);
    default:
        return Decimal();
    }
}

// Compiles a single activity. It keeps references to the facts, the activity and the account and a
// pointer to the pair, so all of them must outlive it. An instance is meant for one call of
// compile(), which moves the collected diagnostics out.
class ActivityCompiler {
public:
    ActivityCompiler(const CanonicalFacts& facts, const CanonicalActivity& a, const KernelAccount& account,
                     const TransferPair* pair)
        : facts_(facts), a_(a), account_(account), pair_(pair) {
        // The multiplier stays at 1 when the activity has no asset or its asset is not among the
        // facts, so products with it need no special case.
        if (a.assetId) {
            if (const KernelAsset* asset = facts.assets.find(*a.assetId)) multiplier_ = asset->contractMultiplier();
        }
    }

    EconomicEvent compile(std::vector<KernelDiagnostic>& diagnostics) {
        EconomicEvent e;
        e.action = actionFor();
        // Cash has to be resolved before contribution and flow, since both read its gross.
        // Contribution and attribution are const and cannot raise anything, so the diagnostics
        // arrive in the order of action, cash and flow.
        e.cash = resolveCash();
        e.contribution = contributionFor(e.cash);
        e.flow = flowFor(e.cash);
        e.attributed = attributionFor();
        const bool tradeOrSplit = a_.type == AT::buy || a_.type == AT::sell || a_.type == AT::split;
        // A trade or split whose action was rejected is flagged, and so is an unknown type. The
        // event is still produced with its other parts filled in, so a buy without an asset can
        // carry a cash effect and yet be ignored.
        e.ignored = a_.type == AT::unknown || (e.action.kind == EventActionKind::none && tradeOrSplit);
        e.id = a_.id + ":event";
        e.activityId = a_.id;
        e.type = a_.type;
        e.subtype = a_.subtype;
        e.accountId = a_.accountId;
        e.date = a_.date;
        e.timestamp = a_.timestamp;
        e.sequence = a_.sequence;
        e.currency = a_.currency;
        e.charges = EventCharges{a_.fee, a_.tax};
        // The pair id is what later lets sortInLedgerOrder find the two legs of a conversion.
        if (pair_ != nullptr) e.pairId = pair_->key;
        for (KernelDiagnostic& d : diagnostics_) diagnostics.push_back(std::move(d));
        return e;
    }

private:
    void raise(DiagnosticCode code, DiagnosticSeverity severity, std::string message) {
        diagnostics_.push_back(makeDiagnostic(code, severity, std::move(message), a_));
    }

    // Quantity and unit price are taken over exactly as stored, with no change of sign and no
    // multiplier.
    EventAction withAsset(EventActionKind kind) const {
        EventAction action;
        action.kind = kind;
        action.assetId = a_.assetId;
        action.storedQuantity = a_.quantity;
        action.storedUnitPrice = a_.unitPrice;
        return action;
    }

    // Without an asset the kind is kept but nothing is said about a position, and a warning is
    // raised. resolveCash draws the same line: with an asset these kinds move no cash, without one
    // they are booked as cash.
    EventAction assetIncomeAction(EventActionKind kind) {
        if (!a_.assetId) {
            raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                  std::string(memberName(kind)) + " 活动 " + a_.id + " 缺少资产，按现金收入处理");
            EventAction action;
            action.kind = kind;
            return action;
        }
        return withAsset(kind);
    }

    EventAction actionFor() {
        using K = EventActionKind;
        // A subtype decides the action ahead of the type, so a subtype that has its own case here
        // never reaches the second switch. The position open and close subtypes break out of this
        // one and are handled by their type.
        if (a_.subtype) {
            switch (*a_.subtype) {
            case ST::drip:
                return assetIncomeAction(K::drip);
            case ST::stakingReward:
                // A staking reward without an asset is accepted as a cash reward, so it skips
                // assetIncomeAction and the warning that would come with it.
                if (!a_.assetId) return EventAction{K::stakingReward, {}, {}, {}, {}, {}};
                return assetIncomeAction(K::stakingReward);
            case ST::dividendInKind:
                return assetIncomeAction(K::dividendInKind);
            case ST::bonus:
                return EventAction{K::bonus, {}, {}, {}, {}, {}};
            case ST::rebate:
                return EventAction{K::rebate, {}, {}, {}, {}, {}};
            case ST::refund:
                return EventAction{K::refund, {}, {}, {}, {}, {}};
            case ST::reimbursement:
                return EventAction{K::reimbursement, {}, {}, {}, {}, {}};
            case ST::optionExpiry: {
                EventAction action = withAsset(K::optionExpiry);
                action.groupId = a_.sourceGroupId;
                return action;
            }
            case ST::returnOfCapital:
                if (!a_.assetId) {
                    raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                          "RETURN_OF_CAPITAL 活动 " + a_.id + " 缺少资产，按普通现金收入处理");
                    // The action falls back to none, but resolveCash still books the amount, which
                    // makes this ordinary cash income.
                    return EventAction::none();
                }
                return withAsset(K::returnOfCapital);
            case ST::notionalDistribution:
                return assetIncomeAction(K::notionalDistribution);
            case ST::conversionOut:
            case ST::conversionIn: {
                EventAction action = withAsset(*a_.subtype == ST::conversionOut ? K::conversionOut : K::conversionIn);
                action.groupId = a_.sourceGroupId;
                return action;
            }
            case ST::positionOpen:
            case ST::positionClose:
                break;
            }
        }
        switch (a_.type) {
        case AT::buy:
        case AT::sell:
            if (!a_.assetId) {
                raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::error,
                      std::string(a_.type == AT::buy ? "BUY" : "SELL") + " 活动 " + a_.id + " 缺少资产，已拒绝");
                return EventAction::none();
            }
            return withAsset(a_.type == AT::buy ? K::buy : K::sell);
        case AT::transferIn:
        case AT::transferOut: {
            // A transfer without an asset moves cash only; its effect lies in the cash and flow
            // parts and not in a position.
            if (!a_.assetId) return EventAction::none();
            EventAction action = withAsset(a_.type == AT::transferIn ? K::securityTransferIn : K::securityTransferOut);
            action.groupId = a_.sourceGroupId;
            return action;
        }
        case AT::split: {
            if (!a_.assetId) {
                raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                      "SPLIT 活动 " + a_.id + " 缺少资产，已忽略");
                return EventAction::none();
            }
            // The explicit ratio wins, then a positive amount, then the quantity. With quantity 2,
            // amount 0 and no explicit ratio the result is 2. An explicit ratio of 0 does not fall
            // back to the others and is rejected below.
            Decimal ratio = a_.quantity;
            if (a_.splitRatio) {
                ratio = *a_.splitRatio;
            } else if (a_.amount && a_.amount->sign() > 0) {
                ratio = *a_.amount;
            }
            if (ratio.sign() <= 0) {
                raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::error,
                      "SPLIT 活动 " + a_.id + " 的比例非法，已拒绝");
                return EventAction::none();
            }
            EventAction action;
            action.kind = K::split;
            action.assetId = a_.assetId;
            action.ratio = ratio;
            return action;
        }
        case AT::unknown:
            raise(DiagnosticCode::unknownActivityType, DiagnosticSeverity::error,
                  "活动 " + a_.id + " 类型未知，已拒绝");
            return EventAction::none();
        case AT::dividend:
        case AT::interest:
            // The income belongs to the position that paid it.
            if (a_.assetId) {
                EventAction action;
                action.assetId = a_.assetId;
                return action;
            }
            return EventAction::none();
        default:
            return EventAction::none();
        }
    }

    // Built by hand rather than through raise(), because this diagnostic also carries the asset
    // and the date.
    void missingCash() {
        KernelDiagnostic d = makeDiagnostic(DiagnosticCode::missingFinalCash, DiagnosticSeverity::warning,
                                            "活动 " + a_.id + " 缺少最终现金金额，按 0 记账", a_);
        d.assetId = a_.assetId;
        d.date = a_.date;
        diagnostics_.push_back(std::move(d));
    }

    // Tells whether a sell cost money because its charges exceeded the proceeds. The stored amount
    // alone may not show it, so it is checked against quantity, price and charges. One unit sold
    // at 1 with a fee of 5 leaves -4; a stored amount of 4 matches that within one minor unit, so
    // the sell is negative. Without a positive value nothing can be proven.
    bool sellIsProvenNegative(const Decimal& amount) const {
        const Decimal value = a_.quantity * a_.unitPrice * multiplier_;
        if (value.sign() <= 0) return false;
        const Decimal rest = value - a_.fee - a_.tax;
        if (rest.sign() >= 0) return false;
        return absDecimalValue(absDecimalValue(rest) - amount) <= minorUnitAmount(a_.currency);
    }

    // Works out the net cash that moves and the gross before charges, or nothing when no cash
    // moves. Subtypes are tested before types, and that order matters: a return of capital booked
    // as an adjustment has cash, while the later test on types would give it none.
    std::optional<CashEffect> resolveCash() {
        if ((hasSubtype(a_, {ST::drip, ST::dividendInKind, ST::notionalDistribution, ST::stakingReward}) &&
             a_.assetId) ||
            hasSubtype(a_, {ST::conversionOut, ST::conversionIn, ST::optionExpiry})) {
            return std::nullopt;
        }
        // A staking reward gets here only without an asset, since the test above has already
        // returned for one with an asset.
        if (hasSubtype(
                a_, {ST::returnOfCapital, ST::bonus, ST::stakingReward, ST::rebate, ST::refund, ST::reimbursement})) {
            if (!a_.amount) {
                missingCash();
                return std::nullopt;
            }
            const Decimal amount = absDecimalValue(*a_.amount);
            // The amount is what was received after charges, so gross normally adds them back. A
            // return of capital that is not typed as a dividend is the exception, and its gross
            // equals its net.
            const bool plain = a_.subtype == ST::returnOfCapital && a_.type != AT::dividend;
            return CashEffect{amount, plain ? amount : amount + a_.fee + a_.tax, CashBooking::activityCurrency, {}};
        }
        if (a_.type == AT::split || a_.type == AT::adjustment || a_.type == AT::unknown) return std::nullopt;
        // Moving a security brings no cash of its own; only a positive fee is charged. A fee of 3
        // gives -3 as both net and gross.
        if (a_.isSecurityTransfer) {
            if (a_.fee.sign() <= 0) return std::nullopt;
            return CashEffect{-a_.fee, -a_.fee, CashBooking::activityCurrency, {}};
        }
        if (!a_.amount) {
            missingCash();
            return std::nullopt;
        }
        const Decimal& amount = *a_.amount;
        const Decimal charges = a_.fee + a_.tax;
        Decimal net = amount.isZero() ? Decimal() : typeDirected(a_.type, amount);
        // This has to follow typeDirected, which makes every sell positive and would undo the
        // negative sign.
        if (a_.type == AT::sell && sellIsProvenNegative(amount)) net = -amount;
        std::optional<Decimal> gross;
        // Gross is first computed as a plain magnitude. A buy with amount 1005 and fee 5 has net
        // -1005 and gross 1000; a sell with amount 995 and fee 5 has net 995 and gross 1000. The
        // sign of the type is put back further down, so the buy ends with gross -1000.
        switch (a_.type) {
        case AT::buy:
        case AT::withdrawal:
        case AT::transferOut:
            gross = -net - charges;
            break;
        case AT::fee:
        case AT::tax:
            gross = amount;
            break;
        default:
            gross = net + charges;
            break;
        }
        // Charges larger than the money paid out leave no meaningful gross: a withdrawal of 3 with
        // a fee of 5 would give -2. Gross is then left absent, and flowFor and the outgoing amount
        // in contributionFor read it as zero.
        if (gross->sign() < 0) {
            gross.reset();
        } else {
            gross = typeDirected(a_.type, *gross);
        }
        // Interest on a credit card is a cost to the holder, so the direction set above is
        // reversed: an amount of 20 without charges becomes net -20 and gross -20.
        if (account_.kind == KernelAccountKind::creditCard && a_.type == AT::interest) {
            net = -amount;
            if (gross) gross = -absDecimalValue(*gross);
        }
        CashEffect effect{net, gross, CashBooking::activityCurrency, {}};
        // Only trades can be booked in the account's currency, and only when they bring their own
        // rate and the two currencies differ. Everything else stays in the activity's currency.
        if ((a_.type == AT::buy || a_.type == AT::sell) && a_.fxRate && a_.currency != account_.currency) {
            effect.booking = CashBooking::accountCurrency;
            effect.fxRate = a_.fxRate;
        }
        return effect;
    }

    // Prefers quantity times price and falls back to a positive amount. When neither is available
    // the basis is absent rather than zero, so readers can tell unknown from free.
    std::optional<Decimal> transferBookBasis() const {
        const Decimal value = a_.quantity * a_.unitPrice;
        if (value.sign() > 0) return value;
        if (a_.amount && a_.amount->sign() > 0) return *a_.amount;
        return std::nullopt;
    }

    // Whether the leg is one side of a transfer inside the projected portfolio.
    bool internalTransfer() const { return pair_ != nullptr && !pair_->crossesScope; }

    // Says what the activity adds to or takes from the capital put into the portfolio. Subtypes
    // that only rearrange positions or bring in return are excluded first, because their type
    // alone could suggest a contribution.
    EventContribution contributionFor(const std::optional<CashEffect>& cash) const {
        using C = ContributionKind;
        if (hasSubtype(a_, {ST::conversionIn, ST::conversionOut, ST::stakingReward, ST::notionalDistribution, ST::drip,
                            ST::dividendInKind, ST::optionExpiry})) {
            return {};
        }
        // An exchange within one account turns one currency into another and brings in no new
        // capital.
        if (pair_ != nullptr && pair_->sameAccountExchange) return {};
        // Incoming money counts before charges: a deposit with amount 100 and fee 1 contributes
        // 101. Without an amount the sum is zero, even if there are charges.
        const Decimal sum = a_.amount ? *a_.amount + a_.fee + a_.tax : Decimal();
        // Money leaving the portfolio counts at what leaves it: the signed gross, as its flow does.
        const Decimal outgoing = cash && cash->gross ? *cash->gross : Decimal();
        auto cashGross = [](const Decimal& amount) {
            EventContribution c;
            c.kind = C::cashGross;
            c.amount = amount;
            return c;
        };
        auto security = [&](C kind) {
            EventContribution c;
            c.kind = kind;
            c.quantity = a_.quantity;
            c.assetId = a_.assetId;
            c.bookBasis = transferBookBasis();
            return c;
        };
        switch (a_.type) {
        case AT::deposit:
            return cashGross(sum);
        case AT::withdrawal:
            return cashGross(outgoing);
        case AT::transferIn:
            return a_.isSecurityTransfer ? security(C::securityIn) : cashGross(sum);
        case AT::transferOut:
            if (a_.isSecurityTransfer) return security(C::securityOut);
            // For amount 100 and fee 2, a leg paired inside the portfolio contributes -102, while
            // any other outgoing leg contributes its signed gross of -98.
            return cashGross(internalTransfer() ? -sum : outgoing);
        case AT::credit:
            // The external flag has three states. A credit counts when it is marked external, or
            // when it is an unmarked bonus; a bonus marked as not external is income instead.
            // flowFor uses the same condition, and the two must change together or flow and
            // contribution will disagree.
            if (a_.externalTransfer == true || (!a_.externalTransfer && a_.subtype == ST::bonus)) {
                return cashGross(sum);
            }
            return {};
        default:
            return {};
        }
    }

    // Describes how value crosses the edge of the portfolio, which is what return calculation
    // depends on. It is not const, because transfers can raise diagnostics here.
    EventFlow flowFor(const std::optional<CashEffect>& cash) {
        if (hasSubtype(a_, {ST::conversionIn, ST::conversionOut, ST::drip, ST::dividendInKind, ST::stakingReward,
                            ST::returnOfCapital, ST::notionalDistribution, ST::optionExpiry})) {
            return {};
        }
        // The flow carries a magnitude without a sign, so its direction has to be read from the
        // activity type. A missing cash effect or gross gives a flow of zero.
        const Decimal value = cash && cash->gross ? absDecimalValue(*cash->gross) : Decimal();
        auto cashFlow = [&](FlowBoundary boundary) {
            EventFlow f;
            f.boundary = boundary;
            f.valueKind = FlowValueKind::cash;
            f.cashAmount = value;
            return f;
        };
        switch (a_.type) {
        case AT::transferIn:
        case AT::transferOut: {
            FlowBoundary boundary;
            std::optional<std::string> counterparty;
            // A lone leg is external only when it is marked so. An unset flag and an explicit
            // false both leave the boundary unknown, and the warning says that returns will not be
            // available.
            if (pair_ == nullptr) {
                if (a_.externalTransfer == true) {
                    boundary = FlowBoundary::external;
                } else {
                    boundary = FlowBoundary::unknown;
                    KernelDiagnostic d =
                        makeDiagnostic(DiagnosticCode::unknownTransferBoundary, DiagnosticSeverity::warning,
                                       "转账 " + a_.id + " 未配对且未标记外部，收益计算将不可用", a_);
                    d.assetId = a_.assetId;
                    d.date = a_.date;
                    diagnostics_.push_back(std::move(d));
                }
            } else {
                boundary = pair_->crossesScope ? FlowBoundary::external : FlowBoundary::internalTransfer;
                // Each leg names the account at the other end: the out leg points to the receiver
                // and the in leg to the sender.
                counterparty = a_.type == AT::transferOut ? pair_->toAccountId : pair_->fromAccountId;
                // For a paired leg the boundary comes from the pair alone. A contradicting
                // external mark is only reported, at info level.
                if (a_.externalTransfer == true) {
                    raise(DiagnosticCode::invalidTransferPair, DiagnosticSeverity::info,
                          "转账组 " + pair_->key + " 已配对，忽略 external=true 标记");
                }
            }
            EventFlow f;
            if (a_.isSecurityTransfer) {
                f.boundary = boundary;
                f.valueKind = FlowValueKind::securityAtMarket;
                f.quantity = a_.quantity;
                f.assetId = a_.assetId;
                // The multiplier turns the basis into money for contracts: 2 contracts at 3 with a
                // multiplier of 100 give 600. An unknown basis stays unset.
                if (auto basis = transferBookBasis()) f.bookBasis = *basis * multiplier_;
            } else {
                f = cashFlow(boundary);
            }
            f.counterpartyAccountId = counterparty;
            if (pair_ != nullptr) f.pairId = pair_->key;
            return f;
        }
        case AT::deposit:
        case AT::withdrawal:
            return cashFlow(FlowBoundary::external);
        case AT::credit:
            if (a_.externalTransfer == true || (!a_.externalTransfer && a_.subtype == ST::bonus)) {
                return cashFlow(FlowBoundary::external);
            }
            return {};
        default:
            return {};
        }
    }

    // The value of income received in kind: a positive amount if there is one, otherwise quantity
    // times price. It is zero when neither is usable, so such income is recorded without a value
    // instead of being dropped.
    Decimal fairValue() const {
        if (a_.amount && a_.amount->sign() > 0) return *a_.amount;
        if (a_.quantity.sign() > 0 && a_.unitPrice.sign() > 0) return a_.quantity * a_.unitPrice;
        return Decimal();
    }

    // Splits the result into income, fee and tax, in that order. An absent part means that the
    // activity says nothing about it, which is not the same as zero.
    Attributed attributionFor() const {
        const Attributed charges{std::nullopt, a_.fee, a_.tax};
        auto income = [&](const Decimal& value) { return Attributed{value, a_.fee, a_.tax}; };
        const Decimal amountOr0 = a_.amount ? *a_.amount : Decimal();
        // Income is stated before charges because the charges are listed beside it. A dividend
        // with amount 85 and tax 15 gives income 100 and tax 15, which nets to the 85 received.
        const Decimal withCharges = a_.amount ? *a_.amount + a_.fee + a_.tax : Decimal();
        if (a_.subtype) {
            switch (*a_.subtype) {
            case ST::drip:
            case ST::dividendInKind:
            case ST::stakingReward:
            case ST::notionalDistribution:
                return income(fairValue());
            case ST::bonus:
                // Only a bonus marked explicitly as not external is income. Otherwise just its
                // charges are attributed, because a bonus credit is then counted as a
                // contribution, and the same money must not appear as both.
                if (a_.externalTransfer == false) return income(amountOr0 + a_.fee + a_.tax);
                return charges;
            case ST::rebate:
            case ST::refund:
            case ST::reimbursement:
                return income(amountOr0 + a_.fee + a_.tax);
            case ST::returnOfCapital:
                // Getting capital back is not income, so the value is zero, except for an
                // adjustment, which records the amount as negative income whatever its stored
                // sign.
                return income(a_.type == AT::adjustment ? -absDecimalValue(amountOr0) : Decimal());
            case ST::conversionIn:
            case ST::conversionOut:
            case ST::optionExpiry:
            case ST::positionOpen:
            case ST::positionClose:
                return charges;
            }
        }
        switch (a_.type) {
        case AT::buy:
        case AT::sell:
            return charges;
        case AT::dividend:
            return income(withCharges);
        case AT::interest:
            // Matches the reversed cash in resolveCash: card interest goes into the fee part, and
            // no income is set.
            if (account_.kind == KernelAccountKind::creditCard)
                return Attributed{std::nullopt, amountOr0, std::nullopt};
            return income(withCharges);
        case AT::fee:
            return Attributed{std::nullopt, amountOr0, std::nullopt};
        case AT::tax:
            return Attributed{std::nullopt, std::nullopt, amountOr0};
        case AT::credit:
            if (a_.externalTransfer == true) return charges;
            return income(withCharges);
        default:
            return {};
        }
    }

    const CanonicalFacts& facts_;
    const CanonicalActivity& a_;
    const KernelAccount& account_;
    const TransferPair* pair_;
    Decimal multiplier_{1};
    std::vector<KernelDiagnostic> diagnostics_;
};

// Date, timestamp, then sequence; afterwards the conversion-out leg of a pair is moved just before
// its in leg when both share date and timestamp. (Putting that rule into the comparator itself
// would not give a consistent order once a third event sits between the two legs.)
void sortInLedgerOrder(std::vector<EconomicEvent>& events) {
    // Timestamps are compared by their microseconds since the epoch, the same measure that the
    // conversion check below uses for legs of the same moment.
    auto before = [](const EconomicEvent& a, const EconomicEvent& b) {
        if (a.date != b.date) return a.date < b.date;
        if (a.timestamp.microsecondsSinceEpoch() != b.timestamp.microsecondsSinceEpoch()) {
            return a.timestamp.microsecondsSinceEpoch() < b.timestamp.microsecondsSinceEpoch();
        }
        return a.sequence < b.sequence;
    };
    // Canonical activities already come in this order; events are large, so only sort when needed.
    if (!std::is_sorted(events.begin(), events.end(), before)) std::stable_sort(events.begin(), events.end(), before);
    // Conversion-out legs that follow their in leg within the same date and timestamp.
    std::unordered_map<std::string, std::size_t> inAt;
    std::unordered_map<std::string, std::size_t> movedOut;  // pair → index of the out leg
    // One pass is enough because the events are already sorted: an out leg that finds its in leg
    // in the map must come after it. An out leg that comes first finds nothing and stays where it
    // is.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const EconomicEvent& e = events[i];
        if (!e.pairId || !e.subtype) continue;
        if (e.subtype == ST::conversionIn) {
            inAt.try_emplace(*e.pairId, i);
        } else if (e.subtype == ST::conversionOut) {
            auto in = inAt.find(*e.pairId);
            if (in == inAt.end()) continue;
            const EconomicEvent& inEvent = events[in->second];
            // Legs at different moments keep their places, since moving one would break the order
            // by date and timestamp.
            if (inEvent.date == e.date &&
                inEvent.timestamp.microsecondsSinceEpoch() == e.timestamp.microsecondsSinceEpoch()) {
                movedOut.try_emplace(*e.pairId, i);
            }
        }
    }
    if (movedOut.empty()) return;
    // For in leg, other event, out leg, the rebuilt order is out leg, in leg, other event. The old
    // place of the out leg is marked so that its event, moved away by then, is not read or added
    // again.
    std::vector<bool> skip(events.size(), false);
    for (const auto& [pair, index] : movedOut) skip[index] = true;
    std::vector<EconomicEvent> ordered;
    ordered.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (skip[i]) continue;
        const EconomicEvent& e = events[i];
        if (e.pairId && e.subtype == ST::conversionIn) {
            auto out = movedOut.find(*e.pairId);
            // The out leg goes in only before the in leg that was recorded first for this pair.
            // Without the index test, a second in event with the same pair id would take the
            // already moved event again.
            if (out != movedOut.end() && inAt[*e.pairId] == i) ordered.push_back(std::move(events[out->second]));
        }
        ordered.push_back(std::move(events[i]));
    }
    events = std::move(ordered);
}

// The shared body of both entry points. The scheduler affects only when the work pauses, not the
// ledger that results.
CompiledLedger compile(const CanonicalFacts& facts, YieldingKernelScheduler& scheduler,
                       const KernelProgressCallback& onProgress) {
    CompiledLedger ledger;
    ledger.transferPairs = resolveTransferPairs(facts, ledger.diagnostics);
    std::vector<TransferPair> conversions = resolveConversionPairs(facts, ledger.diagnostics);
    ledger.transferPairs.insert(ledger.transferPairs.end(), conversions.begin(), conversions.end());
    // The map holds views of ids and pointers to elements inside transferPairs. Both kinds of
    // pairs must therefore be in that vector before this point, and adding to it later could leave
    // the entries dangling.
    std::unordered_map<std::string_view, const TransferPair*> pairOf;
    for (const TransferPair& pair : ledger.transferPairs) {
        pairOf[pair.outActivityId] = &pair;
        pairOf[pair.inActivityId] = &pair;
    }
    const std::size_t n = facts.activities.size();
    ledger.events.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        // The first activity is skipped so that progress does not start with a report of zero. The
        // report comes before the checkpoint, so it is already out when the scheduler gets its
        // turn.
        if (j >= 1 && j % kCompileSlice == 0) {
            reportProgress(onProgress, KernelStage::compile, static_cast<int>(j), static_cast<int>(n));
            scheduler.checkpoint();
        }
        const CanonicalActivity& a = facts.activities[j];
        const KernelAccount* account = facts.accounts.find(a.accountId);
        if (account == nullptr) continue;  // normalisation keeps no such activity
        auto pair = pairOf.find(a.id);
        ActivityCompiler compiler(facts, a, *account, pair == pairOf.end() ? nullptr : pair->second);
        ledger.events.push_back(compiler.compile(ledger.diagnostics));
    }
    // Sorting has to wait until all events are compiled, since a conversion's legs can lie
    // anywhere in the input.
    sortInLedgerOrder(ledger.events);
    // Sent even when the last slice was not full or there were no activities, so a listener sees
    // the stage end.
    reportProgress(onProgress, KernelStage::compile, static_cast<int>(n), static_cast<int>(n));
    return ledger;
}

}  // namespace

// The smallest amount of a currency, used as the tolerance when a sell is checked for negative
// proceeds. Case and surrounding spaces do not matter, so " jpy " gives 1. A code in neither
// table, including an unknown one, gives 0.01.
Decimal minorUnitAmount(std::string_view currency) {
    static const std::unordered_set<std::string> whole = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                                                          "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
    static const std::unordered_set<std::string> thousandths = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
    const std::string code = toUpperCase(trimView(currency));
    if (whole.count(code)) return Decimal(1);
    if (thousandths.count(code)) return Decimal("0.001");
    return Decimal("0.01");
}

// Runs on a default scheduler of its own that lives only for this call, so the caller has nothing
// to provide or keep alive.
CompiledLedger compileLedger(const CanonicalFacts& facts, const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return compile(facts, synchronous, onProgress);
}

// Returns the finished ledger directly rather than a handle to later work. The facts are read by
// reference throughout, so they must stay unchanged while the caller's scheduler holds a
// checkpoint.
CompiledLedger compileLedgerAsync(const CanonicalFacts& facts, YieldingKernelScheduler& scheduler,
                                  const KernelProgressCallback& onProgress) {
    return compile(facts, scheduler, onProgress);
}

}  // namespace qv
