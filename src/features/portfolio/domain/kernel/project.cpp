/*
 * Replays a compiled ledger onto account books and returns the final books, disposals, issues and
 * diagnostics, plus daily snapshots and keyframes when valuation is requested. The driver chooses
 * the books and the date range, then gives each replayed event a working copy of its book and a
 * handler that dispatches on the event's action. A refusal is thrown, and the driver then drops
 * the copy and rolls back the shared run state. Lots released by a paired out leg wait in that
 * state for the in leg, so the out leg must be applied first.
 */
#include "features/portfolio/domain/kernel/project.h"

#include <algorithm>
#include <unordered_map>

#include "features/portfolio/domain/kernel/kernel_decimal.h"
#include "features/portfolio/domain/kernel/lot_release.h"
#include "features/portfolio/domain/kernel/shortability.h"
#include "features/portfolio/domain/kernel/surfaces.h"

namespace qv {

namespace {

using AT = ActivityType;
using ST = ActivitySubtype;
using K = EventActionKind;

// A quantity or amount no larger than this counts as nothing in the checks below, so that a
// rounding residue does not open a lot or raise a shortfall.
const Decimal& dust() {
    return dustThreshold();
}

// The transparent tag, together with std::equal_to<>, lets find take a string_view without
// building a temporary string for each lookup.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Returns null when the key is absent. An unordered_map does not move its elements when it grows,
// so the pointer holds until that entry is erased.
template <typename V>
const V* lookup(const TextMap<V>& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A handler's refusal of one event: the driver drops the working copy and records the issue.
struct RejectedActivity {
    ActivityIssueKind kind;
    std::string message;
};

std::string activityText(const EconomicEvent& e) {
    return "活动 " + e.activityId;
}

bool hasSubtype(const EconomicEvent& e, std::initializer_list<ST> subtypes) {
    return e.subtype && std::find(subtypes.begin(), subtypes.end(), *e.subtype) != subtypes.end();
}

// What every event of one run shares.
struct RunContext {
    const CanonicalFacts& facts;
    const ResolvedSurfaces& surfaces;
    std::vector<KernelDiagnostic>& diagnostics;
    std::vector<ActivityIssue>& issues;
    // Pair key → what the out leg released, drained by the in leg.
    TextMap<std::vector<RemovedLot>> transferredLots;
    TextMap<const KernelAsset*> assets;
    TextMap<const KernelAccount*> accounts;
    TextMap<SplitDates> splitDates;
    // splitsOf returns a reference, so an asset without recorded splits needs an empty set that
    // lives as long as the run.
    SplitDates noSplitDates;

    RunContext(const CanonicalFacts& f, const ResolvedSurfaces& s, std::vector<KernelDiagnostic>& d,
               std::vector<ActivityIssue>& i)
        : facts(f), surfaces(s), diagnostics(d), issues(i) {
        for (const auto& [id, asset] : facts.assets) assets.emplace(id, &asset);
        for (const auto& [id, account] : facts.accounts) accounts.emplace(id, &account);
        for (const SplitEvent& split : surfaces.recordedSplits) splitDates[split.assetId].insert(split.date);
    }
    const KernelAsset* asset(std::string_view id) const {
        auto found = lookup(assets, id);
        return found ? *found : nullptr;
    }
    const SplitDates& splitsOf(std::string_view assetId) const {
        auto found = lookup(splitDates, assetId);
        return found ? *found : noSplitDates;
    }
};

// The handlers of one event, applied to a working copy of its account's book.
class EventApplier {
public:
    EventApplier(RunContext& run, const EconomicEvent& event, const TransferPair* pair, AccountState& book)
        : run_(run), e_(event), pair_(pair), book_(book), base_(run.facts.policy.baseCurrency) {
        const KernelAccount* const* account = lookup(run.accounts, event.accountId);
        // An account that is missing from the facts falls back to fifo.
        method_ = account ? (*account)->costBasisMethod : CostBasisMethod::fifo;
    }

    // Dispatches on the action kind. A handler either finishes, possibly leaving issues or
    // diagnostics behind, or calls refuse, which throws out of this method. Because the book is a
    // working copy, a handler may refuse after it has already changed lots.
    void apply() {
        if (e_.ignored) {
            refuse(ActivityIssueKind::rejected,
                   activityText(e_) + " 无法应用（" + std::string(storageValue(e_.type)) + "）");
        }
        // A missing amount is reported but does not stop the event: the trade handlers go on with
        // quantity times unit price times multiplier. The listed types and subtypes are exempt
        // from the report. If the handler refuses later, this issue is rolled back with everything
        // else the event added.
        if (!e_.cash && e_.type != AT::split && e_.type != AT::adjustment && e_.type != AT::unknown &&
            e_.type != AT::transferIn && e_.type != AT::transferOut &&
            !hasSubtype(
                e_, {ST::drip, ST::dividendInKind, ST::stakingReward, ST::notionalDistribution, ST::optionExpiry})) {
            run_.issues.push_back(ActivityIssue{ActivityIssueKind::missingAmount, e_.activityId, e_.accountId,
                                                activityText(e_) + " 缺少最终金额"});
        }
        switch (e_.action.kind) {
        case K::split:
            // A missing ratio counts as 1, which leaves the split ratio of the lots as it is.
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
            // Income in kind becomes a lot of the named asset and books no cash. Without an asset
            // there is nothing to open a lot in, so the event is handled as plain cash income.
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
            applyReturnOfCapital();
            bookCash();
            applyIncome();
            return;
        case K::notionalDistribution:
            applyNotionalDistribution();
            applyIncome();
            return;
        case K::conversionOut:
        case K::conversionIn:
            // The pair is also null when its legs cross the scope, see applyEventSafe. A
            // conversion without a usable pair changes no position, because its cost could not be
            // carried to the other asset; it leaves an issue instead. Security transfers differ:
            // they are applied even without a pair.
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
        throw RejectedActivity{kind, std::move(message)};
    }

    KernelDiagnostic diagnostic(DiagnosticCode code, DiagnosticSeverity severity, std::string message) const {
        KernelDiagnostic d;
        d.code = code;
        d.severity = severity;
        d.message = std::move(message);
        d.activityId = e_.activityId;
        d.accountId = e_.accountId;
        return d;
    }
    // The asset and the date are optional because some messages concern neither one asset nor one
    // day.
    void raise(DiagnosticCode code, DiagnosticSeverity severity, std::string message, bool withAsset, bool withDate) {
        KernelDiagnostic d = diagnostic(code, severity, std::move(message));
        if (withAsset) d.assetId = e_.action.assetId;
        if (withDate) d.date = e_.date;
        run_.diagnostics.push_back(std::move(d));
    }
    // Records a problem without throwing, so what the handler has done so far is kept. Use refuse
    // when the event must leave no trace on the book.
    void issue(std::string message) {
        run_.issues.push_back(
            ActivityIssue{ActivityIssueKind::rejected, e_.activityId, e_.accountId, std::move(message)});
    }

    void missingFx(const std::string& from, const std::string& to, const char* tail) {
        raise(DiagnosticCode::missingFx, DiagnosticSeverity::warning,
              activityText(e_) + " 缺少 " + from + "→" + to + " 在 " + e_.date.dayKey() + " 的汇率" + tail, false,
              true);
    }
    // Equal currencies skip the rate lookup, and so does a zero amount, which means that zero fees
    // or taxes do not raise a missing rate warning. When the rate is missing the result is 0 with
    // a warning, so a caller that must tell a real zero from an unknown one has to ask hasRate or
    // rate.
    Decimal convert(const Decimal& amount, const std::string& from, const std::string& to) {
        if (from == to) return normalizeKernelDecimal(amount);
        if (amount.isZero()) return Decimal();
        if (auto converted = run_.surfaces.fx.convert(amount, from, to, e_.date))
            return normalizeKernelDecimal(*converted);
        missingFx(from, to, "，按 0 处理");
        return Decimal();
    }
    // Unlike convert, this hands the missing rate back to the caller as an empty optional, after
    // raising the same kind of warning.
    std::optional<Decimal> rate(const std::string& from, const std::string& to) {
        if (from == to) return Decimal(1);
        if (auto r = run_.surfaces.fx.rate(from, to, e_.date)) return r;
        missingFx(from, to, "");
        return std::nullopt;
    }
    // Asks silently. The callers have already converted the same currencies, so a missing rate has
    // been reported by then when the amount was not zero.
    bool hasRate(const std::string& from, const std::string& to) const {
        return from == to || run_.surfaces.fx.rate(from, to, e_.date).has_value();
    }

    const std::string& assetId() const {
        // The static empty string gives the reference something to bind to when the action names
        // no asset.
        static const std::string none;
        return e_.action.assetId ? *e_.action.assetId : none;
    }
    const KernelAsset& requireAsset() {
        const KernelAsset* asset = run_.asset(assetId());
        if (asset == nullptr) refuse(ActivityIssueKind::rejected, activityText(e_) + " 引用了未知资产 " + assetId());
        return *asset;
    }

    // The common tail of trades and of events without a special action: cash movement, contributed
    // capital, then income with fees and taxes. The three parts read different fields of the event
    // and do not feed one another.
    void theThree() {
        bookCash();
        applyContribution();
        applyIncome();
    }

    // Appends one lot whose acquisition day, cost and quantity are given by the caller, so it also
    // serves lots that arrive from another account with their own history. The two overrides carry
    // a base cost that was fixed when the lot was first bought; without them the base cost is
    // worked out at this event's rate. The quantity may be negative for a received short lot.
    void addExistingLot(LocalDate acquiredAt, const Decimal& cost, const Decimal& fee, std::string lotId,
                        PositionState& position, const std::string& lotCurrency, const Decimal& quantity,
                        bool transferred, const std::optional<Decimal>& baseOverride = std::nullopt,
                        std::optional<bool> knownOverride = std::nullopt) {
        const std::optional<Decimal> toAccount = rate(lotCurrency, book_.currency());
        const std::optional<Decimal> toBase = rate(lotCurrency, base_);
        Lot lot;
        lot.id = std::move(lotId);
        lot.originalQuantity = quantity;
        lot.quantity = quantity;
        lot.splitRatio = Decimal(1);
        lot.cost = cost;
        lot.bookCostAccount = toAccount ? cost * *toAccount : cost;
        lot.bookCostBase = baseOverride ? *baseOverride : (toBase ? cost * *toBase : Decimal());
        // The flag separates a base cost of zero from one that could not be converted. Without a
        // rate and without overrides the base cost is stored as 0 and the flag is false.
        lot.bookCostBaseKnown = knownOverride ? *knownOverride : (lotCurrency == base_ || toBase.has_value());
        lot.acquiredAt = acquiredAt;
        lot.currency = lotCurrency;
        lot.sequence = static_cast<int>(position.lots.size());
        lot.acquisitionFxToAccount = toAccount;
        lot.acquisitionFxToBase = toBase;
        lot.openActivityId = e_.activityId;
        lot.fee = fee;
        lot.transferred = transferred;
        position.lots.push_back(std::move(lot));
    }
    // Opens a lot dated on the event's own day. The cost passed in must already include fee and
    // tax, since the fee field merely records them beside it.
    void addLot(const Decimal& cost, const Decimal& fee, const Decimal& tax, std::string lotId, PositionState& position,
                const std::string& lotCurrency, const Decimal& quantity, bool transferred) {
        addExistingLot(e_.date, cost, fee + tax, std::move(lotId), position, lotCurrency, quantity, transferred);
    }

    // Fills in the identity of a disposal. The caller adds quantity, cost basis, proceeds and
    // results, which differ between covers, sales and expiries.
    LotDisposal disposal(std::string id, const PositionState& position) const {
        LotDisposal d;
        d.id = std::move(id);
        d.accountId = e_.accountId;
        d.assetId = assetId();
        d.disposalActivityId = e_.activityId;
        d.date = e_.date;
        d.currency = position.currency;
        d.baseCurrency = base_;
        return d;
    }

    // ---- trades ----

    void applyBuy() {
        const KernelAsset& asset = requireAsset();
        const Decimal q = e_.action.quantity();
        if (q.sign() <= 0) refuse(ActivityIssueKind::rejected, activityText(e_) + " 的买入数量必须为正");
        const std::string& quote = asset.quoteCurrency;
        PositionState& position = book_.position(assetId(), quote);
        const Decimal held = position.quantity();
        // The size of the short as a positive number: held -10 gives 10, while a long or flat
        // position gives 0.
        const Decimal shortSize = held < -dust() ? -held : Decimal();
        // Assets in this group must state their intent. A close needs an existing short and may
        // not exceed it by more than dust, and an unmarked buy may not reduce a short. So for
        // these assets one buy cannot turn a short into a long.
        if (ShortabilityPolicy::requiresExplicitShortIntent(asset)) {
            if (e_.subtype == ST::positionClose) {
                if (shortSize <= dust())
                    refuse(ActivityIssueKind::rejected, activityText(e_) + " 标记为平空，但没有空头持仓");
                if (q > shortSize + dust()) {
                    refuse(ActivityIssueKind::rejected,
                           activityText(e_) + " 平空 " + q.toString() + "，但空头只有 " + shortSize.toString());
                }
            } else if (shortSize > dust()) {
                refuse(ActivityIssueKind::rejected, activityText(e_) + " 会减少空头，但未标记 POSITION_CLOSE");
            }
        }
        const Decimal multiplier = asset.contractMultiplier();
        const Decimal& fee = e_.charges.fee;
        const Decimal& tax = e_.charges.tax;
        const Decimal total =
            e_.cash ? absDecimalValue(e_.cash->amount) : q * e_.action.unitPrice() * multiplier + fee + tax;
        // The cost comes from the reported gross when there is one, otherwise from price and
        // multiplier, with the charges on top. For 10 units at 5 with multiplier 1, fee 2 and tax
        // 1, the unit cost is 5 and the lot costs 53 in the event currency before conversion to
        // the quote currency.
        if (!(held < -dust())) {
            const Decimal gross = e_.cash && e_.cash->gross && !e_.cash->gross->isZero()
                                      ? absDecimalValue(*e_.cash->gross)
                                      : q * e_.action.unitPrice() * multiplier;
            const Decimal unitCost = divideDecimal(gross, q);
            addLot(convert(unitCost * q + fee + tax, e_.currency, quote), fee, tax, e_.id + ":0", position, quote, q,
                   false);
            return;
        }
        // A buy of 15 against a short of 10 covers 10. With a total of 1500 the cover costs 1500
        // times 10/15, which is 1000, and the remaining 500 becomes the cost of a new long lot of
        // 5.
        const Decimal cover = q > shortSize ? shortSize : q;
        std::optional<ReleaseResult> released = releaseShort(method_, position, cover, run_.splitsOf(assetId()));
        if (!released) refuse(ActivityIssueKind::rejected, activityText(e_) + " 无法释放足够空头 lot");
        const Decimal coverCost = total * divideDecimal(cover, q);
        const Decimal paid = convert(coverCost, e_.currency, quote);
        // Both the account and the base amount are converted from the quote amount, not from the
        // event currency, so the three results start from one figure.
        const Decimal paidAccount = convert(paid, quote, book_.currency());
        const Decimal paidBase = convert(paid, quote, base_);
        // For a short the released cost is what the sale brought in, so the order is reversed
        // compared with a sale: 1200 received and 1000 paid gives a gain of 200.
        const Decimal realized = released->cost - paid;
        const Decimal realizedBase = released->bookCostBase - paidBase;
        const Decimal realizedAccount = released->bookCostAccount - paidAccount;
        position.realized += realized;
        position.realizedBase += realizedBase;
        book_.realizedBase += realizedBase;
        book_.realized += realizedAccount;
        LotDisposal d = disposal(e_.id + ":cover", position);
        d.quantity = cover;
        d.costBasis = released->cost;
        d.costBasisBase = released->bookCostBase;
        d.proceeds = paid;
        d.proceedsBase = paidBase;
        d.realized = realized;
        d.realizedBase = realizedBase;
        d.realizedAccount = realizedAccount;
        // The two flags let a reader of the disposal see whether its base figures rest on known
        // rates or on the 0 that convert returns for a missing one.
        d.costBasisBaseKnown = released->bookCostBaseKnown;
        d.proceedsBaseKnown = hasRate(quote, base_);
        book_.disposals.push_back(std::move(d));
        position.removeClosedLots();
        // The charges are already part of total when it is built from the price, so the new lot
        // takes its share through the cost and gets no fee of its own. A remainder of dust size
        // opens no lot.
        if (q - cover > dust()) {
            addLot(convert(total - coverCost, e_.currency, quote), Decimal(), Decimal(), e_.id + ":0", position, quote,
                   q - cover, false);
        }
    }

    // Splits the sale in two: the part that the long position covers is released and realized, and
    // the excess opens a short lot. Selling 50 while holding 30 gives fromLong 30 and excess 20.
    // The checks run before the lots are touched.
    void applySell() {
        const KernelAsset& asset = requireAsset();
        const std::string& quote = asset.quoteCurrency;
        const Decimal q = e_.action.quantity();
        // This stays null when the book has no such position, so a first short sale passes through
        // the checks with held at zero.
        PositionState* existing = book_.mutablePosition(assetId());
        const Decimal held = existing ? existing->quantity() : Decimal();
        const Decimal fromLong = held.sign() > 0 ? std::min(q, held) : Decimal();
        const Decimal excess = q - fromLong;
        const auto oversold = ActivityIssueKind::oversold;
        if (!ShortabilityPolicy::allowsNegativeLots(asset) && excess > dust()) {
            refuse(oversold, activityText(e_) + " 的资产类型不允许做空");
        }
        // A close needs a long position and may not go beyond it. For assets that need explicit
        // intent, an opening sale may not start from an existing long, and a sale without the
        // opening mark may not leave an excess. A close that passes therefore leaves at most dust
        // as excess.
        if (e_.subtype == ST::positionClose) {
            if (fromLong <= dust()) refuse(oversold, activityText(e_) + " 标记为平仓，但没有多头持仓");
            if (q > held + dust())
                refuse(oversold, activityText(e_) + " 平仓 " + q.toString() + "，但多头只有 " + held.toString());
        } else if (ShortabilityPolicy::requiresExplicitShortIntent(asset)) {
            if (e_.subtype == ST::positionOpen && held > dust()) {
                refuse(oversold, activityText(e_) + " 标记为开空，但已有 " + held.toString() + " 多头");
            }
            if (e_.subtype != ST::positionOpen && excess > dust()) {
                refuse(oversold, activityText(e_) + " 会建立空头，但未标记 POSITION_OPEN");
            }
        }
        std::optional<ReleaseResult> released;
        if (fromLong > dust() && existing != nullptr) {
            released = releaseLong(false, method_, *existing, fromLong, run_.splitsOf(assetId()));
            if (!released) refuse(oversold, activityText(e_) + " 无法释放足够 lot");
        }
        const Decimal multiplier = asset.contractMultiplier();
        const Decimal proceeds =
            e_.cash ? e_.cash->amount : q * e_.action.unitPrice() * multiplier - e_.charges.fee - e_.charges.tax;
        const Decimal d = convert(proceeds, e_.currency, quote);
        const Decimal dAccount = convert(d, quote, book_.currency());
        const Decimal dBase = convert(d, quote, base_);
        // Proceeds are divided by quantity. In the sale of 50 with 30 held and proceeds of 1000,
        // the fractions are 0.6 and 0.4, so 600 is set against the released cost and 400 goes to
        // the short lot. A zero quantity yields zero fractions instead of a division by zero.
        const Decimal longFraction = q.sign() > 0 ? divideDecimal(fromLong, q) : Decimal();
        const Decimal shortFraction = q.sign() > 0 ? divideDecimal(excess, q) : Decimal();
        if (released) {
            const Decimal longProceeds = d * longFraction;
            const Decimal longAccount = dAccount * longFraction;
            const Decimal longBase = dBase * longFraction;
            const Decimal realized = longProceeds - released->cost;
            const Decimal realizedBase = longBase - released->bookCostBase;
            const Decimal realizedAccount = longAccount - released->bookCostAccount;
            existing->realized += realized;
            existing->realizedBase += realizedBase;
            book_.realizedBase += realizedBase;
            book_.realized += realizedAccount;
            LotDisposal out = disposal(e_.id + ":disposal", *existing);
            out.quantity = released->quantity;
            out.costBasis = released->cost;
            out.costBasisBase = released->bookCostBase;
            out.proceeds = longProceeds;
            out.proceedsBase = longBase;
            out.realized = realized;
            out.realizedBase = realizedBase;
            out.realizedAccount = realizedAccount;
            out.currency = quote;
            out.costBasisBaseKnown = released->bookCostBaseKnown;
            out.proceedsBaseKnown = hasRate(quote, base_);
            book_.disposals.push_back(std::move(out));
        }
        if (excess > dust()) {
            PositionState& position = book_.position(assetId(), quote);
            // The book may have had no position until now, and the clean-up at the end works
            // through this pointer.
            existing = &position;
            Lot lot;
            lot.id = e_.id + ":short";
            lot.originalQuantity = -excess;
            lot.quantity = -excess;
            lot.splitRatio = Decimal(1);
            // A short lot carries both its quantity and its cost as negative numbers. In the
            // example above it holds -20 units at a cost of -400.
            lot.cost = -(d * shortFraction);
            lot.bookCostAccount = -(dAccount * shortFraction);
            lot.bookCostBase = -(dBase * shortFraction);
            lot.acquiredAt = e_.date;
            lot.currency = quote;
            lot.sequence = static_cast<int>(position.lots.size());
            lot.openActivityId = e_.activityId;
            lot.bookCostBaseKnown = hasRate(quote, base_);
            position.lots.push_back(std::move(lot));
            // Opening a short is accepted at this point, so the diagnostic is informational and
            // the event stays applied.
            raise(DiagnosticCode::oversold, DiagnosticSeverity::info,
                  activityText(e_) + " 开空 " + excess.toString() + " 股", true, true);
        }
        if (existing != nullptr) existing->removeClosedLots();
    }

    // ---- transfers ----

    void storeTransferred(std::vector<RemovedLot> slices) {
        if (pair_ != nullptr) run_.transferredLots[pair_->key] = std::move(slices);
    }

    // Releases lots without realizing a result: their cost, base cost and acquisition day travel
    // to the in leg through transferredLots. A transfer larger than the holding is not refused. It
    // moves what is there and warns, and the receiving side prices the gap at the transfer price.
    void applyTransferOut() {
        requireAsset();
        const Decimal q = e_.action.quantity();
        PositionState* position = book_.mutablePosition(assetId());
        // A short position moves as a short. A transfer of 12 against a short of 10 releases 10
        // and raises the warning.
        if (position != nullptr && position->quantity() < -dust()) {
            const Decimal shortSize = -position->quantity();
            if (q > shortSize + dust()) {
                raise(DiagnosticCode::oversold, DiagnosticSeverity::warning,
                      activityText(e_) + " 转出 " + q.toString() + " 空头，但账户只有 " + shortSize.toString() +
                          "；缺口由接收方按转账价入账",
                      true, false);
            }
            auto released = releaseShort(method_, *position, std::min(q, shortSize), run_.splitsOf(assetId()));
            storeTransferred(released ? released->removed : std::vector<RemovedLot>{});
            position->removeClosedLots();
            return;
        }
        const Decimal held = position ? position->quantity() : Decimal();
        // With 80 held and 100 sent, 80 units move with their own cost. The missing 20 are opened
        // by applyTransferIn as an extra lot.
        const Decimal moved = std::min(q, held);
        auto warnShortfall = [&] {
            raise(DiagnosticCode::oversold, DiagnosticSeverity::warning,
                  activityText(e_) + " 转出 " + q.toString() + "，但账户只持有 " + held.toString() +
                      "；缺口由接收方按转账价入账",
                  true, false);
        };
        if (moved <= dust()) {
            // An empty list is stored so that the key holds nothing from before. The in leg treats
            // an empty list like a missing one and books the whole quantity at the transfer price.
            storeTransferred({});
            if (q > dust()) warnShortfall();
            return;
        }
        if (q > held + dust()) warnShortfall();
        auto released = releaseLong(true, method_, *position, moved, run_.splitsOf(assetId()));
        storeTransferred(released ? released->removed : std::vector<RemovedLot>{});
        position->removeClosedLots();
    }

    // A received lot before the charges are spread. The list is completed first because the share
    // of each lot depends on the cost of all of them.
    struct ReceivedEntry {
        Decimal quantity;
        Decimal cost;
        Decimal bookBase;
        bool bookKnown = true;
        LocalDate date;
    };

    // Takes over the lots that the out leg left behind. There are three ways through: received
    // short lots, received long lots that are scaled and topped up, and a single new lot at the
    // transfer price when nothing was received.
    void applyTransferIn() {
        const KernelAsset& asset = requireAsset();
        const std::string& quote = asset.quoteCurrency;
        PositionState& position = book_.position(assetId(), quote);
        std::vector<RemovedLot> received;
        if (pair_ != nullptr) {
            // The lots are moved out and the entry erased, so a second in leg with the same key
            // cannot receive them again. applyEventSafe keeps its own copy to put back if this
            // event is refused.
            auto it = run_.transferredLots.find(pair_->key);
            if (it != run_.transferredLots.end()) {
                received = std::move(it->second);
                run_.transferredLots.erase(it);
            }
        }
        const Decimal charges = convert(e_.charges.fee + e_.charges.tax, e_.currency, quote);
        const Decimal q = e_.action.quantity();
        const Decimal multiplier = asset.contractMultiplier();
        // The value of the whole transfer in the event currency: the reported gross if it is
        // present and not zero, otherwise quantity times price times multiplier.
        auto transferValue = [&] {
            return e_.cash && e_.cash->gross && !e_.cash->gross->isZero() ? absDecimalValue(*e_.cash->gross)
                                                                          : q * e_.action.unitPrice() * multiplier;
        };
        // The sign of the first slice decides for the whole list, because one release is taken
        // from either a short or a long position.
        if (!received.empty() && received.front().effectiveQuantity() < -dust()) {
            Decimal sum;
            for (const RemovedLot& slice : received) sum += slice.effectiveQuantity();
            const Decimal shortSize = -sum;
            // If less arrives than was sent, quantity and cost shrink together. A short of 10
            // received with a quantity of 8 gives the factor 0.8, so a slice of -5 becomes -4 and
            // keeps 0.8 of its cost. The minimum keeps the factor from exceeding 1.
            const Decimal k = shortSize.sign() > 0 ? divideDecimal(std::min(q, shortSize), shortSize) : Decimal();
            for (const RemovedLot& slice : received) {
                const Decimal quantity = slice.effectiveQuantity() * k;
                if (!(quantity < -dust())) continue;
                addExistingLot(slice.acquiredAt, slice.cost * k, Decimal(),
                               e_.id + ":" + std::to_string(position.lots.size()), position, quote, quantity, true,
                               slice.bookCostBase * k, slice.bookCostBaseKnown);
            }
            position.removeClosedLots();
            return;
        }
        if (!received.empty()) {
            Decimal total;
            for (const RemovedLot& slice : received) total += slice.effectiveQuantity();
            // A conversion changes the number of units but not what they cost: 100 units converted
            // into 50 give a quantity factor of 0.5 and a cost factor of 1, so a slice of 40
            // costing 400 becomes 20 costing 400. In a plain transfer both factors are equal and
            // at most 1: with 80 of 100 arriving, both are 0.8.
            const bool conversion = pair_->isConversion;
            Decimal quantityFactor;
            Decimal costFactor;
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
                if (quantity <= dust()) continue;
                entries.push_back({quantity, slice.cost * costFactor, slice.bookCostBase * costFactor,
                                   slice.bookCostBaseKnown, slice.acquiredAt});
            }
            // Units beyond what the out leg delivered get a lot of their own, dated on the
            // transfer day. With 100 delivered, 120 arriving and a transfer value of 1200, the
            // unit value is 10 and the extra 20 units cost 200. Conversions skip this, since their
            // quantity factor has already stretched the slices to the full quantity.
            if (!conversion) {
                const Decimal extra = q - std::min(q, total);
                if (extra > dust()) {
                    const Decimal value = transferValue();
                    const Decimal unitValue =
                        q.sign() > 0 ? divideDecimal(value, q) : e_.action.unitPrice() * multiplier;
                    const Decimal cost = convert(extra * unitValue, e_.currency, quote);
                    const Decimal bookBase = quote == base_ ? cost : convert(cost, quote, base_);
                    // The known flag is provisional for this entry: the final lot also requires a
                    // rate from the quote currency to the base.
                    entries.push_back({extra, cost, bookBase, true, e_.date});
                }
            }
            Decimal costSum;
            for (const ReceivedEntry& entry : entries) costSum += entry.cost;
            const std::optional<Decimal> toBase = rate(quote, base_);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const ReceivedEntry& entry = entries[i];
                // Transfer charges are added to the lots by cost. Charges of 10 over lots costing
                // 300 and 100 are split into 7.5 and 2.5. If the costs sum to zero, the lots share
                // equally, for example 5 each for two lots.
                const Decimal share = costSum.sign() > 0
                                          ? charges * divideDecimal(entry.cost, costSum)
                                          : divideDecimal(charges, Decimal(static_cast<std::int64_t>(entries.size())));
                const Decimal baseShare = toBase ? share * *toBase : Decimal();
                // The acquisition day and the base cost come from the sending side, so a later
                // rate does not change what the lot originally cost. The current rate is applied
                // to the charges alone.
                addExistingLot(entry.date, entry.cost + share, share, e_.id + ":" + std::to_string(i), position, quote,
                               entry.quantity, true, entry.bookBase + baseShare, toBase.has_value() && entry.bookKnown);
            }
            return;
        }
        // No lots arrived, so the transfer itself has to supply the quantity and the cost. The
        // charges are part of the cost, and the lot is dated on the event day.
        if (q.sign() <= 0) refuse(ActivityIssueKind::rejected, activityText(e_) + " 的转入数量必须为正");
        addLot(convert(transferValue() + e_.charges.fee + e_.charges.tax, e_.currency, quote), e_.charges.fee,
               e_.charges.tax, e_.id + ":0", position, quote, q, true);
    }

    // ---- cash, contribution, income ----

    void bookCash() {
        if (!e_.cash) return;
        const CashEffect& cash = *e_.cash;
        if (cash.booking == CashBooking::accountCurrency && cash.fxRate && cash.fxRate->sign() > 0) {
            book_.addCash(book_.currency(), cash.amount * *cash.fxRate);
        } else {
            book_.addCash(e_.currency, cash.amount);
        }
    }

    // Adds to the capital paid into the account, in account and base currency. Transfers marked as
    // internal are left out.
    void applyContribution() {
        const EventContribution& c = e_.contribution;
        if (c.kind == ContributionKind::none) return;
        if ((e_.type == AT::transferIn || e_.type == AT::transferOut) &&
            e_.flow.boundary == FlowBoundary::internalTransfer) {
            return;
        }
        Decimal amount;
        if (c.kind == ContributionKind::cashGross) {
            amount = convert(c.amount ? *c.amount : Decimal(), e_.currency, book_.currency());
        } else {
            // A book basis is stated in the quote currency of the asset. If the asset is not named
            // or not known, the event currency is used instead.
            const KernelAsset* asset = c.assetId ? run_.asset(*c.assetId) : nullptr;
            amount = convert(c.bookBasis ? *c.bookBasis : Decimal(), asset ? asset->quoteCurrency : e_.currency,
                             book_.currency());
        }
        Decimal amountBase = convert(amount, book_.currency(), base_);
        // The basis of securities that leave is turned negative here. Cash contributions already
        // carry their direction in the amount.
        if (c.kind == ContributionKind::securityOut) {
            amount = -amount;
            amountBase = -amountBase;
        }
        book_.netContribution += amount;
        book_.netContributionBase += amountBase;
    }

    // Adds income, fees and taxes to the account, and to the position if the book already has one.
    // It does not create a position, so a handler that opens one must do so before calling this.
    // Amounts are converted to the account currency first, and the base income is derived from
    // that result.
    void applyIncome() {
        const Attributed& a = e_.attributed;
        auto nonZero = [](const std::optional<Decimal>& v) { return v && !v->isZero(); };
        // With nothing to add, this returns before the position is made mutable, so its object
        // stays shared and the next snapshot can reuse its entry.
        if (!nonZero(a.income) && !nonZero(a.fees) && !nonZero(a.taxes)) return;
        const std::string& account = book_.currency();
        const Decimal income = convert(a.income.value_or(Decimal()), e_.currency, account);
        const Decimal incomeBase = convert(income, account, base_);
        const Decimal fees = convert(a.fees.value_or(Decimal()), e_.currency, account);
        const Decimal taxes = convert(a.taxes.value_or(Decimal()), e_.currency, account);
        book_.income += income;
        book_.incomeBase += incomeBase;
        book_.fees += fees;
        book_.taxes += taxes;
        if (!e_.action.assetId) return;
        if (book_.findPosition(assetId()) == nullptr) return;
        PositionState& position = *book_.mutablePosition(assetId());
        position.income += income;
        position.incomeBase += incomeBase;
        position.fees += fees;
        position.taxes += taxes;
    }

    // ---- corporate actions and income in kind ----

    void applySplit(const std::string& id, const Decimal& ratio) {
        if (ratio.sign() <= 0) {
            raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::error, "拆股比例非法：" + ratio.toString(),
                  true, false);
            return;
        }
        // A split recorded against an option is skipped with an informational note.
        const KernelAsset* asset = run_.asset(id);
        if (asset != nullptr && asset->kind == "option") {
            raise(DiagnosticCode::invalidSplitRatio, DiagnosticSeverity::info, activityText(e_) + " 针对期权，忽略拆股",
                  true, false);
            return;
        }
        const PositionState* found = book_.findPosition(id);
        if (found == nullptr) return;
        // The lots are inspected through the read-only position first. Positions are shared until
        // changed, and a snapshot recognises a change by the address of the object, so a split
        // that touches no lot should not ask for the mutable one.
        const bool anyBefore = std::any_of(found->lots.begin(), found->lots.end(),
                                           [&](const Lot& lot) { return lot.acquiredAt < e_.date; });
        if (!anyBefore) return;
        for (Lot& lot : book_.mutablePosition(id)->lots) {
            if (lot.acquiredAt < e_.date) lot.splitRatio *= ratio;
        }
    }

    // Closes an option at its expiry value. A price of zero means that it expired worthless: a
    // long then loses its cost, and a short keeps what it was sold for. Missing positions and
    // failed releases are noted as issues, not refused.
    void applyOptionExpiry() {
        if (!e_.action.assetId) return;
        const KernelAsset* asset = run_.asset(assetId());
        const PositionState* found = book_.findPosition(assetId());
        if (asset == nullptr || found == nullptr || found->lots.empty()) {
            issue(activityText(e_) + " 的期权到期没有可处置持仓");
            return;
        }
        PositionState& position = *book_.mutablePosition(assetId());
        // The size and the direction are read before the release, because the release changes the
        // position.
        const Decimal held = position.quantity();
        const bool isShort = held < -dust();
        // A stated positive quantity wins; otherwise the whole position expires, so held -3 gives
        // 3.
        const Decimal q = e_.action.quantity().sign() > 0 ? e_.action.quantity() : (isShort ? -held : held);
        std::optional<ReleaseResult> released =
            isShort ? releaseShort(method_, position, q) : releaseLong(false, method_, position, q);
        if (!released) {
            issue(activityText(e_) + " 的期权到期无法释放足够 lot");
            return;
        }
        const Decimal value = e_.action.unitPrice() * q * asset->contractMultiplier();
        const Decimal valueAccount = convert(value, position.currency, book_.currency());
        const Decimal valueBase = convert(value, position.currency, base_);
        // Computed for a long first and negated for a short. With a cost of 200 and a value of 50,
        // a long realizes -150 and a short +150.
        Decimal realized = value - released->cost;
        Decimal realizedAccount = valueAccount - released->bookCostAccount;
        Decimal realizedBase = valueBase - released->bookCostBase;
        if (isShort) {
            realized = -realized;
            realizedAccount = -realizedAccount;
            realizedBase = -realizedBase;
        }
        position.realized += realized;
        position.realizedBase += realizedBase;
        book_.realized += realizedAccount;
        book_.realizedBase += realizedBase;
        // The expiry value is settled in the account currency: a long receives it, a short pays
        // it.
        book_.addCash(book_.currency(), isShort ? -valueAccount : valueAccount);
        position.removeClosedLots();
        LotDisposal d = disposal(e_.id + ":disposal", position);
        d.quantity = absDecimalValue(released->quantity);
        d.costBasis = released->cost;
        d.costBasisBase = released->bookCostBase;
        d.proceeds = value;
        d.proceedsBase = valueBase;
        d.realized = realized;
        d.realizedBase = realizedBase;
        d.realizedAccount = realizedAccount;
        d.costBasisBaseKnown = released->bookCostBaseKnown;
        d.proceedsBaseKnown = hasRate(position.currency, base_);
        book_.disposals.push_back(std::move(d));
    }

    // Takes the returned amount off the cost of the lots that are still long, and treats what
    // their cost cannot absorb as realized. It books no cash itself; apply does that right
    // afterwards.
    void applyReturnOfCapital() {
        if (!e_.action.assetId) return;
        Decimal amount;
        // For a dividend the gross is preferred, so withheld tax does not reduce the amount taken
        // off the cost. The sign is removed, and an event without cash ends at the check below
        // with an amount of zero.
        if (e_.cash) amount = e_.type == AT::dividend && e_.cash->gross ? *e_.cash->gross : e_.cash->amount;
        amount = absDecimalValue(amount);
        const PositionState* found = book_.findPosition(assetId());
        if (found == nullptr || found->lots.empty() || amount.sign() <= 0) return;
        PositionState& position = *book_.mutablePosition(assetId());
        Decimal left = convert(amount, e_.currency, position.currency);
        // This has to come before the loop below, which collects pointers into position.lots.
        // Pooling the lots afterwards could leave those pointers stale.
        if (method_ == CostBasisMethod::wac) poolWacPosition(position, run_.splitsOf(assetId()));
        std::vector<Lot*> eligible;
        Decimal units;
        for (Lot& lot : position.lots) {
            const Decimal effective = lot.effectiveQuantity();
            if (effective <= dust()) continue;
            eligible.push_back(&lot);
            units += effective;
        }
        // Both left and units shrink along the way, so a lot whose cost is used up passes the rest
        // on to the lots after it. With 100 to return and two lots of 10 units costing 30 and 200,
        // the first share is 50 but is capped at 30. The second lot then takes 70 times 10/10 and
        // keeps a cost of 130.
        for (Lot* lot : eligible) {
            if (left <= dust() || units <= dust()) break;
            const Decimal effective = lot->effectiveQuantity();
            Decimal part = normalizeKernelDecimal(left * divideDecimal(effective, units));
            if (part >= lot->cost) part = lot->cost;
            if (part.sign() > 0) {
                // The share is taken before the cost is lowered, and the book costs fall by the
                // same proportion. Taking 70 off a cost of 200 removes 35% of the account and base
                // cost too.
                const Decimal share = lot->cost.sign() > 0 ? divideDecimal(part, lot->cost) : Decimal();
                lot->cost -= part;
                lot->bookCostAccount -= lot->bookCostAccount * share;
                lot->bookCostBase -= lot->bookCostBase * share;
                left -= part;
            }
            units -= effective;
        }
        // The lots have no cost left to give for this part, so it counts as a gain for both the
        // position and the book.
        if (left > dust()) {
            const Decimal base = convert(left, position.currency, base_);
            position.realized += left;
            position.realizedBase += base;
            book_.realized += convert(left, position.currency, book_.currency());
            book_.realizedBase += base;
            raise(DiagnosticCode::unsupportedSubtype, DiagnosticSeverity::info,
                  activityText(e_) + " 的 RETURN_OF_CAPITAL 超出成本基础，超出部分计已实现", false, false);
        }
    }

    // Adds a distribution that was not paid out to the cost of the lots, by effective quantity.
    // With 60 distributed over lots of 10 and 20 units, their costs rise by 20 and 40. No cash is
    // booked, and apply records the income afterwards.
    void applyNotionalDistribution() {
        if (!e_.action.assetId) return;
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
        // A short or flat position has no units to divide by, so its cost is left alone.
        if (units.sign() <= 0) return;
        for (Lot& lot : position.lots) {
            const Decimal share = divideDecimal(lot.effectiveQuantity(), units);
            lot.cost += inPosition * share;
            lot.bookCostAccount += inAccount * share;
            lot.bookCostBase += inBase * share;
        }
    }

    // Opens a lot for units received as income, at the value of that income, so a later sale does
    // not realize the same amount again. If the quantity is missing it is derived from income and
    // price: income 50 at a price of 25 gives 2 units.
    void applyInKindIncome() {
        const KernelAsset& asset = requireAsset();
        Decimal q = e_.action.quantity();
        Decimal price = e_.action.unitPrice();
        const Decimal income = e_.attributed.income.value_or(Decimal());
        if (q.sign() <= 0 && price.sign() > 0 && income.sign() > 0) {
            q = divideDecimal(income, price);
        } else if (q.sign() > 0 && price.sign() <= 0 && income.sign() > 0) {
            price = divideDecimal(income, q);
        }
        if (q.sign() <= 0) {
            issue(activityText(e_) + " 的实物收入数量必须为正");
            return;
        }
        // The reported income is preferred to quantity times price, which keeps the cost of the
        // lot equal to the income that is booked.
        const Decimal value = income.sign() > 0 ? income : q * price * asset.contractMultiplier();
        const std::string& quote = asset.quoteCurrency;
        const Decimal cost = convert(value, e_.currency, quote);
        PositionState& position = book_.position(assetId(), quote);
        addLot(cost, Decimal(), Decimal(), e_.id + ":0", position, quote, q, false);
        // This comes last because applyIncome credits a position only if it exists. For a first
        // holding, the line above has just opened it.
        applyIncome();
    }

    RunContext& run_;
    const EconomicEvent& e_;
    // Null when the event has no pair, when its key is not among the ledger's pairs, or when the
    // pair crosses the scope.
    const TransferPair* pair_;
    // The working copy made by applyEventSafe, not the driver's book.
    AccountState& book_;
    const std::string& base_;
    CostBasisMethod method_ = CostBasisMethod::fifo;
};

// ---- snapshots ----

const std::shared_ptr<const DailyAccountSnapshot::AmountMap>& emptyAmounts() {
    static const auto none = std::make_shared<const DailyAccountSnapshot::AmountMap>();
    return none;
}

// What the last snapshot of an account was built from, so that the next one shares what did not
// change. The handles keep the positions alive, so an address seen here is never reused.
struct SnapshotCache {
    // Indexed like the positions of the book. A slot is null until that position has been seen for
    // the first time.
    std::vector<std::shared_ptr<const PositionState>> seen;
    std::shared_ptr<const PositionSnapshotMap> positions;
    std::shared_ptr<const DailyAccountSnapshot::AmountMap> cash;
};

// Returns null for a position without quantity, which becomes an empty slot in the map. The base
// cost counts as known only if that holds for each of its lots; one unconverted lot makes the sum
// unreliable.
std::shared_ptr<const PositionSnapshot> positionSnapshotOf(const PositionState& position) {
    const PositionAggregate a = position.aggregate();
    if (a.quantity.isZero()) return nullptr;
    bool known = true;
    for (const Lot& lot : position.lots) known = known && lot.bookCostBaseKnown;
    return std::make_shared<const PositionSnapshot>(PositionSnapshot{
        position.assetId, position.currency, a.quantity, a.costBasis, a.bookCostAccount, a.bookCostBase, known});
}

// Builds the state of a book for one day and reuses from the cache what has not changed since that
// book's last snapshot. A cache must stay with one book, because its slots follow that book's
// position order. The cache is updated here, so calls have to follow the order of the days.
DailyAccountSnapshot buildSnapshot(const AccountState& book, LocalDate date, SnapshotCache& cache) {
    DailyAccountSnapshot s;
    s.date = date;
    // Cash: reuse the last map when the amounts are the same.
    std::vector<std::pair<const std::string*, Decimal>> cash;
    for (const CashBucket& bucket : book.cash()) {
        // Empty buckets are left out. The currency is held by pointer to save string copies, which
        // is fine as long as the book does not change inside this function.
        if (!bucket.amount.isZero()) cash.emplace_back(&bucket.currency, normalizeKernelDecimal(bucket.amount));
    }
    bool sameCash = cache.cash && cache.cash->size() == cash.size();
    if (sameCash) {
        std::size_t i = 0;
        // The comparison goes position by position, so the same amounts in another order count as
        // different and merely cause a rebuild.
        for (const auto& [currency, amount] : *cache.cash) {
            if (currency != *cash[i].first || amount != cash[i].second) {
                sameCash = false;
                break;
            }
            ++i;
        }
    }
    if (!sameCash) {
        // A new map is made instead of editing the old one, because earlier snapshots still point
        // to it.
        auto map = std::make_shared<DailyAccountSnapshot::AmountMap>();
        for (auto& [currency, amount] : cash) map->put(*currency, std::move(amount));
        cache.cash = std::move(map);
    }
    s.cash = cache.cash;
    s.liabilities = emptyAmounts();
    // Positions: rebuild only the entries whose position object changed.
    std::optional<PositionSnapshotMap> next;
    const std::size_t count = book.positionCount();
    if (cache.seen.size() < count) cache.seen.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PositionState& position = book.positionAt(i);
        // The same address means an unchanged position, so its aggregate is not computed again.
        // This rests on the book replacing a position object whenever it changes one that the
        // cache also holds.
        if (cache.seen[i].get() == &position) continue;
        cache.seen[i] = book.sharedPositionAt(i);
        std::shared_ptr<const PositionSnapshot> entry = positionSnapshotOf(position);
        const PositionSnapshotMap& current =
            next ? *next : (cache.positions ? *cache.positions : PositionSnapshotMap());
        static const PositionSnapshotMap::Entry noEntry;
        const PositionSnapshotMap::Entry& old = i < current.slotCount() ? current.slot(i) : noEntry;
        // The position object may be new while its visible figures are the same, for example when
        // just its income moved. Keeping the old entry then leaves the chunk shared.
        if ((!old && !entry) || (old && entry && *old == *entry)) continue;
        // The first real change copies the map, which copies handles to the chunks, and setSlot
        // then clones the chunk it writes to. Snapshots of earlier days keep their own view.
        if (!next) next = cache.positions ? *cache.positions : PositionSnapshotMap();
        next->setSlot(i, std::move(entry));
    }
    // The first snapshot needs a map even if there is no position to put in it.
    if (next || !cache.positions) {
        cache.positions = std::make_shared<const PositionSnapshotMap>(next ? std::move(*next) : PositionSnapshotMap());
    }
    s.positions = cache.positions;
    s.netContribution = normalizeKernelDecimal(book.netContribution);
    s.netContributionBase = normalizeKernelDecimal(book.netContributionBase);
    s.realized = normalizeKernelDecimal(book.realized);
    s.realizedBase = normalizeKernelDecimal(book.realizedBase);
    s.income = normalizeKernelDecimal(book.income);
    s.incomeBase = normalizeKernelDecimal(book.incomeBase);
    s.fees = normalizeKernelDecimal(book.fees);
    s.taxes = normalizeKernelDecimal(book.taxes);
    return s;
}

// ---- the driver ----

constexpr std::int64_t kClampDays = 10'950;

bool isOutLeg(const EconomicEvent& e) {
    return e.type == AT::transferOut || e.subtype == ST::conversionOut;
}
bool isInLeg(const EconomicEvent& e) {
    return e.type == AT::transferIn || e.subtype == ST::conversionIn;
}

// Stable insertion sort: day buckets are small and nearly always in order already.
void sortDay(std::vector<const EconomicEvent*>& events) {
    for (std::size_t i = 1; i < events.size(); ++i) {
        const EconomicEvent* e = events[i];
        std::size_t j = i;
        while (j > 0 && compareProjectionEvents(*e, *events[j - 1]) < 0) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = e;
    }
}

// Carries one projection from setup to result. The books, caches and first days are parallel
// vectors under one index, which bookIndex_ finds by account id. An instance serves for one run,
// since finish moves the results out.
class Projector {
public:
    Projector(const ProjectionRequest& request, YieldingKernelScheduler& scheduler, const KernelLogCallback& log,
              const KernelProgressCallback& onProgress, bool asyncForm)
        : request_(request),
          facts_(*request.facts),
          ledger_(*request.ledger),
          scheduler_(scheduler),
          log_(log),
          onProgress_(onProgress),
          asyncForm_(asyncForm),
          diagnostics_(facts_.diagnostics),
          run_(facts_, *request.surfaces, diagnostics_, issues_) {}

    // Sets up the books and the range of days, collects the events to replay, then either walks
    // day by day or replays without snapshots. The order matters: the events are filtered by start
    // dates gathered earlier, and the daily walk continues at the cursor where the clamped prelude
    // stopped.
    ProjectionBundle run() {
        const LocalDate asOf = facts_.policy.asOf;
        // Books, in the facts' account order.
        for (const auto& [id, account] : facts_.accounts) {
            // Each account gets a list, even one without a book, so the result holds an empty
            // history for it.
            snapshots_.put(id, {});
            // These accounts get no book. bookOf then finds nothing for them, and their events are
            // passed over.
            if (account.isArchived || account.accountingIssue ||
                account.trackingMode != KernelTrackingMode::transactions) {
                continue;
            }
            // The index is taken before the push, and books_, caches_ and firstDays_ must each
            // grow by one below to stay aligned.
            bookIndex_.emplace(id, books_.size());
            const AccountState* seed = request_.seedStates.find(id);
            if (seed != nullptr) {
                books_.push_back(*seed);  // shares until changed; the seed itself is never written
                books_.back().normalize();
            } else {
                books_.emplace_back(id, account.currency);
            }
            caches_.emplace_back();
            firstDays_.emplace_back();
        }
        // First days.
        TextMap<LocalDate> otherFirstDays;
        for (const CanonicalActivity& a : facts_.activities) {
            if (a.date > asOf) continue;
            // This keeps the first activity it meets, so the activities need to be in date order
            // for it to be the earliest one.
            if (auto i = bookOf(a.accountId); i && !firstDays_[*i]) firstDays_[*i] = a.date;
        }
        for (const auto& [id, start] : request_.startDates) {
            if (auto i = bookOf(id)) {
                // A start date can delay the first day but not bring it forward. With a first
                // activity on 5 March, a start on 1 March leaves 5 March and a start on 10 March
                // moves it to 10 March. Without activities the start date is used as it is.
                if (!firstDays_[*i] || start > *firstDays_[*i]) firstDays_[*i] = start;
            } else {
                // Accounts without a book still count towards the earliest day of the range, so
                // their start dates are kept apart.
                auto [it, inserted] = otherFirstDays.try_emplace(id, start);
                if (!inserted && start > it->second) it->second = start;
            }
            startDates_.emplace(id, start);
        }
        for (auto& first : firstDays_) {
            // A book without activities or a start date still gets one snapshot, on the last day.
            if (!first) first = asOf;
        }
        std::optional<LocalDate> earliest;
        for (const auto& first : firstDays_) earliest = earliest ? std::min(*earliest, *first) : *first;
        for (const auto& [id, first] : otherFirstDays) earliest = earliest ? std::min(*earliest, first) : first;
        // With no book and no start date there is no range to walk, so one completed step is
        // reported and the empty lists are returned.
        if (!earliest) {
            reportProgress(onProgress_, KernelStage::project, 1, 1);
            return finish(true);
        }
        const LocalDate first = *earliest;
        const bool valuation = request_.includeValuation;
        LocalDate start = first;
        bool clamped = false;
        // The limit applies to valuation alone, where each further day costs a snapshot per book.
        // The move is reported with the original first day.
        if (valuation && first < asOf.addDays(-kClampDays)) {
            start = asOf.addDays(-kClampDays);
            clamped = true;
            KernelDiagnostic d;
            d.code = DiagnosticCode::historyRangeClamped;
            d.severity = DiagnosticSeverity::warning;
            d.message = "估值历史从 " + first.dayKey() + " 起超过 30 年，已从 " + start.dayKey() + " 开始生成每日序列";
            d.date = first;
            diagnostics_.push_back(std::move(d));
        }
        // Events to replay, in ledger order (which is by date).
        for (const TransferPair& pair : ledger_.transferPairs) pairs_.emplace(pair.key, &pair);
        std::size_t daysWithEvents = 0;
        std::optional<LocalDate> lastDate;
        for (const EconomicEvent& e : ledger_.events) {
            if (e.date > asOf) continue;
            // Events before the start date of their account are not collected.
            if (const LocalDate* from = lookup(startDates_, e.accountId); from && e.date < *from) continue;
            eligible_.push_back(&e);
            // Counts distinct days by comparing with the previous event, which works because
            // events of one day lie together.
            if (!lastDate || *lastDate != e.date) ++daysWithEvents;
            lastDate = e.date;
        }
        std::size_t cursor = 0;
        // Events before the clamped start still have to be applied, or the first snapshot would
        // lack the older holdings. They produce no snapshots of their own.
        if (clamped) {
            std::vector<const EconomicEvent*> before;
            while (cursor < eligible_.size() && eligible_[cursor]->date < start) before.push_back(eligible_[cursor++]);
            sortDay(before);
            for (std::size_t i = 0; i < before.size(); ++i) {
                if ((i + 1) % 50 == 0) scheduler_.checkpoint();
                if (auto b = bookOf(before[i]->accountId)) applyEventSafe(*before[i], *b);
            }
        }
        if (log_) {
            log_("project 开始 | first=" + start.dayKey() + " asOf=" + asOf.dayKey() +
                 " snapshots=" + (valuation ? "true" : "false") + " clamped=" + (clamped ? "true" : "false"));
        }
        if (valuation) {
            dailyLoop(start, asOf, cursor, daysWithEvents);
        } else {
            replayAll();
        }
        return finish(valuation);
    }

private:
    // An empty result means that the account has no book, and the callers skip the event.
    std::optional<std::size_t> bookOf(std::string_view accountId) const {
        const std::size_t* i = lookup(bookIndex_, accountId);
        return i ? std::optional<std::size_t>(*i) : std::nullopt;
    }

    // Applies the events up to the last day without building snapshots or keyframes. Grouping by
    // day keeps sortDay to short lists.
    void replayAll() {
        std::vector<const EconomicEvent*> all;
        all.reserve(ledger_.events.size());
        for (const EconomicEvent& e : ledger_.events) {
            if (e.date <= facts_.policy.asOf) all.push_back(&e);
        }
        // Ledger order is by date already; sort each day's run.
        std::vector<const EconomicEvent*> day;
        std::size_t i = 0;
        const int n = static_cast<int>(all.size());
        std::size_t index = 0;
        while (i < all.size()) {
            day.clear();
            const LocalDate date = all[i]->date;
            while (i < all.size() && all[i]->date == date) day.push_back(all[i++]);
            sortDay(day);
            for (const EconomicEvent* e : day) {
                // Yields and reports after every 50 events, not before the first. The synchronous
                // form does neither here.
                if (asyncForm_ && index >= 1 && index % 50 == 0) {
                    scheduler_.checkpoint();
                    reportProgress(onProgress_, KernelStage::project, static_cast<int>(index), n);
                }
                ++index;
                if (auto b = bookOf(e->accountId)) applyEventSafe(*e, *b);
            }
        }
        // The last report waits for finish, which still has the disposals to gather and sort.
        if (asyncForm_) finalProgress_ = n;
    }

    // Walks each calendar day from start to asOf, both included, applies that day's events and
    // then adds one snapshot per active book. From 1 to 3 January lastIndex is 2, which gives
    // three days.
    void dailyLoop(LocalDate start, LocalDate asOf, std::size_t cursor, std::size_t daysWithEvents) {
        const std::int64_t lastIndex = asOf.epochDay() - start.epochDay();
        if (lastIndex < 0) return;
        for (std::size_t b = 0; b < books_.size(); ++b) {
            if (*firstDays_[b] <= asOf) {
                // The list starts at the later of the range start and the book's own first day.
                // Both ends count, hence the 1.
                const std::int64_t days = asOf.epochDay() - std::max(start, *firstDays_[b]).epochDay() + 1;
                snapshots_.find(books_[b].id())->reserve(static_cast<std::size_t>(days));
            }
        }
        std::vector<const EconomicEvent*> day;
        std::vector<char> touched(books_.size(), 0);
        std::size_t disposals = 0;
        for (std::int64_t i = 0; i <= lastIndex; ++i) {
            const LocalDate d = start.addDays(i);
            if ((i + 1) % 20 == 0) scheduler_.checkpoint();
            if ((i + 1) % 50 == 0 || i == lastIndex) {
                reportProgress(onProgress_, KernelStage::project, static_cast<int>(i + 1),
                               static_cast<int>(lastIndex + 1));
            }
            if ((i + 1) % 100 == 0 && log_) {
                disposals = 0;
                for (const AccountState& book : books_) disposals += book.disposals.size();
                log_("project 进度 | day=" + d.dayKey() + " events=" + std::to_string(daysWithEvents) +
                     " disposals=" + std::to_string(disposals));
            }
            std::fill(touched.begin(), touched.end(), 0);
            day.clear();
            // Events before the first replayed day belong to accounts that are not replayed from there.
            while (cursor < eligible_.size() && eligible_[cursor]->date < d) ++cursor;
            while (cursor < eligible_.size() && eligible_[cursor]->date == d) day.push_back(eligible_[cursor++]);
            if (day.size() > 1) sortDay(day);
            for (const EconomicEvent* e : day) {
                if (auto b = bookOf(e->accountId)) {
                    // The mark is set before the event is applied. A refused event therefore
                    // causes a rebuild that finds the same figures.
                    touched[*b] = 1;
                    applyEventSafe(*e, *b);
                }
            }
            // The first of each month and the last day keep a full copy of the book, so its state
            // at those days can be picked up without a replay.
            const bool keyframeDay = d.day() == 1 || i == lastIndex;
            for (std::size_t b = 0; b < books_.size(); ++b) {
                // Before its first day a book has no history, so its list starts later than those
                // of other books.
                if (*firstDays_[b] > d) continue;
                std::vector<DailyAccountSnapshot>& list = snapshotList(b);
                // A day without events repeats the previous snapshot under a new date, and the
                // copy shares its maps with the original. The first day has no predecessor and is
                // built in full.
                if (!touched[b] && !list.empty()) {
                    DailyAccountSnapshot copy = list.back();
                    copy.date = d;
                    list.push_back(std::move(copy));
                } else {
                    list.push_back(buildSnapshot(books_[b], d, caches_[b]));
                }
                if (keyframeDay) {
                    auto* frames = keyframes_.find(books_[b].id());
                    if (frames == nullptr) frames = &keyframes_.put(books_[b].id(), {});
                    frames->insert_or_assign(d.epochDay(), books_[b]);
                }
            }
        }
    }

    // Remembers a pointer to each book's list, saving a lookup by id per book and day. The
    // pointers stay valid because run adds its last entry to snapshots_ before the daily walk
    // begins, and a later insertion could move the lists.
    std::vector<DailyAccountSnapshot>& snapshotList(std::size_t book) {
        if (snapshotLists_.size() < books_.size()) {
            snapshotLists_.resize(books_.size(), nullptr);
        }
        if (snapshotLists_[book] == nullptr) snapshotLists_[book] = snapshots_.find(books_[book].id());
        return *snapshotLists_[book];
    }

    // Applies one event completely or not at all. The handlers work on a copy of the book, and the
    // shared run state is restored if they refuse. Other exceptions are not caught and end the
    // projection.
    void applyEventSafe(const EconomicEvent& e, std::size_t bookIndex) {
        AccountState& book = books_[bookIndex];
        const TransferPair* pair = nullptr;
        if (e.pairId) {
            // A pair that crosses the scope is treated as no pair: one of its legs cannot hand
            // lots over to the other.
            if (const TransferPair* const* found = lookup(pairs_, *e.pairId); found && !(*found)->crossesScope)
                pair = *found;
        }
        // Only the pair's entry of the transferred lots can change.
        std::optional<std::vector<RemovedLot>> savedLots;
        bool hadLots = false;
        if (pair != nullptr) {
            auto it = run_.transferredLots.find(pair->key);
            hadLots = it != run_.transferredLots.end();
            // This is a copy and not a move, since the handler still needs the lots. An in leg
            // takes them out of the map before it may refuse.
            if (hadLots) savedLots = it->second;
        }
        const std::size_t diagnosticCount = diagnostics_.size();
        const std::size_t issueCount = issues_.size();
        AccountState work = book;
        try {
            EventApplier(run_, e, pair, work).apply();
        } catch (const RejectedActivity& refusal) {
            if (pair != nullptr) {
                if (hadLots) {
                    // Two cases to restore: the key existed, so its old lots go back, or it did
                    // not, so whatever the event stored under it is removed.
                    run_.transferredLots[pair->key] = std::move(*savedLots);
                } else {
                    run_.transferredLots.erase(pair->key);
                }
            }
            // Cuts off what the handler added before it refused, including a missing amount issue.
            // The refusal recorded below is then the one trace of the event.
            diagnostics_.resize(diagnosticCount);
            issues_.resize(issueCount);
            ActivityIssue issue{refusal.kind, e.activityId, e.accountId, refusal.message};
            // The issue goes to the original book, because the working copy is thrown away.
            book.issues.push_back(issue);
            issues_.push_back(issue);
            KernelDiagnostic d;
            d.code = refusal.kind == ActivityIssueKind::oversold ? DiagnosticCode::oversold : DiagnosticCode::rejected;
            d.severity = DiagnosticSeverity::error;
            d.message = refusal.message;
            d.activityId = e.activityId;
            d.accountId = e.accountId;
            diagnostics_.push_back(std::move(d));
            return;
        }
        // Normalizing comes before the hand-over, so the driver's book does not receive the
        // handler's raw arithmetic results.
        work.normalizeChanged();
        book = std::move(work);
    }

    // Gathers the results and moves them out, which leaves the projector empty. The disposals are
    // copied first, while the books still own them.
    ProjectionBundle finish(bool keepSnapshotLists) {
        ProjectionBundle bundle;
        std::vector<LotDisposal> disposals;
        for (const AccountState& book : books_) {
            for (const LotDisposal& d : book.disposals) disposals.push_back(d);
        }
        // The books were gathered one after another, so the sort merges them into one timeline.
        // Disposals of one day are ordered by id as text, which makes the result independent of
        // the account order unless ids are equal.
        std::stable_sort(disposals.begin(), disposals.end(), [](const LotDisposal& a, const LotDisposal& b) {
            if (a.date != b.date) return a.date < b.date;
            return a.id < b.id;
        });
        if (finalProgress_) reportProgress(onProgress_, KernelStage::project, *finalProgress_, *finalProgress_);
        for (AccountState& book : books_) {
            // The id is copied before the book is moved from.
            std::string id = book.id();
            bundle.accountStates.put(id, std::move(book));
        }
        // Without valuation the lists are empty and the bundle keeps its default.
        if (keepSnapshotLists) bundle.accountSnapshots = std::move(snapshots_);
        bundle.disposals = std::move(disposals);
        bundle.issues = std::move(issues_);
        bundle.diagnostics = std::move(diagnostics_);
        bundle.keyframes = std::move(keyframes_);
        return bundle;
    }

    // The request, facts, ledger, scheduler and callbacks are held by reference and must outlive
    // the run.
    const ProjectionRequest& request_;
    const CanonicalFacts& facts_;
    const CompiledLedger& ledger_;
    YieldingKernelScheduler& scheduler_;
    const KernelLogCallback& log_;
    const KernelProgressCallback& onProgress_;
    bool asyncForm_;
    // Starts as a copy of the facts' diagnostics, so the result holds those first and the
    // projection's own after them. This needs facts_ to be declared, and so initialized, earlier.
    std::vector<KernelDiagnostic> diagnostics_;
    std::vector<ActivityIssue> issues_;
    RunContext run_;
    std::vector<AccountState> books_;
    std::vector<SnapshotCache> caches_;
    std::vector<std::optional<LocalDate>> firstDays_;
    TextMap<std::size_t> bookIndex_;
    TextMap<LocalDate> startDates_;
    TextMap<const TransferPair*> pairs_;
    // Points into the ledger's events, which must not change during the run.
    std::vector<const EconomicEvent*> eligible_;
    InsertionOrderedMap<std::vector<DailyAccountSnapshot>> snapshots_;
    std::vector<std::vector<DailyAccountSnapshot>*> snapshotLists_;
    InsertionOrderedMap<std::map<std::int64_t, AccountState>> keyframes_;
    std::optional<int> finalProgress_;
};

}  // namespace

// Returns -1, 0 or 1. On the same day the legs of one pair are ordered before the clock is
// consulted: an out leg at 11:00 precedes its in leg at 10:00, so the lots are released before
// they are received. Other events go by timestamp and then by sequence, and 0 means that these are
// equal too.
int compareProjectionEvents(const EconomicEvent& a, const EconomicEvent& b) {
    if (a.date != b.date) return a.date < b.date ? -1 : 1;
    if (a.pairId && b.pairId && *a.pairId == *b.pairId) {
        if (isOutLeg(a) && isInLeg(b)) return -1;
        if (isInLeg(a) && isOutLeg(b)) return 1;
    }
    const auto ta = a.timestamp.microsecondsSinceEpoch();
    const auto tb = b.timestamp.microsecondsSinceEpoch();
    if (ta != tb) return ta < tb ? -1 : 1;
    if (a.sequence != b.sequence) return a.sequence < b.sequence ? -1 : 1;
    return 0;
}

// The cache is new and empty, so nothing is shared with earlier snapshots and each position is
// computed.
DailyAccountSnapshot snapshotOf(const AccountState& book, LocalDate date) {
    SnapshotCache cache;
    return buildSnapshot(book, date, cache);
}

// Runs with a scheduler of its own. The final flag turns off the checkpoints and progress reports
// of replayAll, while the daily walk reports progress in either form.
ProjectionBundle projectLedger(const ProjectionRequest& request, const KernelLogCallback& log,
                               const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return Projector(request, synchronous, log, onProgress, false).run();
}

ProjectionBundle projectLedgerAsync(const ProjectionRequest& request, YieldingKernelScheduler& scheduler,
                                    const KernelLogCallback& log, const KernelProgressCallback& onProgress) {
    return Projector(request, scheduler, log, onProgress, true).run();
}

}  // namespace qv
