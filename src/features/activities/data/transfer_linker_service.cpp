/*
 * Pairs outgoing and incoming transfer activities and stores one shared group id on both. Reading
 * and linking both go through findLinks, which groups the in legs by asset, sorts them by time and
 * lets the out legs, in input order, each take the best free match. Linking then writes the pairs
 * and their sync events in a single transaction. Exchange rates are loaded on the first search and
 * kept in the instance, so later searches reuse them.
 */
#include "features/activities/data/transfer_linker_service.h"

#include "core/database/daos/activity_dao.h"
#include "core/database/tables/activity_records.h"
#include "core/fx/fx_service.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace qv {

namespace {

// Cash adds this to the relative part; securities use whichever of the two is larger.
const Decimal kAbsoluteTolerance("0.01");
const Decimal kRelativeTolerance("0.005");

// A blank group id counts as ungrouped, so such a leg can still be paired.
bool isCandidate(const ActivityRecord& a) {
    return a.status == "posted" && (a.type == "transfer_in" || a.type == "transfer_out") &&
           (!a.sourceGroupId || isBlank(*a.sourceGroupId));
}

// A missing and a blank asset id both become the empty key, which is the group of cash legs.
std::string assetOf(const ActivityRecord& a) {
    return a.assetId ? trim(*a.assetId) : std::string();
}

}  // namespace

TransferLinkerService::TransferLinkerService(db::AppDatabase& db, const Clock& clock, std::optional<AppLogger> logger,
                                             std::shared_ptr<FxService> fx)
    : db_(db), clock_(clock), logger_(std::move(logger)), fx_(std::move(fx)), outbox_(db, clock) {}

TransferLinkerService::~TransferLinkerService() = default;

// Loads the rates through the caller's executor, and only if no service was given or loaded
// before.
FxService& TransferLinkerService::fx(db::Executor& ex) {
    if (!fx_) fx_ = std::make_shared<FxService>(db_, FxService::loadRates(db_, ex), clock_);
    return *fx_;
}

QFuture<std::vector<TransferLink>> TransferLinkerService::suggest() {
    // The task uses this instance when it runs, so the linker has to live until the future is
    // finished.
    return db_.run([this](db::Executor& ex) { return findLinks(ex, db::ActivityDao(db_).getAll(ex)); });
}

QFuture<int> TransferLinkerService::linkAccount(std::string /*accountId*/) {
    // Only transfer legs are ever candidates: the account's other activities never pair.
    return db_.run([this](db::Executor& ex) { return link(ex, db::ActivityDao(db_).getTransferLegs(ex)); });
}

std::vector<TransferLink> TransferLinkerService::findLinks(db::Executor& ex,
                                                           const std::vector<ActivityRecord>& activities) {
    FxService& rates = fx(ex);
    // These pointers refer into activities, which must stay unchanged during the search.
    std::vector<const ActivityRecord*> outs;
    std::vector<const ActivityRecord*> ins;
    for (const ActivityRecord& a : activities) {
        if (!isCandidate(a)) continue;
        (a.type == "transfer_out" ? outs : ins).push_back(&a);
    }

    // The in legs by what a pair must share, their asset (none for cash), and then by time: a leg only
    // pairs within three days, so each out leg looks at the legs of its asset near its day, not at all.
    struct InLeg {
        std::int64_t micros;
        std::size_t index;  // into ins: among equally good legs the earlier one wins
    };
    std::map<std::string, std::vector<InLeg>> byAsset;
    for (std::size_t k = 0; k < ins.size(); ++k)
        byAsset[assetOf(*ins[k])].push_back(InLeg{ins[k]->activityDate.microsecondsSinceEpoch(), k});
    for (auto& [asset, legs] : byAsset)
        std::sort(legs.begin(), legs.end(), [](const InLeg& a, const InLeg& b) {
            return a.micros != b.micros ? a.micros < b.micros : a.index < b.index;
        });
    // Whole days apart are counted toward zero, so legs under four days apart are the widest window.
    constexpr std::int64_t kWindow = 4 * kMicrosecondsPerDay;

    std::vector<TransferLink> links;
    // An in leg belongs to at most one pair. An out leg takes its best match at once, so the order
    // of the out legs can decide who gets it.
    std::vector<char> used(ins.size(), 0);
    for (const ActivityRecord* o : outs) {
        const std::string outAsset = assetOf(*o);
        const auto group = byAsset.find(outAsset);
        if (group == byAsset.end()) continue;
        const std::vector<InLeg>& legs = group->second;
        const std::int64_t at = o->activityDate.microsecondsSinceEpoch();
        // Both ends are exclusive: the scan starts after the leg exactly four days earlier and
        // stops before the one four days later.
        auto it = std::upper_bound(legs.begin(), legs.end(), at - kWindow,
                                   [](std::int64_t t, const InLeg& leg) { return t < leg.micros; });
        std::optional<std::size_t> best;
        double bestScore = std::numeric_limits<double>::infinity();
        for (; it != legs.end() && it->micros < at + kWindow; ++it) {
            if (used[it->index]) continue;
            const ActivityRecord* i = ins[it->index];
            const bool sameAccount = i->accountId == o->accountId;
            Decimal difference;
            Decimal tolerance;
            double closeness = 0;
            if (!outAsset.empty()) {
                if (sameAccount) continue;
                // Signs are ignored, so -1 can match 1.008; a missing quantity becomes zero and is
                // rejected below.
                const Decimal qOut = o->quantity.value_or(Decimal()).abs();
                const Decimal qIn = i->quantity.value_or(Decimal()).abs();
                if (qOut.isZero() || qIn.isZero()) continue;
                // For 100 and 100.4 the tolerance is 0.502; for 1 and 1.008 half a percent is only
                // 0.00504, so 0.01 applies.
                tolerance = std::max(std::max(qOut, qIn) * kRelativeTolerance, kAbsoluteTolerance);
                difference = (qOut - qIn).abs();
                closeness = difference.toDouble();
            } else {
                // Unlike quantities, cash amounts must be present and positive on both sides.
                if (!o->amount || !i->amount || o->amount->sign() <= 0 || i->amount->sign() <= 0) continue;
                const bool sameCurrency = toUpperCase(trimView(o->currency)) == toUpperCase(trimView(i->currency));
                if (sameCurrency && sameAccount) continue;  // an exchange inside one account needs two currencies
                // The rate turns the in amount into the out leg's currency, as of the in leg's
                // date.
                const std::optional<Decimal> rate = rates.rate(i->currency, o->currency, i->activityDate);
                Decimal converted = *i->amount;
                if (!sameCurrency) {
                    if (!rate) continue;
                    converted = *i->amount * *rate;
                }
                // For 1000 against 995.5 this gives 5.01, and the difference of 4.5 passes.
                tolerance = std::max(*o->amount, converted) * kRelativeTolerance + kAbsoluteTolerance;
                difference = (*o->amount - converted).abs();
                // One currency needs no rate, so a missing one falls back to the plain amount
                // here.
                closeness = (*o->amount - (rate ? *i->amount * *rate : *i->amount)).abs().toDouble();
            }
            if (difference > tolerance) continue;
            const std::int64_t micros = it->micros - at;
            const std::int64_t days = std::abs(micros / kMicrosecondsPerDay);
            if (days > (sameAccount ? 1 : 3)) continue;
            // The nearest day always wins; within it, the closest amount; then the earlier leg.
            const double score = static_cast<double>(days) * 1e9 + closeness;
            // Legs are visited by time, not by list position, so a tie has to compare the indexes.
            if (score < bestScore || (score == bestScore && best && it->index < *best)) {
                bestScore = score;
                best = it->index;
            }
        }
        if (!best) continue;
        used[*best] = 1;
        const ActivityRecord* in = ins[*best];
        links.push_back(TransferLink{"link:" + o->id + ":" + in->id, o->id, in->id});
    }
    return links;
}

int TransferLinkerService::link(db::Executor& ex, const std::vector<ActivityRecord>& activities) {
    const std::vector<TransferLink> links = findLinks(ex, activities);
    // Without pairs no transaction is opened and nothing is logged.
    if (links.empty()) return 0;
    const db::ActivityDao dao(db_, clock_);
    // Group ids and events stand or fall together: an exception undoes the pairs already written
    // by this call.
    ex.transaction([&] {
        for (const TransferLink& l : links) {
            // Pairing leaves updated_at as it was; the events carry the pairing to the other devices.
            dao.setSourceGroupId(ex, l.outId, l.id);
            dao.setSourceGroupId(ex, l.inId, l.id);
            // Rows are read again after both updates, so each event is recorded from a row that
            // has its group id.
            for (const std::string& id : {l.outId, l.inId})
                if (const auto row = dao.getById(ex, id)) outbox_.recordActivity(ex, *row);
        }
    });
    // Logged after the transaction, so a failed one leaves no success message.
    if (logger_) logger_->info("[转账配对] 已配对 " + intText(links.size()) + " 组");
    return static_cast<int>(links.size());
}

}  // namespace qv
