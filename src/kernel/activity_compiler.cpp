/*
 * Turns one account activity into an economic event by filling its parts in turn with a
 * short-lived compiler object. The action comes first, then the cash effect, which the
 * contribution and the flow read, and last the attribution, which goes back to the activity
 * itself. The parts test the subtype on their own, mostly before the type, so a new subtype has to
 * be placed in the action, cash, contribution, flow and attribution steps alike. Problems don't
 * stop the work: they gather as diagnostics inside the object and are handed to the caller at the
 * end.
 */
#include "kernel/activity_compiler.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"

namespace qv {

namespace {

using AT = ActivityType;
using ST = ActivitySubtype;

// a + b and a - b. Values are held reduced, so with a zero operand the other value is the exact
// result, found without the rescaling that operands of different scales take (most fees are zero).
Decimal plus(const Decimal& a, const Decimal& b) {
    if (b.isZero()) return a;
    if (a.isZero()) return b;
    return a + b;
}

// A zero `a` gets no shortcut here, because the result would be -b rather than one of the
// operands.
Decimal minus(const Decimal& a, const Decimal& b) {
    if (b.isZero()) return a;
    return a - b;
}

// Puts the sign on by type and drops the one the amount came with: a buy stored as 100 or as -100
// gives -100, a dividend gives 100. Types outside both lists, such as split and adjustment, give
// zero.
Decimal typeDirected(AT type, const Decimal& x) {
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

class ActivityCompiler {
public:
    ActivityCompiler(const CanonicalFacts& facts, const CanonicalActivity& a, const KernelAccount& account,
                     const TransferPair* pair, const SharedEventTexts& texts)
        : facts_(facts), a_(a), account_(account), pair_(pair), texts_(texts) {}

    // Fills `e`, a fresh event, field by field: a ledger's events are made where they lie.
    void compile(EconomicEvent& e, std::vector<KernelDiagnostic>& diagnostics) {
        // The order of these steps fixes the order of the diagnostics, and the cash effect must
        // exist before the contribution and the flow read its gross.
        actionInto(e.action);
        cashInto(e.cash);
        // Only these types have a contribution or a flow.
        if (a_.type == AT::deposit || a_.type == AT::withdrawal || a_.type == AT::transferIn ||
            a_.type == AT::transferOut || a_.type == AT::credit) {
            // The language leaves the order of these two arguments open. That is harmless because
            // contributionFor is const and raises nothing, so the diagnostics come from flowFor
            // alone.
            e.setFlowParts(contributionFor(e.cash), flowFor(e.cash));
        }
        attributionInto(e.attributed);
        const bool tradeOrSplit = a_.type == AT::buy || a_.type == AT::sell || a_.type == AT::split;
        // A trade or split without an action is one that actionInto turned down, for a missing
        // asset or a bad ratio. The flag removes nothing: a cash effect or charges filled for the
        // activity stay on the event.
        e.ignored = a_.type == AT::unknown || (e.action.kind == EventActionKind::none && tradeOrSplit);
        e.activityId = a_.id;
        e.type = a_.type;
        e.subtype = a_.subtype;
        e.accountId = shared(texts_.accountId, a_.accountId);
        e.date = a_.date;
        e.timestamp = a_.timestamp;
        e.sequence = a_.sequence;
        e.currency = shared(texts_.currency, a_.currency);
        e.charges.fee = a_.fee;
        e.charges.tax = a_.tax;
        if (pair_ != nullptr) e.pairId = shared(texts_.pairKey, pair_->key);
        // The messages are moved out, so an object serves a single compile call.
        for (KernelDiagnostic& d : diagnostics_) diagnostics.push_back(std::move(d));
    }

private:
    void raise(DiagnosticCode code, DiagnosticSeverity severity, std::string message) {
        diagnostics_.push_back(KernelDiagnostic::make(code, severity, std::move(message),
                                                      {.activityId = a_.id, .accountId = a_.accountId}));
    }

    // The activity's asset, shared with the other events of the asset when given.
    SharedText assetText() const { return shared(texts_.assetId, *a_.assetId); }

    // Quantity and unit price are taken as stored, without multiplier or charges. Conversions and
    // option expiries come here without an asset check, so the action's asset id can stay empty.
    void withAsset(EventAction& action, EventActionKind kind) const {
        action.kind = kind;
        if (a_.assetId) action.assetId = assetText();
        action.storedQuantity = a_.quantity;
        action.storedUnitPrice = a_.unitPrice;
    }

    // The group id of a leg; legs without one keep none.
    void withGroup(EventAction& action) const {
        // The pair is read as soon as a shared pair key is given, so a caller that passes the key
        // must pass the pair too.
        if (!a_.sourceGroupId) return;
        // A transfer pair's key is its legs' group id.
        const bool asKey = texts_.pairKey != nullptr && !pair_->isConversion && pair_->key == *a_.sourceGroupId;
        action.groupId = asKey ? *texts_.pairKey : SharedText(*a_.sourceGroupId);
    }

    // Without an asset the action keeps its kind but gets no quantity or price. cashInto makes the
    // matching choice: it skips these subtypes only when an asset is present, so the money is then
    // booked as cash.
    void assetIncomeAction(EventAction& action, EventActionKind kind) {
        if (!a_.assetId) {
            raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                  std::string(memberName(kind)) + " 活动 " + a_.id + " 缺少资产，按现金收入处理");
            action.kind = kind;
            return;
        }
        withAsset(action, kind);
    }

    // Into `action`, which holds no action yet.
    void actionInto(EventAction& action) {
        using K = EventActionKind;
        // The subtype decides first. Only the two position subtypes break out of the inner switch
        // and go on to the type, so a buy marked positionOpen ends as a plain buy.
        if (a_.subtype) {
            switch (*a_.subtype) {
            case ST::drip:
                return assetIncomeAction(action, K::drip);
            case ST::stakingReward:
                // A staking reward paid in cash is normal, so it takes its kind here without the
                // missing-asset warning that assetIncomeAction would raise.
                if (!a_.assetId) {
                    action.kind = K::stakingReward;
                    return;
                }
                return assetIncomeAction(action, K::stakingReward);
            case ST::dividendInKind:
                return assetIncomeAction(action, K::dividendInKind);
            case ST::bonus:
                action.kind = K::bonus;
                return;
            case ST::rebate:
                action.kind = K::rebate;
                return;
            case ST::refund:
                action.kind = K::refund;
                return;
            case ST::reimbursement:
                action.kind = K::reimbursement;
                return;
            case ST::optionExpiry:
                withAsset(action, K::optionExpiry);
                withGroup(action);
                return;
            case ST::returnOfCapital:
                // The action stays empty, yet cashInto still books the amount, as its test for
                // this subtype doesn't ask for an asset.
                if (!a_.assetId) {
                    raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                          "RETURN_OF_CAPITAL 活动 " + a_.id + " 缺少资产，按普通现金收入处理");
                    return;
                }
                return withAsset(action, K::returnOfCapital);
            case ST::notionalDistribution:
                return assetIncomeAction(action, K::notionalDistribution);
            case ST::conversionOut:
            case ST::conversionIn:
                withAsset(action, *a_.subtype == ST::conversionOut ? K::conversionOut : K::conversionIn);
                withGroup(action);
                return;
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
                return;
            }
            return withAsset(action, a_.type == AT::buy ? K::buy : K::sell);
        case AT::transferIn:
        case AT::transferOut:
            // A transfer without an asset moves money, which the cash effect carries, so it gets
            // no action and no diagnostic.
            if (!a_.assetId) return;
            withAsset(action, a_.type == AT::transferIn ? K::securityTransferIn : K::securityTransferOut);
            withGroup(action);
            return;
        case AT::split: {
            if (!a_.assetId) {
                raise(DiagnosticCode::unknownAsset, DiagnosticSeverity::warning,
                      "SPLIT 活动 " + a_.id + " 缺少资产，已忽略");
                return;
            }
            // The ratio comes from splitRatio if set, else from a positive amount, else from the
            // quantity. With no splitRatio, amount 0 and quantity 2, the ratio is 2. A splitRatio
            // of 0 is not passed over: it is chosen and then rejected below.
            const Decimal* ratio = &a_.quantity;
            if (a_.splitRatio) {
                ratio = &*a_.splitRatio;
            } else if (a_.amount && a_.amount->sign() > 0) {
                ratio = &*a_.amount;
            }
            if (ratio->sign() <= 0) {
                raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::error,
                      "SPLIT 活动 " + a_.id + " 的比例非法，已拒绝");
                return;
            }
            action.kind = K::split;
            action.assetId = assetText();
            action.ratio = *ratio;
            return;
        }
        case AT::unknown:
            raise(DiagnosticCode::unknownActivityType, DiagnosticSeverity::error,
                  "活动 " + a_.id + " 类型未知，已拒绝");
            return;
        case AT::dividend:
        // Only the asset id is set; the kind stays none, since the income changes no position.
        case AT::interest:
            // The income belongs to the position that paid it.
            if (a_.assetId) action.assetId = assetText();
            return;
        default:
            return;
        }
    }

    // Leaves the cash effect empty. Unlike raise(), it also records the asset and the date.
    void missingCash() {
        diagnostics_.push_back(KernelDiagnostic::make(
            DiagnosticCode::missingFinalCash, DiagnosticSeverity::warning,
            "活动 " + a_.id + " 缺少最终现金金额，按 0 记账",
            {.activityId = a_.id, .accountId = a_.accountId, .assetId = a_.assetId, .date = a_.date}));
    }

    // Tells whether charges ate up the whole sale, so that the stored amount is money paid and not
    // received. One unit at 5 with a fee of 8 and multiplier 1 leaves -3; a stored amount of 3
    // matches it, so the answer is true.
    bool sellIsProvenNegative(const Decimal& amount) {
        // The value less charges stays at or above a positive value when nothing is charged.
        if (a_.fee.sign() <= 0 && a_.tax.sign() <= 0) return false;
        const Decimal value = a_.quantity * a_.unitPrice * multiplier();
        if (value.sign() <= 0) return false;
        const Decimal rest = minus(minus(value, a_.fee), a_.tax);
        if (rest.sign() >= 0) return false;
        // The match allows a difference of one smallest currency unit, which absorbs the rounding
        // of the stored amount.
        return absDecimalValue(absDecimalValue(rest) - amount) <= minorUnitAmount(a_.currency);
    }

    // Into `out`, which holds no effect yet.
    void cashInto(std::optional<CashEffect>& out) {
        // These activities move units, not money. Asset income without an asset doesn't stop here
        // and is treated as cash further down.
        if ((hasSubtype(a_, {ST::drip, ST::dividendInKind, ST::notionalDistribution, ST::stakingReward}) &&
             a_.assetId) ||
            hasSubtype(a_, {ST::conversionOut, ST::conversionIn, ST::optionExpiry})) {
            return;
        }
        // Money received under these subtypes is booked with a positive sign whatever the type is,
        // so they must be handled before typeDirected comes into play.
        if (hasSubtype(
                a_, {ST::returnOfCapital, ST::bonus, ST::stakingReward, ST::rebate, ST::refund, ST::reimbursement})) {
            if (!a_.amount) {
                missingCash();
                return;
            }
            const Decimal amount = absDecimalValue(*a_.amount);
            // A return of capital on a type other than dividend has a gross equal to its amount.
            // The others add the charges back: 90 received with fee 2 and tax 8 has a gross of
            // 100.
            const bool plain = a_.subtype == ST::returnOfCapital && a_.type != AT::dividend;
            CashEffect& effect = out.emplace();
            effect.amount = amount;
            effect.gross = plain ? amount : withFeeAndTax(amount);
            return;
        }
        if (a_.type == AT::split || a_.type == AT::adjustment || a_.type == AT::unknown) return;
        // The units travel through the action, so the fee is the sole cash movement: a fee of 5
        // gives amount and gross of -5, and no fee gives no cash effect.
        if (a_.isSecurityTransfer) {
            if (a_.fee.sign() <= 0) return;
            CashEffect& effect = out.emplace();
            effect.amount = -a_.fee;
            effect.gross = effect.amount;
            return;
        }
        // A missing amount is reported and leaves no effect, whereas a stored zero goes on and
        // produces an effect with a net of zero.
        if (!a_.amount) {
            missingCash();
            return;
        }
        const Decimal& amount = *a_.amount;
        const Decimal charges = plus(a_.fee, a_.tax);
        CashEffect& effect = out.emplace();
        Decimal& net = effect.amount;
        if (!amount.isZero()) net = typeDirected(a_.type, amount);
        // Overrides the positive sign that typeDirected gave the sale.
        if (a_.type == AT::sell && sellIsProvenNegative(amount)) net = -amount;
        std::optional<Decimal>& gross = effect.gross;
        // The net already includes the charges, so the gross takes them out again. A buy with
        // amount 105 and fee 5 has net -105 and gross 100, signed -100 below; a sale with 95
        // received and fee 5 has gross 100.
        switch (a_.type) {
        case AT::buy:
        case AT::withdrawal:
        case AT::transferOut:
            gross = minus(-net, charges);
            break;
        case AT::fee:
        case AT::tax:
            gross = amount;
            break;
        default:
            gross = plus(net, charges);
            break;
        }
        // Charges above the amount leave no meaningful gross: a withdrawal of 3 with a fee of 5
        // gives -2, which is dropped. The net stays, and the contribution and flow count a missing
        // gross as zero.
        if (gross->sign() < 0) {
            gross.reset();
        } else {
            gross = typeDirected(a_.type, *gross);
        }
        // Interest on a credit card is owed, not earned, so both signs are turned. attributionInto
        // makes the same distinction and counts it as a fee.
        if (account_.kind == KernelAccountKind::creditCard && a_.type == AT::interest) {
            net = -amount;
            if (gross) gross = -absDecimalValue(*gross);
        }
        // The trade settles in the account's currency at the rate it carries. Without a rate, or
        // with equal codes, the booking keeps its default.
        if ((a_.type == AT::buy || a_.type == AT::sell) && a_.fxRate && a_.currency != account_.currency) {
            effect.booking = CashBooking::accountCurrency;
            effect.fxRate = a_.fxRate;
        }
    }

    // Quantity times price wins over the stored amount: 10 at 12 gives 120 even if the amount says
    // 118. If neither is positive the basis is unknown, not zero.
    std::optional<Decimal> transferBookBasis() const {
        const Decimal value = a_.quantity * a_.unitPrice;
        if (value.sign() > 0) return value;
        if (a_.amount && a_.amount->sign() > 0) return *a_.amount;
        return std::nullopt;
    }

    // amount + fee + tax.
    Decimal withFeeAndTax(const Decimal& amount) const { return plus(plus(amount, a_.fee), a_.tax); }

    // Whether the leg is one side of a transfer inside the projected portfolio.
    bool internalTransfer() const { return pair_ != nullptr && !pair_->crossesScope; }

    EventContribution contributionFor(const std::optional<CashEffect>& cash) const {
        using C = ContributionKind;
        if (hasSubtype(a_, {ST::conversionIn, ST::conversionOut, ST::stakingReward, ST::notionalDistribution, ST::drip,
                            ST::dividendInKind, ST::optionExpiry})) {
            return {};
        }
        // Swapping within one account brings no capital in or out. flowFor has no such exception
        // and still describes the leg.
        if (pair_ != nullptr && pair_->sameAccountExchange) return {};
        // Made only for the types that count them: most activities are trades.
        auto sum = [&] { return a_.amount ? withFeeAndTax(*a_.amount) : Decimal(); };
        // Money leaving the portfolio counts at what leaves it: the signed gross, as its flow does.
        auto outgoing = [&] { return cash && cash->gross ? *cash->gross : Decimal(); };
        auto cashGross = [](const Decimal& amount) {
            EventContribution c;
            c.kind = C::cashGross;
            c.amount = amount;
            return c;
        };
        // Security legs carry units and a book basis instead of a cash amount; the basis may be
        // empty.
        auto security = [&](C kind) {
            EventContribution c;
            c.kind = kind;
            c.quantity = a_.quantity;
            if (a_.assetId) c.assetId = assetText();
            c.bookBasis = transferBookBasis();
            return c;
        };
        switch (a_.type) {
        case AT::deposit:
            // Capital put in counts before charges: a deposit of 98 with a fee of 2 contributes
            // 100.
            return cashGross(sum());
        case AT::withdrawal:
            return cashGross(outgoing());
        case AT::transferIn:
            return a_.isSecurityTransfer ? security(C::securityIn) : cashGross(sum());
        case AT::transferOut:
            if (a_.isSecurityTransfer) return security(C::securityOut);
            // With amount 100 and fee 2, a leg inside the portfolio counts -102, while one that
            // leaves it counts its gross of -98.
            return cashGross(internalTransfer() ? -sum() : outgoing());
        case AT::credit:
            // The flag has three states: unset is not the same as false. An unset flag lets a
            // bonus count as outside money, while an explicit false keeps it out. flowFor repeats
            // this test, and the two have to stay alike.
            if (a_.externalTransfer == true || (!a_.externalTransfer && a_.subtype == ST::bonus)) {
                return cashGross(sum());
            }
            return {};
        default:
            return {};
        }
    }

    EventFlow flowFor(const std::optional<CashEffect>& cash) {
        if (hasSubtype(a_, {ST::conversionIn, ST::conversionOut, ST::drip, ST::dividendInKind, ST::stakingReward,
                            ST::returnOfCapital, ST::notionalDistribution, ST::optionExpiry})) {
            return {};
        }
        // The flow carries a magnitude only, so its cash amount has no sign to tell in from out.
        auto cashFlow = [&](FlowBoundary boundary) {
            EventFlow f;
            f.boundary = boundary;
            f.valueKind = FlowValueKind::cash;
            f.cashAmount = cash && cash->gross ? absDecimalValue(*cash->gross) : Decimal();
            return f;
        };
        switch (a_.type) {
        case AT::transferIn:
        case AT::transferOut: {
            FlowBoundary boundary;
            std::optional<SharedText> counterparty;
            if (pair_ == nullptr) {
                if (a_.externalTransfer == true) {
                    boundary = FlowBoundary::external;
                } else {
                    // Without a pair or an external mark the origin of the money can't be told, so
                    // the boundary stays unknown and a warning is raised instead of a guess.
                    boundary = FlowBoundary::unknown;
                    diagnostics_.push_back(KernelDiagnostic::make(
                        DiagnosticCode::unknownTransferBoundary, DiagnosticSeverity::warning,
                        "转账 " + a_.id + " 未配对且未标记外部，收益计算将不可用",
                        {.activityId = a_.id, .accountId = a_.accountId, .assetId = a_.assetId, .date = a_.date}));
                }
            } else {
                // The pair settles the boundary, and a contradicting external mark is merely noted
                // below. The counterparty is the other end: the receiving account for an outgoing
                // leg, the sending one for an incoming leg.
                boundary = pair_->crossesScope ? FlowBoundary::external : FlowBoundary::internalTransfer;
                counterparty =
                    shared(texts_.counterparty, a_.type == AT::transferOut ? pair_->toAccountId : pair_->fromAccountId);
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
                if (a_.assetId) f.assetId = assetText();
                // The multiplier turns the basis into money: 2 contracts at 3 with a multiplier of
                // 100 give 600. Without a basis the flow's own stays empty.
                if (auto basis = transferBookBasis()) f.bookBasis = *basis * multiplier();
            } else {
                f = cashFlow(boundary);
            }
            f.counterpartyAccountId = counterparty;
            if (pair_ != nullptr) f.pairId = shared(texts_.pairKey, pair_->key);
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

    // A positive stored amount is preferred to quantity times price; with neither usable the
    // income is zero.
    Decimal fairValue() const {
        if (a_.amount && a_.amount->sign() > 0) return *a_.amount;
        if (a_.quantity.sign() > 0 && a_.unitPrice.sign() > 0) return a_.quantity * a_.unitPrice;
        return Decimal();
    }

    // Into `out`, which holds nothing yet.
    void attributionInto(Attributed& out) const {
        auto charges = [&] {
            out.fees = a_.fee;
            out.taxes = a_.tax;
        };
        // Booking income books the charges as well, so callers pass the value before charges and
        // must not subtract them.
        auto income = [&](const Decimal& value) {
            out.income = value;
            charges();
        };
        const Decimal amountOr0 = a_.amount ? *a_.amount : Decimal();
        // Made only for the types that count it: most activities are trades.
        auto withCharges = [&] { return a_.amount ? withFeeAndTax(*a_.amount) : Decimal(); };
        if (a_.subtype) {
            switch (*a_.subtype) {
            case ST::drip:
            case ST::dividendInKind:
            case ST::stakingReward:
            case ST::notionalDistribution:
                return income(fairValue());
            case ST::bonus:
                // A bonus is income only when marked as not external. Otherwise, on a credit, it
                // counts as a contribution, and booking it as income too would count it twice.
                if (a_.externalTransfer == false) return income(withFeeAndTax(amountOr0));
                return charges();
            case ST::rebate:
            case ST::refund:
            case ST::reimbursement:
                return income(withFeeAndTax(amountOr0));
            case ST::returnOfCapital:
                // Returned capital is no gain, so income is zero. On an adjustment it lowers
                // income instead: an amount of 40 gives -40.
                return income(a_.type == AT::adjustment ? -absDecimalValue(amountOr0) : Decimal());
            case ST::conversionIn:
            case ST::conversionOut:
            case ST::optionExpiry:
            case ST::positionOpen:
            case ST::positionClose:
                return charges();
            }
        }
        switch (a_.type) {
        case AT::buy:
        case AT::sell:
            return charges();
        case AT::dividend:
            return income(withCharges());
        case AT::interest:
            if (account_.kind == KernelAccountKind::creditCard) {
                out.fees = amountOr0;
                return;
            }
            return income(withCharges());
        case AT::fee:
            // The amount itself is the fee here, and the activity's separate fee field is not
            // added to it.
            out.fees = amountOr0;
            return;
        case AT::tax:
            out.taxes = amountOr0;
            return;
        case AT::credit:
            // Outside money is already counted as contribution and flow, so just its charges are
            // booked.
            if (a_.externalTransfer == true) return charges();
            return income(withCharges());
        default:
            return;
        }
    }

    // The asset's contract multiplier, 1 without a known asset; looked up only when needed.
    const Decimal& multiplier() {
        // The lookup runs at most once per activity, and its result is kept even when the asset is
        // unknown.
        if (!multiplier_) {
            multiplier_.emplace(1);
            if (a_.assetId) {
                if (const KernelAsset* asset = facts_.assets.find(*a_.assetId)) {
                    *multiplier_ = asset->contractMultiplier();
                }
            }
        }
        return *multiplier_;
    }

    // The shared text when given, else one made of `text`.
    static SharedText shared(const SharedText* given, const std::string& text) {
        return given != nullptr ? *given : SharedText(text);
    }

    // The inputs are borrowed, so they must outlive the compiler object.
    const CanonicalFacts& facts_;
    const CanonicalActivity& a_;
    const KernelAccount& account_;
    const TransferPair* pair_;
    const SharedEventTexts& texts_;
    std::optional<Decimal> multiplier_;
    std::vector<KernelDiagnostic> diagnostics_;
};

}  // namespace

EconomicEvent compileActivity(const CanonicalFacts& facts, const CanonicalActivity& activity,
                              const KernelAccount& account, const TransferPair* pair,
                              std::vector<KernelDiagnostic>& diagnostics) {
    EconomicEvent event;
    // The temporary SharedEventTexts lives until the end of this statement, which covers the
    // compile call; keeping the compiler in a variable would leave its reference dangling.
    ActivityCompiler(facts, activity, account, pair, SharedEventTexts{}).compile(event, diagnostics);
    return event;
}

// The steps set just what applies and clear nothing, so a reused event could keep a cash effect or
// pair id from its earlier activity.
void compileActivityInto(EconomicEvent& event, const CanonicalFacts& facts, const CanonicalActivity& activity,
                         const KernelAccount& account, const TransferPair* pair,
                         std::vector<KernelDiagnostic>& diagnostics, const SharedEventTexts& texts) {
    ActivityCompiler(facts, activity, account, pair, texts).compile(event, diagnostics);
}

// The smallest amount of a currency, used above as the tolerance for a sale. Codes are trimmed and
// upper-cased first, so "jpy" gives 1; a code in neither list gives 0.01.
Decimal minorUnitAmount(std::string_view currency) {
    static const std::unordered_set<std::string> whole = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                                                          "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
    static const std::unordered_set<std::string> thousandths = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
    const std::string code = toUpperCase(trimView(currency));
    if (whole.count(code)) return Decimal(1);
    if (thousandths.count(code)) return Decimal("0.001");
    return Decimal("0.01");
}

}  // namespace qv
