/*
 * Applies one economic event to an account's working book: it changes lots, cash, contributions,
 * income and realized gains, and reports what it could not do. applyEvent builds a short-lived
 * EventApplier, which picks a handler by the event's action kind. The handlers work through the
 * book's positions and ask the RunContext for assets, split dates and exchange rates, which it
 * caches for the whole run. Security transfers also use the context to hand lots from one account
 * to another, so the outgoing event has to be applied before the incoming one. Unacceptable events
 * end in a thrown RejectedActivity; lesser problems are added to the run's issues and diagnostics.
 */
#include "kernel/event_applier.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"
#include "kernel/shortability.h"
#include "kernel/surfaces.h"

namespace qv {

namespace {

using AT = ActivityType;
using ST = ActivitySubtype;
using K = EventActionKind;

const Decimal& dust() {
    return dustThreshold();
}

std::string activityText(const EconomicEvent& e) {
    return "活动 " + e.activityId;
}

// The event's id with a suffix, in one allocation: `id + suffix` copies the id and grows the copy.
std::string idWith(const EconomicEvent& e, std::string_view suffix) {
    constexpr std::string_view kEvent = ":event";
    std::string out;
    out.reserve(e.activityId.size() + kEvent.size() + suffix.size());
    out.append(e.activityId).append(kEvent).append(suffix);
    return out;
}

// a == b, comparing a currency code's few bytes in place instead of calling memcmp: conversions
// compare their currencies several times per event.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Codes of up to eight bytes go through the loop below; longer texts fall back to the ordinary
    // comparison, so the result is the same for all lengths.
    if (a.size() > 8) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool hasSubtype(const EconomicEvent& e, std::initializer_list<ST> subtypes) {
    return e.subtype && std::find(subtypes.begin(), subtypes.end(), *e.subtype) != subtypes.end();
}

// The handlers of one event, applied to a working copy of its account's book.
class EventApplier {
public:
    // Keeps references to everything but the pair and the method, so the run, the event and the
    // book must outlive the applier. The pair may be null, which means the event has no
    // counterpart.
    EventApplier(RunContext& run, const EconomicEvent& event, const TransferPair* pair, AccountState& book,
                 CostBasisMethod method)
        : run_(run), e_(event), pair_(pair), book_(book), base_(run.facts.policy.baseCurrency), method_(method) {}

    // Chooses the steps for the event and their order. Trades and transfers change lots first, so
    // a refusal there is thrown before cash or contributions are touched. Nothing is rolled back
    // here: a handler that throws may already have created an empty position in the working book.
    void apply() {
        if (e_.ignored) {
            refuse(ActivityIssueKind::rejected,
                   activityText(e_) + " 无法应用（" + std::string(storageValue(e_.type)) + "）");
        }
        // A missing amount is noted but does not stop the event. The trade handlers then work out
        // the total from quantity, unit price, multiplier and charges. The types and subtypes
        // listed here can do without a cash amount, so they are exempt.
        if (!e_.cash && e_.type != AT::split && e_.type != AT::adjustment && e_.type != AT::unknown &&
            e_.type != AT::transferIn && e_.type != AT::transferOut &&
            !hasSubtype(
                e_, {ST::drip, ST::dividendInKind, ST::stakingReward, ST::notionalDistribution, ST::optionExpiry})) {
            run_.issues.push_back(ActivityIssue{ActivityIssueKind::missingAmount, e_.activityId, e_.accountId,
                                                activityText(e_) + " 缺少最终金额"});
        }
        switch (e_.action.kind) {
        case K::split:
            // A missing ratio becomes 1, which leaves the lots as they are. Cash, contribution and
            // income are not touched by a split.
            applySplit(e_.action.assetId.value_or(""), e_.action.ratio ? *e_.action.ratio : Decimal(1));
            return;
        case K::buy:
            applyBuy();
            theThree();
            return;
        case K::sell:
            applySell();
            theThree();
            return;
        case K::securityTransferOut:
            applyTransferOut();
            bookCash();
            applyContribution();
            return;
        case K::securityTransferIn:
            applyTransferIn();
            bookCash();
            applyContribution();
            return;
        case K::drip:
        case K::dividendInKind:
        case K::stakingReward:
        case K::bonus:
            // With an asset, the income arrives as a new lot, and applyInKindIncome posts the
            // income itself. No cash is booked on that path. Without an asset there is nothing to
            // hold, so the event is treated as plain cash income.
            if (e_.action.assetId) {
                applyInKindIncome();
            } else {
                theThree();
            }
            return;
        case K::rebate:
        case K::refund:
        case K::reimbursement:
            bookCash();
            applyIncome();
            return;
        case K::returnOfCapital:
            // Lowers the lots' cost and then books the cash. The handler may return early when
            // there is no position, and the money received must still reach the book, so the two
            // later steps do not depend on it.
            applyReturnOfCapital();
            bookCash();
            applyIncome();
            return;
        case K::notionalDistribution:
            // The distribution raises cost without paying anything out, hence no bookCash here.
            applyNotionalDistribution();
            applyIncome();
            return;
        case K::conversionOut:
        case K::conversionIn:
            // A conversion moves lots from one asset to another through the same hand-over as a
            // transfer, and that needs the pair's key. An unpaired side is reported and leaves the
            // book unchanged. Neither side books cash or contributions.
            if (pair_ != nullptr) {
                if (e_.action.kind == K::conversionOut) {
                    applyTransferOut();
                } else {
                    applyTransferIn();
                }
            } else {
                run_.issues.push_back(
                    ActivityIssue{ActivityIssueKind::rejected, e_.activityId, e_.accountId,
                                  std::string(e_.action.kind == K::conversionOut ? "CONVERSION_OUT" : "CONVERSION_IN") +
                                      " 活动 " + e_.activityId + " 未配对，已忽略"});
            }
            return;
        case K::optionExpiry:
            // Books its own cash, so bookCash must not be added here or the settlement value could
            // be counted twice.
            applyOptionExpiry();
            return;
        case K::none:
            theThree();
            return;
        }
    }

private:
    // ---- shared steps ----

    [[noreturn]] void refuse(ActivityIssueKind kind, std::string message) {
        // Leaves the whole event by exception. Callers rely on this not returning: the lines after
        // a refused null or empty result use that result without another check.
        throw RejectedActivity{kind, std::move(message)};
    }

    // Adds a diagnostic and lets the event go on. The two flags decide whether the asset and the
    // date are part of its context; activity and account are included in every case.
    void raise(DiagnosticCode code, DiagnosticSeverity severity, std::string message, bool withAsset, bool withDate) {
        run_.diagnostics.push_back(
            KernelDiagnostic::make(code, severity, std::move(message),
                                   {.activityId = e_.activityId,
                                    .accountId = e_.accountId,
                                    .assetId = withAsset ? e_.action.assetId : std::nullopt,
                                    .date = withDate ? std::optional<LocalDate>(e_.date) : std::nullopt}));
    }
    // Records a rejection without throwing, for handlers that skip their own work but let the
    // event finish.
    void issue(std::string message) {
        run_.issues.push_back(
            ActivityIssue{ActivityIssueKind::rejected, e_.activityId, e_.accountId, std::move(message)});
    }

    void missingFx(const std::string& from, const std::string& to, const char* tail) {
        raise(DiagnosticCode::missingFx, DiagnosticSeverity::warning,
              activityText(e_) + " 缺少 " + from + "→" + to + " 在 " + e_.date.dayKey() + " 的汇率" + tail, false,
              true);
    }
    // Turns an amount into another currency at the event's date. A zero amount returns before the
    // rate is looked up, so it cannot cause a missing-rate warning. A missing rate gives 0 plus a
    // warning, so callers that must tell this 0 from a real one also ask hasRate.
    Decimal convert(const Decimal& amount, const std::string& from, const std::string& to) {
        if (sameText(from, to)) return normalizeKernelDecimal(amount);
        if (amount.isZero()) return Decimal();
        // As the surface converts: the amount times the rate, at 12 places.
        if (const auto& r = run_.rate(from, to, e_.date)) return multiplyNormalized(amount, *r);
        missingFx(from, to, "，按 0 处理");
        return Decimal();
    }
    // Like convert, this warns when no rate exists, but it returns an empty value instead of 0, so
    // that a lot can record that its rate is unknown.
    std::optional<Decimal> rate(const std::string& from, const std::string& to) {
        if (sameText(from, to)) return Decimal(1);
        if (const auto& r = run_.rate(from, to, e_.date)) return r;
        missingFx(from, to, "");
        return std::nullopt;
    }
    // Asks the same question as rate without raising a warning; it fills the "known" flags after
    // convert has dealt with the amounts.
    bool hasRate(const std::string& from, const std::string& to) const {
        return sameText(from, to) || run_.rate(from, to, e_.date).has_value();
    }

    const std::string& assetId() const {
        // An event without an asset gets a reference to this empty text. It is static because the
        // reference must stay valid after the return.
        static const std::string none;
        return e_.action.assetId ? e_.action.assetId->str() : none;
    }
    const RunContext::AssetEntry& requireAssetEntry() {
        // The entry is remembered in assetEntry_, which also lets assetSplits skip its search. An
        // asset that is not in the facts refuses the event.
        if (assetEntry_ == nullptr) assetEntry_ = run_.assetEntry(assetId());
        if (assetEntry_ == nullptr)
            refuse(ActivityIssueKind::rejected, activityText(e_) + " 引用了未知资产 " + assetId());
        return *assetEntry_;
    }
    const KernelAsset& requireAsset() { return *requireAssetEntry().asset; }
    // The recorded split dates of the event's asset, without a search once the asset is known.
    const SplitDates& assetSplits() const {
        // Handlers that did not call requireAssetEntry, such as applyReturnOfCapital, take this
        // slower path. An entry without splits yields the context's shared empty set.
        if (assetEntry_ == nullptr) return run_.splitsOf(assetId());
        return assetEntry_->splits ? *assetEntry_->splits : run_.noSplitDates;
    }

    // The position of the event's asset, for changing. Once found it is the working book's own for
    // the rest of the event (nothing else holds it), so later steps reuse it instead of searching.
    PositionState* mutableAssetPosition() {
        // May return null when the account does not hold the asset. Null is not remembered as an
        // answer, so a position created later in the event is still found.
        if (assetPosition_ == nullptr) assetPosition_ = book_.mutablePosition(assetId());
        return assetPosition_;
    }
    PositionState& assetPosition(const std::string& currency) {
        // Unlike mutableAssetPosition this yields a position in every case, so a first purchase
        // has somewhere to put its lot. The currency is the one to use for that position.
        if (assetPosition_ == nullptr) assetPosition_ = &book_.position(assetId(), currency);
        return *assetPosition_;
    }

    void theThree() {
        bookCash();
        applyContribution();
        applyIncome();
    }

    // Appends one lot and works out its cost in the account and base currencies at the event
    // date's rates. Received lots pass overrides so that their base cost and its known flag come
    // from the sending side instead. The cost given must already be in the lot's currency.
    void addExistingLot(LocalDate acquiredAt, const Decimal& cost, const Decimal& fee, std::string lotId,
                        PositionState& position, const std::string& lotCurrency, const Decimal& quantity,
                        bool transferred, const std::optional<Decimal>& baseOverride = std::nullopt,
                        std::optional<bool> knownOverride = std::nullopt) {
        std::optional<Decimal> toAccount = rate(lotCurrency, book_.currency());
        std::optional<Decimal> toBase = rate(lotCurrency, base_);
        // Made in the list's argument: a lot is large, and moving it in costs as much as its Decimals.
        position.lots.push_back([&] {
            Lot lot;
            lot.id = std::move(lotId);
            lot.originalQuantity = quantity;
            lot.quantity = quantity;
            lot.splitRatio = Decimal(1);
            lot.cost = cost;
            // Without a rate to the account currency the cost is kept as the same number; without
            // one to the base currency it becomes 0, and the next flag marks that figure as
            // unknown. For example, a cost of 1000 at a base rate of 7.2 gives 7200.
            lot.bookCostAccount = toAccount ? cost * *toAccount : cost;
            lot.bookCostBase = baseOverride ? *baseOverride : (toBase ? cost * *toBase : Decimal());
            lot.bookCostBaseKnown = knownOverride ? *knownOverride : (lotCurrency == base_ || toBase.has_value());
            lot.acquiredAt = acquiredAt;
            lot.currency = lotCurrency;
            // The lambda runs before push_back adds the lot, so the size is still the old one: the
            // first lot gets 0, the second 1.
            lot.sequence = static_cast<int>(position.lots.size());
            // The rates are moved out here, so the costs and the known flag above must be set
            // first.
            lot.acquisitionFxToAccount = std::move(toAccount);
            lot.acquisitionFxToBase = std::move(toBase);
            lot.openActivityId = e_.activityId;
            lot.fee = fee;
            lot.transferred = transferred;
            return lot;
        }());
    }
    void addLot(const Decimal& cost, const Decimal& fee, const Decimal& tax, std::string lotId, PositionState& position,
                const std::string& lotCurrency, const Decimal& quantity, bool transferred) {
        // The cost passed in already contains the charges. Their sum is stored beside it as the
        // lot's fee for information and is not added to the cost again.
        addExistingLot(e_.date, cost, fee + tax, std::move(lotId), position, lotCurrency, quantity, transferred);
    }

    // A realized result: what was released, what it brought, and the gain in three currencies.
    struct Realization {
        // Refers to the caller's release result, which must live until realize returns.
        const ReleaseResult& released;
        Decimal quantity;
        Decimal proceeds;
        Decimal proceedsBase;
        Decimal realized;
        Decimal realizedBase;
        Decimal realizedAccount;
        const std::string& currency;  // of the disposal's amounts
        // False when there is no rate to the base currency, in which case proceedsBase holds a 0
        // that stands for "unknown".
        bool proceedsBaseKnown = true;
    };

    // Posts the result to the position and the book, and records its disposal.
    void realize(std::string_view suffix, PositionState& position, const Realization& r) {
        // Each total has its own currency: the position's own, the base, and the account's. The
        // book's realized total therefore takes realizedAccount and not realized.
        position.realized += r.realized;
        position.realizedBase += r.realizedBase;
        book_.realized += r.realizedAccount;
        book_.realizedBase += r.realizedBase;
        // Where the ids match, the disposal reuses the text objects held by the book and the
        // position, and otherwise builds new ones.
        book_.disposals.push_back(
            LotDisposal{.id = SharedText(idWith(e_, suffix)),
                        .accountId = book_.id() == e_.accountId ? book_.sharedId() : SharedText(e_.accountId),
                        .assetId = position.assetId == assetId() ? position.assetId : SharedText(assetId()),
                        .disposalActivityId = SharedText(e_.activityId),
                        .date = e_.date,
                        .quantity = r.quantity,
                        .costBasis = r.released.cost,
                        .costBasisBase = r.released.bookCostBase,
                        .proceeds = r.proceeds,
                        .proceedsBase = r.proceedsBase,
                        .realized = r.realized,
                        .realizedBase = r.realizedBase,
                        .realizedAccount = r.realizedAccount,
                        .currency = r.currency,
                        .baseCurrency = base_,
                        .costBasisBaseKnown = r.released.bookCostBaseKnown,
                        .proceedsBaseKnown = r.proceedsBaseKnown});
    }

    // ---- trades ----

    void applyBuy() {
        // A buy against a short position first covers it and opens a long lot with what is left;
        // otherwise the whole quantity becomes a long lot. With 30 short and 50 bought, 30 cover
        // and 20 open. The intent checks come before any lot is changed.
        const RunContext::AssetEntry& entry = requireAssetEntry();
        const KernelAsset& asset = *entry.asset;
        const Decimal q = e_.action.quantity();
        if (q.sign() <= 0) refuse(ActivityIssueKind::rejected, activityText(e_) + " 的买入数量必须为正");
        const std::string& quote = asset.quoteCurrency;
        PositionState& position = assetPosition(quote);
        const Decimal held = position.quantity();
        // Size of the short as a positive number, or 0 when the position is long, empty or short
        // by no more than dust.
        const Decimal shortSize = belowMinusDust(held) ? -held : Decimal();
        // For these assets the event must say what it means. A buy marked as closing needs a short
        // at least its own size, give or take dust, and a buy that meets a short without that mark
        // is refused instead of covering it silently.
        if (entry.explicitShortIntent) {
            if (e_.subtype == ST::positionClose) {
                if (atMostDust(shortSize))
                    refuse(ActivityIssueKind::rejected, activityText(e_) + " 标记为平空，但没有空头持仓");
                if (q > shortSize + dust()) {
                    refuse(ActivityIssueKind::rejected,
                           activityText(e_) + " 平空 " + q.toString() + "，但空头只有 " + shortSize.toString());
                }
            } else if (aboveDust(shortSize)) {
                refuse(ActivityIssueKind::rejected, activityText(e_) + " 会减少空头，但未标记 POSITION_CLOSE");
            }
        }
        const Decimal multiplier = asset.contractMultiplier();
        const Decimal& fee = e_.charges.fee;
        const Decimal& tax = e_.charges.tax;
        // Everything paid, as a positive number. The cash amount is preferred; the computed total
        // includes fee and tax.
        const Decimal total =
            e_.cash ? absDecimalValue(e_.cash->amount) : q * e_.action.unitPrice() * multiplier + fee + tax;
        if (!(belowMinusDust(held))) {
            // Here the value must be without charges, because fee and tax are added below. A gross
            // of zero counts as not given. For example, 10 units with gross 1000, fee 5 and tax 1
            // get a lot cost of 1006.
            const Decimal gross = e_.cash && e_.cash->gross && !e_.cash->gross->isZero()
                                      ? absDecimalValue(*e_.cash->gross)
                                      : q * e_.action.unitPrice() * multiplier;
            const Decimal unitCost = divideDecimal(gross, q);
            addLot(convert(unitCost * q + fee + tax, e_.currency, quote), fee, tax, idWith(e_, ":0"), position, quote,
                   q, false);
            return;
        }
        // Covering stops at the size of the short; the remainder is handled after the result has
        // been posted.
        const Decimal cover = q > shortSize ? shortSize : q;
        std::optional<ReleaseResult> released = releaseShort(method_, position, cover, assetSplits());
        if (!released) refuse(ActivityIssueKind::rejected, activityText(e_) + " 无法释放足够空头 lot");
        // The part of the total that belongs to the covered units. With 50 bought for 1000 and 30
        // covered, this is 600, which leaves 400 for the new long lot.
        const Decimal coverCost = total * divideDecimal(cover, q);
        const Decimal paid = convert(coverCost, e_.currency, quote);
        // Account and base amounts are derived from the quote amount, not from the event's
        // currency, so all three figures start from the same converted sum.
        const Decimal paidAccount = convert(paid, quote, book_.currency());
        const Decimal paidBase = convert(paid, quote, base_);
        // For a short the gain runs the other way round: the released cost stands for what opening
        // it brought in. A released cost of 500 covered for 420 realizes 80.
        realize(":cover", position,
                {.released = *released,
                 .quantity = cover,
                 .proceeds = paid,
                 .proceedsBase = paidBase,
                 .realized = released->cost - paid,
                 .realizedBase = released->bookCostBase - paidBase,
                 .realizedAccount = released->bookCostAccount - paidAccount,
                 .currency = position.currency,
                 .proceedsBaseKnown = hasRate(quote, base_)});
        position.removeClosedLots();
        // Fee and tax are passed as 0 because the total was divided as one sum and the remainder
        // already carries its part of it.
        if (aboveDust(q - cover)) {
            addLot(convert(total - coverCost, e_.currency, quote), Decimal(), Decimal(), idWith(e_, ":0"), position,
                   quote, q - cover, false);
        }
    }

    void applySell() {
        // A sale takes what it can from the long holding and opens a short with the rest, if the
        // asset and the event's intent permit that. All refusals on intent come before lots are
        // released, and the proceeds are then divided between the two parts.
        const RunContext::AssetEntry& entry = requireAssetEntry();
        const KernelAsset& asset = *entry.asset;
        const std::string& quote = asset.quoteCurrency;
        const Decimal q = e_.action.quantity();
        PositionState* existing = mutableAssetPosition();
        const Decimal held = existing ? existing->quantity() : Decimal();
        // A position that is already short has nothing long to give, so the whole sale counts as
        // excess and deepens the short.
        const Decimal fromLong = held.sign() > 0 ? std::min(q, held) : Decimal();
        const Decimal excess = q - fromLong;
        const auto oversold = ActivityIssueKind::oversold;
        // An excess within dust is let through, so that rounding in the holding does not refuse a
        // complete sale. No short lot is opened for it either.
        if (!entry.negativeLots && aboveDust(excess)) {
            refuse(oversold, activityText(e_) + " 的资产类型不允许做空");
        }
        // A sale marked as closing needs a long holding and may not exceed it by more than dust,
        // whatever the asset. For assets that need explicit intent, an opening mark is refused
        // while a long is held, and going short is refused without that mark.
        if (e_.subtype == ST::positionClose) {
            if (atMostDust(fromLong)) refuse(oversold, activityText(e_) + " 标记为平仓，但没有多头持仓");
            if (q > held + dust())
                refuse(oversold, activityText(e_) + " 平仓 " + q.toString() + "，但多头只有 " + held.toString());
        } else if (entry.explicitShortIntent) {
            if (e_.subtype == ST::positionOpen && aboveDust(held)) {
                refuse(oversold, activityText(e_) + " 标记为开空，但已有 " + held.toString() + " 多头");
            }
            if (e_.subtype != ST::positionOpen && aboveDust(excess)) {
                refuse(oversold, activityText(e_) + " 会建立空头，但未标记 POSITION_OPEN");
            }
        }
        std::optional<ReleaseResult> released;
        if (aboveDust(fromLong) && existing != nullptr) {
            released = releaseLongHolding(false, method_, *existing, held, fromLong, assetSplits());
            if (!released) refuse(oversold, activityText(e_) + " 无法释放足够 lot");
        }
        const Decimal multiplier = asset.contractMultiplier();
        // The cash amount is used with its sign, unlike in a buy. The computed value subtracts the
        // charges, so both forms are net proceeds.
        const Decimal proceeds =
            e_.cash ? e_.cash->amount : q * e_.action.unitPrice() * multiplier - e_.charges.fee - e_.charges.tax;
        const Decimal d = convert(proceeds, e_.currency, quote);
        const Decimal dAccount = convert(d, quote, book_.currency());
        const Decimal dBase = convert(d, quote, base_);
        // A sale within the holding is all long: its fractions are 1 and 0 without dividing.
        const bool allLong = fromLong == q;
        // Shares of the proceeds by quantity. Selling 50 with 30 held gives 0.6 and 0.4, so
        // proceeds of 1000 are split into 600 for the disposal and 400 for the new short. A
        // quantity of zero or less gives 0 for both, which avoids dividing by it.
        const Decimal longFraction = q.sign() > 0 ? (allLong ? Decimal(1) : divideDecimal(fromLong, q)) : Decimal();
        const Decimal shortFraction = q.sign() > 0 && !allLong ? divideDecimal(excess, q) : Decimal();
        if (released) {
            const Decimal longProceeds = d * longFraction;
            const Decimal longAccount = dAccount * longFraction;
            const Decimal longBase = dBase * longFraction;
            realize(":disposal", *existing,
                    {.released = *released,
                     .quantity = released->quantity,
                     .proceeds = longProceeds,
                     .proceedsBase = longBase,
                     .realized = longProceeds - released->cost,
                     .realizedBase = longBase - released->bookCostBase,
                     .realizedAccount = longAccount - released->bookCostAccount,
                     .currency = quote,
                     .proceedsBaseKnown = hasRate(quote, base_)});
        }
        if (aboveDust(excess)) {
            // The account may not have held the asset at all, so the position is created if needed
            // and existing is pointed at it for the clean-up at the end.
            PositionState& position = assetPosition(quote);
            existing = &position;
            Lot lot;
            lot.id = idWith(e_, ":short");
            // A short is a lot with negative quantity and negative cost. Summing the lots then
            // gives the negative holding that applyBuy and applyTransferOut test for. In the
            // example above the lot has quantity -20 and cost -400.
            lot.originalQuantity = -excess;
            lot.quantity = -excess;
            lot.splitRatio = Decimal(1);
            lot.cost = -(d * shortFraction);
            lot.bookCostAccount = -(dAccount * shortFraction);
            lot.bookCostBase = -(dBase * shortFraction);
            lot.acquiredAt = e_.date;
            lot.currency = quote;
            lot.sequence = static_cast<int>(position.lots.size());
            lot.openActivityId = e_.activityId;
            lot.bookCostBaseKnown = hasRate(quote, base_);
            position.lots.push_back(std::move(lot));
            raise(DiagnosticCode::oversold, DiagnosticSeverity::info,
                  activityText(e_) + " 开空 " + excess.toString() + " 股", true, true);
        }
        // Done last because the disposal and the short lot both work on this position. It is
        // skipped when there is still no position.
        if (existing != nullptr) existing->removeClosedLots();
    }

    // ---- transfers ----

    void storeTransferred(std::vector<RemovedLot> slices) {
        // Leaves the slices for the receiving event under the pair's key, replacing an earlier
        // entry with that key. Without a pair nobody could collect them, so they are dropped.
        if (pair_ != nullptr) run_.transferredLots[pair_->key] = std::move(slices);
    }

    void applyTransferOut() {
        // Called for its effect: it refuses an unknown asset and loads the entry that assetSplits
        // reads below. Lots leave without a realized result, and the removed slices keep their
        // cost and date for the receiver.
        requireAsset();
        const Decimal q = e_.action.quantity();
        PositionState* position = book_.mutablePosition(assetId());
        const Decimal held = position ? position->quantity() : Decimal();
        // Moving a short takes the size from the negative holding. At most the short itself is
        // released, and a larger request only raises a warning.
        if (position != nullptr && held < -dust()) {
            const Decimal shortSize = -held;
            if (q > shortSize + dust()) {
                raise(DiagnosticCode::oversold, DiagnosticSeverity::warning,
                      activityText(e_) + " 转出 " + q.toString() + " 空头，但账户只有 " + shortSize.toString() +
                          "；缺口由接收方按转账价入账",
                      true, false);
            }
            auto released = releaseShort(method_, *position, std::min(q, shortSize), assetSplits());
            // A failed release stores an empty list, which makes the receiver enter the quantity
            // at the transfer price.
            storeTransferred(released ? released->removed : std::vector<RemovedLot>{});
            position->removeClosedLots();
            return;
        }
        const Decimal moved = std::min(q, held);
        auto warnShortfall = [&] {
            raise(DiagnosticCode::oversold, DiagnosticSeverity::warning,
                  activityText(e_) + " 转出 " + q.toString() + "，但账户只持有 " + held.toString() +
                      "；缺口由接收方按转账价入账",
                  true, false);
        };
        // Also covers an account without the position: held is then 0 and so moved is at most 0.
        // This return is what allows the code below to use the position pointer without a null
        // check.
        if (atMostDust(moved)) {
            storeTransferred({});
            if (aboveDust(q)) warnShortfall();
            return;
        }
        // A shortfall does not refuse the transfer. With 80 held and 100 requested, 80 leave with
        // their lots and the warning says the receiver will price the other 20.
        if (q > held + dust()) warnShortfall();
        auto released = releaseLongHolding(true, method_, *position, held, moved, assetSplits());
        storeTransferred(released ? released->removed : std::vector<RemovedLot>{});
        position->removeClosedLots();
    }

    // A lot the receiver is going to get, scaled but still without charges. Entries are gathered
    // first because the charges are shared by cost, and that needs the sum over all of them.
    struct ReceivedEntry {
        Decimal quantity;
        Decimal cost;
        Decimal bookBase;
        bool bookKnown = true;
        LocalDate date;
    };

    void applyTransferIn() {
        // Rebuilds the sender's lots in the receiving account. Short slices, long slices and no
        // slices at all take three separate paths; the last one values the transfer from the event
        // itself.
        const KernelAsset& asset = requireAsset();
        const std::string& quote = asset.quoteCurrency;
        PositionState& position = book_.position(assetId(), quote);
        std::vector<RemovedLot> received;
        if (pair_ != nullptr) {
            auto it = run_.transferredLots.find(pair_->key);
            if (it != run_.transferredLots.end()) {
                // Taken and erased, so the same slices cannot be received twice. If the outgoing
                // event has not run yet, nothing is found and the transfer is priced as a new lot.
                received = std::move(it->second);
                run_.transferredLots.erase(it);
            }
        }
        const Decimal charges = convert(e_.charges.fee + e_.charges.tax, e_.currency, quote);
        const Decimal q = e_.action.quantity();
        const Decimal multiplier = asset.contractMultiplier();
        auto transferValue = [&] {
            return e_.cash && e_.cash->gross && !e_.cash->gross->isZero() ? absDecimalValue(*e_.cash->gross)
                                                                          : q * e_.action.unitPrice() * multiplier;
        };
        // The slices of one pair come from a single release, either short or long, so the sign of
        // the first one speaks for all of them.
        if (!received.empty() && received.front().effectiveQuantity() < -dust()) {
            Decimal sum;
            for (const RemovedLot& slice : received) sum += slice.effectiveQuantity();
            const Decimal shortSize = -sum;
            // Scales the slices down when less arrives than was sent, and never up. With 40 short
            // units sent and 30 received, k is 0.75 for quantity and cost alike.
            const Decimal k = shortSize.sign() > 0 ? divideDecimal(std::min(q, shortSize), shortSize) : Decimal();
            for (const RemovedLot& slice : received) {
                const Decimal quantity = slice.effectiveQuantity() * k;
                if (!(belowMinusDust(quantity))) continue;
                // The acquisition date and the scaled base cost are carried over from the sender.
                // The account cost is not: it is worked out again at this event's rate.
                addExistingLot(slice.acquiredAt, slice.cost * k, Decimal(),
                               e_.id() + ":" + intText(position.lots.size()), position, quote, quantity, true,
                               slice.bookCostBase * k, slice.bookCostBaseKnown);
            }
            position.removeClosedLots();
            return;
        }
        if (!received.empty()) {
            Decimal total;
            for (const RemovedLot& slice : received) total += slice.effectiveQuantity();
            // The pair cannot be null here, since slices were fetched only when there was one.
            const bool conversion = pair_->isConversion;
            Decimal quantityFactor;
            Decimal costFactor;
            // A conversion changes the number of units but keeps the whole cost: 100 units turned
            // into 25 make a lot of 40 units costing 800 into 10 units still costing 800. A plain
            // transfer scales both, so receiving 80 of 100 takes 0.8 of each slice's quantity and
            // cost.
            if (conversion) {
                quantityFactor = total.sign() > 0 ? divideDecimal(q, total) : Decimal();
                costFactor = Decimal(1);
            } else {
                quantityFactor = total.sign() > 0 ? divideDecimal(std::min(q, total), total) : Decimal();
                costFactor = quantityFactor;
            }
            std::vector<ReceivedEntry> entries;
            for (const RemovedLot& slice : received) {
                const Decimal quantity = slice.effectiveQuantity() * quantityFactor;
                if (atMostDust(quantity)) continue;
                entries.push_back({quantity, slice.cost * costFactor, slice.bookCostBase * costFactor,
                                   slice.bookCostBaseKnown, slice.acquiredAt});
            }
            // Units beyond what the sender supplied become an additional lot at the transfer
            // price, dated today. With 120 arriving, 100 supplied and a value of 2400, the unit
            // value is 20 and the extra 20 units cost 400. In a conversion the factor already
            // accounts for every unit.
            if (!conversion) {
                const Decimal extra = q - std::min(q, total);
                if (aboveDust(extra)) {
                    const Decimal value = transferValue();
                    const Decimal unitValue =
                        q.sign() > 0 ? divideDecimal(value, q) : e_.action.unitPrice() * multiplier;
                    const Decimal cost = convert(extra * unitValue, e_.currency, quote);
                    const Decimal bookBase = quote == base_ ? cost : convert(cost, quote, base_);
                    entries.push_back({extra, cost, bookBase, true, e_.date});
                }
            }
            Decimal costSum;
            for (const ReceivedEntry& entry : entries) costSum += entry.cost;
            const std::optional<Decimal> toBase = rate(quote, base_);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const ReceivedEntry& entry = entries[i];
                // Charges are shared in proportion to cost: 10 over costs of 300 and 100 gives 7.5
                // and 2.5. If the costs add up to nothing, every entry gets an equal part, which
                // avoids dividing by zero.
                const Decimal share = costSum.sign() > 0
                                          ? charges * divideDecimal(entry.cost, costSum)
                                          : divideDecimal(charges, Decimal(static_cast<std::int64_t>(entries.size())));
                const Decimal baseShare = toBase ? share * *toBase : Decimal();
                // The base cost counts as known only if the sender knew it and a rate exists
                // today, because the share of the charges was converted at today's rate.
                addExistingLot(entry.date, entry.cost + share, share, e_.id() + ":" + intText(i), position, quote,
                               entry.quantity, true, entry.bookBase + baseShare, toBase.has_value() && entry.bookKnown);
            }
            return;
        }
        // Reached when no slices were handed over. The quantity must be positive here because a
        // new lot is built from it, dated at the event and marked as transferred.
        if (q.sign() <= 0) refuse(ActivityIssueKind::rejected, activityText(e_) + " 的转入数量必须为正");
        addLot(convert(transferValue() + e_.charges.fee + e_.charges.tax, e_.currency, quote), e_.charges.fee,
               e_.charges.tax, idWith(e_, ":0"), position, quote, q, true);
    }

    // ---- cash, contribution, income ----

    void bookCash() {
        if (!e_.cash) return;
        const CashEffect& cash = *e_.cash;
        // An account-currency booking needs a positive rate from the event itself; 100 at 1.35
        // adds 135 to the account's currency. In all other cases the amount goes into the event
        // currency's own balance, unconverted.
        if (cash.booking == CashBooking::accountCurrency && cash.fxRate && cash.fxRate->sign() > 0) {
            book_.addCash(book_.currency(), cash.amount * *cash.fxRate);
        } else {
            book_.addCash(e_.currency, cash.amount);
        }
    }

    void applyContribution() {
        const EventContribution& c = e_.contribution();
        if (c.kind == ContributionKind::none) return;
        // Moving assets between the user's own accounts is neither money put in nor money taken
        // out, so the internal boundary leaves net contribution alone.
        if ((e_.type == AT::transferIn || e_.type == AT::transferOut) &&
            e_.flow().boundary == FlowBoundary::internalTransfer) {
            return;
        }
        Decimal amount;
        if (c.kind == ContributionKind::cashGross) {
            amount = convert(c.amount ? *c.amount : Decimal(), e_.currency, book_.currency());
        } else {
            // The book basis of a security is taken to be in the asset's quote currency; for an
            // unknown asset the event's currency is used instead.
            const KernelAsset* asset = c.assetId ? run_.asset(*c.assetId) : nullptr;
            amount = convert(c.bookBasis ? *c.bookBasis : Decimal(), asset ? asset->quoteCurrency : e_.currency.str(),
                             book_.currency());
        }
        Decimal amountBase = convert(amount, book_.currency(), base_);
        // The basis of securities leaving is converted as given and negated here, in both
        // currencies, so that it lowers net contribution. Cash amounts keep the sign they came
        // with.
        if (c.kind == ContributionKind::securityOut) {
            amount = -amount;
            amountBase = -amountBase;
        }
        book_.netContribution += amount;
        book_.netContributionBase += amountBase;
    }

    void applyIncome() {
        // Posts the income, fees and taxes attributed to the event. The book gets them in every
        // case, while the position gets them only if the asset is held. Both receive
        // account-currency amounts, so a position's income is not in its own quote currency.
        const Attributed& a = e_.attributed;
        auto nonZero = [](const std::optional<Decimal>& v) { return v && !v->isZero(); };
        if (!nonZero(a.income) && !nonZero(a.fees) && !nonZero(a.taxes)) return;
        const std::string& account = book_.currency();
        const Decimal income = convert(a.income.value_or(Decimal()), e_.currency, account);
        const Decimal incomeBase = convert(income, account, base_);
        const Decimal fees = convert(a.fees.value_or(Decimal()), e_.currency, account);
        const Decimal taxes = convert(a.taxes.value_or(Decimal()), e_.currency, account);
        // Adding 0 gives the total itself: a trade's income and taxes are mostly 0, and a position
        // none of the four changes is left as it is instead of being copied.
        auto add = [](Decimal& total, const Decimal& amount) {
            if (!amount.isZero()) total += amount;
        };
        add(book_.income, income);
        add(book_.incomeBase, incomeBase);
        add(book_.fees, fees);
        add(book_.taxes, taxes);
        if (!e_.action.assetId) return;
        if (income.isZero() && incomeBase.isZero() && fees.isZero() && taxes.isZero()) return;
        // Asked for only once there is something to add, since this gives out a position for
        // changing. An account that does not hold the asset keeps the income at book level alone.
        PositionState* position = mutableAssetPosition();
        if (position == nullptr) return;
        add(position->income, income);
        add(position->incomeBase, incomeBase);
        add(position->fees, fees);
        add(position->taxes, taxes);
    }

    // ---- corporate actions and income in kind ----

    void applySplit(const std::string& id, const Decimal& ratio) {
        // Applies a split by multiplying the split ratio of older lots; their quantity and cost
        // fields stay as they were. Successive splits build up, so 2 followed by 3 gives a ratio
        // of 6.
        if (ratio.sign() <= 0) {
            raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::error, "拆股比例非法：" + ratio.toString(),
                  true, false);
            return;
        }
        const KernelAsset* asset = run_.asset(id);
        if (asset != nullptr && asset->kind == "option") {
            raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::info, activityText(e_) + " 针对期权，忽略拆股",
                  true, false);
            return;
        }
        // Looks through the read-only position first, so that the book is asked for a changeable
        // one only if at least one lot is affected.
        const PositionState* found = book_.findPosition(id);
        if (found == nullptr) return;
        const bool anyBefore = std::any_of(found->lots.begin(), found->lots.end(),
                                           [&](const Lot& lot) { return lot.acquiredAt < e_.date; });
        if (!anyBefore) return;
        LotList& lots = book_.mutablePosition(id)->lots;
        for (std::size_t i = 0; i < lots.size(); ++i) {
            // Strictly earlier lots only: units acquired on the split date are taken as already
            // counted after the split. The test reads through the const view, so unchanged lots
            // are not accessed for writing.
            if (std::as_const(lots)[i].acquiredAt < e_.date) lots[i].splitRatio *= ratio;
        }
    }

    void applyOptionExpiry() {
        if (!e_.action.assetId) return;
        // Closes an option holding at its unit price, long or short. Problems are recorded as
        // issues instead of being thrown, and the event then ends without changing cash.
        const KernelAsset* asset = run_.asset(assetId());
        const PositionState* found = book_.findPosition(assetId());
        if (asset == nullptr || found == nullptr || found->lots.empty()) {
            issue(activityText(e_) + " 的期权到期没有可处置持仓");
            return;
        }
        PositionState& position = *book_.mutablePosition(assetId());
        const Decimal held = position.quantity();
        const bool isShort = belowMinusDust(held);
        // An event without a positive quantity closes the whole holding, taken as a positive size
        // in both directions.
        const Decimal q = e_.action.quantity().sign() > 0 ? e_.action.quantity() : (isShort ? -held : held);
        std::optional<ReleaseResult> released =
            isShort ? releaseShort(method_, position, q) : releaseLong(false, method_, position, q);
        if (!released) {
            issue(activityText(e_) + " 的期权到期无法释放足够 lot");
            return;
        }
        // With a unit price of 0 the value is 0 and the whole premium is realized: a long released
        // at cost 300 loses 300, and a short released at cost 300 gains 300 through the sign
        // change below.
        const Decimal value = e_.action.unitPrice() * q * asset->contractMultiplier();
        const Decimal valueAccount = convert(value, position.currency, book_.currency());
        const Decimal valueBase = convert(value, position.currency, base_);
        Decimal realized = value - released->cost;
        Decimal realizedAccount = valueAccount - released->bookCostAccount;
        Decimal realizedBase = valueBase - released->bookCostBase;
        if (isShort) {
            realized = -realized;
            realizedAccount = -realizedAccount;
            realizedBase = -realizedBase;
        }
        // A long receives the value and a short pays it. It is booked straight into the account
        // currency because the expiry branch of apply does not call bookCash.
        book_.addCash(book_.currency(), isShort ? -valueAccount : valueAccount);
        position.removeClosedLots();
        // The released quantity is recorded as a positive size, since for a short it may carry a
        // minus sign.
        realize(":disposal", position,
                {.released = *released,
                 .quantity = absDecimalValue(released->quantity),
                 .proceeds = value,
                 .proceedsBase = valueBase,
                 .realized = realized,
                 .realizedBase = realizedBase,
                 .realizedAccount = realizedAccount,
                 .currency = position.currency,
                 .proceedsBaseKnown = hasRate(position.currency, base_)});
    }

    void applyReturnOfCapital() {
        // Spreads the returned money over the long lots by units and lowers their cost, but not
        // below zero. Whatever the lots cannot absorb becomes a realized gain. Without lots or an
        // amount nothing changes here, and apply still books the cash.
        if (!e_.action.assetId) return;
        Decimal amount;
        // A dividend with a gross figure uses it, so withheld charges do not shrink the returned
        // capital. Other events use the cash amount.
        if (e_.cash) amount = e_.type == AT::dividend && e_.cash->gross ? *e_.cash->gross : e_.cash->amount;
        amount = absDecimalValue(amount);
        const PositionState* found = book_.findPosition(assetId());
        if (found == nullptr || found->lots.empty() || amount.sign() <= 0) return;
        PositionState& position = *book_.mutablePosition(assetId());
        Decimal left = convert(amount, e_.currency, position.currency);
        // Under this method the lots are pooled before the reduction, so this must come before lot
        // pointers are collected.
        if (method_ == CostBasisMethod::wac) poolWacPosition(position, assetSplits());
        // Holds pointers into the position's lots, so no lot may be added or removed until the
        // loop below has finished.
        std::vector<Lot*> eligible;
        Decimal units;
        for (Lot& lot : position.lots) {
            const Decimal effective = lot.effectiveQuantity();
            if (atMostDust(effective)) continue;
            eligible.push_back(&lot);
            units += effective;
        }
        for (Lot* lot : eligible) {
            if (atMostDust(left) || atMostDust(units)) break;
            const Decimal effective = lot->effectiveQuantity();
            // Each lot takes its share of what is left over the units that are left, so the last
            // lot gets the remainder and a capped lot passes its surplus on. Spreading 100 over
            // two lots of 10 units costing 30 and 200: the first would take 50 but stops at 30,
            // and the second takes the remaining 70.
            Decimal part = normalizeKernelDecimal(left * divideDecimal(effective, units));
            if (part >= lot->cost) part = lot->cost;
            if (part.sign() > 0) {
                // The account and base costs fall by the same fraction as the lot's own cost,
                // which keeps their acquisition rates and needs no rate for today. Taking 70 from
                // 200 lowers each by 35%.
                const Decimal share = lot->cost.sign() > 0 ? divideDecimal(part, lot->cost) : Decimal();
                lot->cost -= part;
                lot->bookCostAccount -= lot->bookCostAccount * share;
                lot->bookCostBase -= lot->bookCostBase * share;
                left -= part;
            }
            units -= effective;
        }
        if (aboveDust(left)) {
            const Decimal base = convert(left, position.currency, base_);
            // The surplus is posted to the realized totals directly, without a disposal record,
            // because no units were given up.
            position.realized += left;
            position.realizedBase += base;
            book_.realized += convert(left, position.currency, book_.currency());
            book_.realizedBase += base;
            raise(DiagnosticCode::unsupportedSubtype, DiagnosticSeverity::info,
                  activityText(e_) + " 的 RETURN_OF_CAPITAL 超出成本基础，超出部分计已实现", false, false);
        }
    }

    void applyNotionalDistribution() {
        if (!e_.action.assetId) return;
        // Adds income that was not paid out to the cost of the lots held, so that it is not
        // counted as gain again on a later sale. The income itself is posted by applyIncome
        // afterwards.
        const Decimal amount = e_.attributed.income.value_or(Decimal());
        const PositionState* found = book_.findPosition(assetId());
        if (found == nullptr || found->lots.empty() || amount.sign() <= 0) {
            issue(activityText(e_) + " 的名义分配没有可归属的持仓");
            return;
        }
        PositionState& position = *book_.mutablePosition(assetId());
        const Decimal inPosition = convert(amount, e_.currency, position.currency);
        const Decimal inAccount = convert(inPosition, position.currency, book_.currency());
        const Decimal inBase = convert(inPosition, position.currency, base_);
        const Decimal units = position.quantity();
        // A holding without positive units cannot be divided by. The lots then stay as they are,
        // and the income is still posted.
        if (units.sign() <= 0) return;
        for (Lot& lot : position.lots) {
            // Shares go by units after splits: 60 spread over lots of 10 and 20 units adds 20 and
            // 40 to their costs.
            const Decimal share = divideDecimal(lot.effectiveQuantity(), units);
            lot.cost += inPosition * share;
            lot.bookCostAccount += inAccount * share;
            lot.bookCostBase += inBase * share;
        }
    }

    void applyInKindIncome() {
        // Turns income received as units into a new lot whose cost is the income's value. That way
        // the income is counted once now, and a later sale realizes only the change since then.
        const KernelAsset& asset = requireAsset();
        Decimal q = e_.action.quantity();
        Decimal price = e_.action.unitPrice();
        const Decimal income = e_.attributed.income.value_or(Decimal());
        // Two of quantity, price and income determine the third. Income of 50 at a price of 25
        // gives 2 units; income of 50 for 4 units gives a price of 12.5.
        if (q.sign() <= 0 && price.sign() > 0 && income.sign() > 0) {
            q = divideDecimal(income, price);
        } else if (q.sign() > 0 && price.sign() <= 0 && income.sign() > 0) {
            price = divideDecimal(income, q);
        }
        // Still no quantity after the step above: the event is reported, and neither a lot nor
        // income is posted.
        if (q.sign() <= 0) {
            issue(activityText(e_) + " 的实物收入数量必须为正");
            return;
        }
        // Stated income takes precedence over quantity times price, so the lot's cost agrees with
        // the income posted below.
        const Decimal value = income.sign() > 0 ? income : q * price * asset.contractMultiplier();
        const std::string& quote = asset.quoteCurrency;
        const Decimal cost = convert(value, e_.currency, quote);
        PositionState& position = book_.position(assetId(), quote);
        addLot(cost, Decimal(), Decimal(), idWith(e_, ":0"), position, quote, q, false);
        applyIncome();
    }

    RunContext& run_;
    const EconomicEvent& e_;
    // Null for an event without a counterpart; every use has to allow for that.
    const TransferPair* pair_;
    AccountState& book_;
    // Refers into the run's facts and is not a copy.
    const std::string& base_;
    CostBasisMethod method_ = CostBasisMethod::fifo;
    // Both caches start empty and belong to this one event, which names a single asset. They are
    // filled on first use.
    const RunContext::AssetEntry* assetEntry_ = nullptr;
    PositionState* assetPosition_ = nullptr;
};

}  // namespace

// Prepares the lookups used by every event. The asset entries point at assets in the facts and at
// sets in splitDates, so the facts must outlive the context.
RunContext::RunContext(const CanonicalFacts& f, const ResolvedSurfaces& s, std::vector<KernelDiagnostic>& d,
                       std::vector<ActivityIssue>& i)
    : facts(f), surfaces(s), diagnostics(d), issues(i) {
    // The split dates must be complete before the loop below, because it stores pointers to them
    // in the asset entries.
    for (const SplitEvent& split : surfaces.recordedSplits) splitDates[split.assetId].insert(split.date);
    for (const auto& [id, asset] : facts.assets) {
        assets.emplace(
            id, AssetEntry{&asset, findIn(splitDates, id), ShortabilityPolicy::requiresExplicitShortIntent(asset),
                           ShortabilityPolicy::allowsNegativeLots(asset)});
    }
}

namespace {

// A currency code of up to seven bytes as one number (its bytes and its length), so that the pairs
// of a day are told apart without comparing texts; 0 for a longer or empty text.
std::uint64_t packedCode(const std::string& text) {
    // Seven bytes plus the length byte just fill 64 bits. "USD" becomes 0x03555344: length 3, then
    // the three letters. The leading length means that texts of different lengths cannot give the
    // same number.
    if (text.empty() || text.size() > 7) return 0;
    std::uint64_t code = text.size();
    for (unsigned char c : text) code = (code << 8) | c;
    return code;
}

}  // namespace

// Looks in a small table of recent hits before searching the map. Ids that fall into the same slot
// simply replace each other, which costs a search but not the right answer. The slots are updated
// even though the method is const.
const RunContext::AssetEntry* RunContext::assetEntry(std::string_view id) const {
    if (id.empty()) return findIn(assets, id);
    std::uint64_t front = 0;
    std::uint64_t back = 0;
    // The hash reads the first and the last eight bytes, which overlap in shorter ids. Ids that
    // differ only in the middle therefore share a slot, so the full comparison below is required.
    const std::size_t n = std::min<std::size_t>(id.size(), 8);
    std::memcpy(&front, id.data(), n);
    std::memcpy(&back, id.data() + id.size() - n, n);
    const std::uint64_t h = (front * 0x9E3779B97F4A7C15ull) ^ (back * 0xC2B2AE3D27D4EB4Full) ^ id.size();
    AssetSlot& slot = assetSlots[(h ^ (h >> 31)) % kAssetSlots];
    if (slot.entry != nullptr && slot.id == id) return slot.entry;
    auto found = assets.find(id);
    if (found == assets.end()) return nullptr;
    // Filled from the map's own key instead of the caller's view. Unknown ids return before this
    // line and are not remembered.
    slot = AssetSlot{found->first, &found->second};
    return slot.entry;
}

// Finds the rate of a currency pair on a day, with an empty value meaning there is none. The
// reference points into a cache that a later call may overwrite, so callers must use or copy it
// before asking for another rate.
const std::optional<Decimal>& RunContext::rate(const std::string& from, const std::string& to, LocalDate date) {
    const std::int64_t day = date.epochDay();
    const std::uint64_t fromCode = packedCode(from);
    const std::uint64_t toCode = packedCode(to);
    if (fromCode != 0 && toCode != 0) {
        std::uint64_t h = (fromCode * 0x9E3779B97F4A7C15ull) ^ (toCode * 0xC2B2AE3D27D4EB4Full);
        h ^= h >> 29;
        RateSlot& slot = rateSlots[h % kRateSlots];
        // A slot holds one pair on one day, and all three parts must match. On a mismatch the slot
        // is taken over and filled again below.
        if (slot.fromCode != fromCode || slot.toCode != toCode || slot.day != day) {
            slot.fromCode = fromCode;
            slot.toCode = toCode;
            slot.day = day;
            const std::int64_t offset = day - coveredFirstDay;
            // Inside the covered window, the first request for a pair loads all its days at once
            // and later days only read an index. Days outside the window are asked for one by one.
            if (offset >= 0 && static_cast<std::uint64_t>(offset) < coveredDays) {
                auto covered = std::find_if(pairDays.begin(), pairDays.end(), [&](const PairDays& p) {
                    return p.fromCode == fromCode && p.toCode == toCode;
                });
                if (covered == pairDays.end()) {
                    pairDays.push_back(
                        PairDays{fromCode, toCode, surfaces.fx.ratesOver(from, to, coveredFirstDay, coveredDays)});
                    covered = std::prev(pairDays.end());
                }
                const std::uint32_t at = covered->rates.index[static_cast<std::size_t>(offset)];
                if (at == FxDayRates::kNone) {
                    // The lack of a rate is cached as well, so repeated requests do not search
                    // again.
                    slot.rate.reset();
                } else {
                    slot.rate = covered->rates.values[at];
                }
            } else {
                slot.rate = surfaces.fx.rate(from, to, date);
            }
        }
        return slot.rate;
    }
    // Codes that packedCode cannot represent come here. This list holds a single day's pairs and
    // is emptied when the day changes, so it works best when events arrive in date order.
    if (day != rateDay || dayRates.empty()) {
        dayRates.clear();
        rateDay = day;
    }
    for (const DayRate& known : dayRates) {
        if (known.from == from && known.to == to) return known.rate;
    }
    dayRates.push_back(DayRate{from, to, surfaces.fx.rate(from, to, date)});
    return dayRates.back().rate;
}

// Sets the window of days for which rates are loaded in bulk and drops the pairs loaded for the
// previous one, whose indexes counted from another first day.
void RunContext::coverRateDays(LocalDate first, LocalDate last) {
    pairDays.clear();
    coveredFirstDay = first.epochDay();
    // Both ends count: from the 1st to the 31st is 30 days apart, plus 1, which makes 31. A last
    // day before the first gives 0, so every rate is then looked up singly.
    coveredDays = last < first ? 0 : static_cast<std::size_t>(last.epochDay() - first.epochDay() + 1);
}

// Applies the event to the given book in place, with a fresh applier so that nothing cached
// carries over to the next event. A refusal reaches the caller as RejectedActivity, and the book
// may by then be partly changed.
void applyEvent(RunContext& run, const EconomicEvent& event, const TransferPair* pair, AccountState& work,
                CostBasisMethod method) {
    EventApplier(run, event, pair, work, method).apply();
}

}  // namespace qv
