#include "features/activities/data/transfer_linker_service.h"

#include "core/database/daos/activity_dao.h"
#include "core/database/tables/activity_records.h"
#include "core/fx/fx_service.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <limits>
#include <set>

namespace qv {

namespace {

const Decimal kAbsoluteTolerance("0.01");
const Decimal kRelativeTolerance("0.005");

bool isCandidate(const ActivityRecord& a) {
    return a.status == "posted" && (a.type == "transfer_in" || a.type == "transfer_out") &&
           (!a.sourceGroupId || isBlank(*a.sourceGroupId));
}

std::string assetOf(const ActivityRecord& a) {
    return a.assetId ? trim(*a.assetId) : std::string();
}

}  // namespace

TransferLinkerService::TransferLinkerService(db::AppDatabase& db, const Clock& clock, std::optional<AppLogger> logger,
                                             std::shared_ptr<FxService> fx)
    : db_(db), clock_(clock), logger_(std::move(logger)), fx_(std::move(fx)), outbox_(db, clock) {}

TransferLinkerService::~TransferLinkerService() = default;

FxService& TransferLinkerService::fx(db::Executor& ex) {
    if (!fx_) fx_ = std::make_shared<FxService>(db_, FxService::loadRates(db_, ex), clock_);
    return *fx_;
}

QFuture<std::vector<TransferLink>> TransferLinkerService::suggest() {
    return db_.run([this](db::Executor& ex) { return findLinks(ex, db::ActivityDao(db_).getAll(ex)); });
}

QFuture<int> TransferLinkerService::linkAccount(std::string accountId) {
    return db_.run([this, accountId = std::move(accountId)](db::Executor& ex) {
        std::vector<ActivityRecord> kept;
        for (ActivityRecord& a : db::ActivityDao(db_).getAll(ex))
            if (a.accountId == accountId || a.type.starts_with("transfer")) kept.push_back(std::move(a));
        return link(ex, kept);
    });
}

std::vector<TransferLink> TransferLinkerService::findLinks(db::Executor& ex,
                                                           const std::vector<ActivityRecord>& activities) {
    FxService& rates = fx(ex);
    std::vector<const ActivityRecord*> outs;
    std::vector<const ActivityRecord*> ins;
    for (const ActivityRecord& a : activities) {
        if (!isCandidate(a)) continue;
        (a.type == "transfer_out" ? outs : ins).push_back(&a);
    }

    std::vector<TransferLink> links;
    std::set<std::string> used;
    for (const ActivityRecord* o : outs) {
        const ActivityRecord* best = nullptr;
        double bestScore = std::numeric_limits<double>::infinity();
        for (const ActivityRecord* i : ins) {
            if (used.count(i->id)) continue;
            const bool sameAccount = i->accountId == o->accountId;
            const std::string outAsset = assetOf(*o);
            const std::string inAsset = assetOf(*i);
            Decimal difference;
            Decimal tolerance;
            double closeness = 0;
            if (!outAsset.empty() || !inAsset.empty()) {
                if (outAsset.empty() || inAsset.empty() || outAsset != inAsset || sameAccount) continue;
                const Decimal qOut = o->quantity.value_or(Decimal()).abs();
                const Decimal qIn = i->quantity.value_or(Decimal()).abs();
                if (qOut.isZero() || qIn.isZero()) continue;
                tolerance = std::max(std::max(qOut, qIn) * kRelativeTolerance, kAbsoluteTolerance);
                difference = (qOut - qIn).abs();
                closeness = difference.toDouble();
            } else {
                if (!o->amount || !i->amount || o->amount->sign() <= 0 || i->amount->sign() <= 0) continue;
                const bool sameCurrency = toUpperCase(trimView(o->currency)) == toUpperCase(trimView(i->currency));
                if (sameCurrency && sameAccount) continue;  // an exchange inside one account needs two currencies
                const std::optional<Decimal> rate = rates.rate(i->currency, o->currency, i->activityDate);
                Decimal converted = *i->amount;
                if (!sameCurrency) {
                    if (!rate) continue;
                    converted = *i->amount * *rate;
                }
                tolerance = std::max(*o->amount, converted) * kRelativeTolerance + kAbsoluteTolerance;
                difference = (*o->amount - converted).abs();
                closeness = (*o->amount - (rate ? *i->amount * *rate : *i->amount)).abs().toDouble();
            }
            if (difference > tolerance) continue;
            const std::int64_t micros =
                i->activityDate.microsecondsSinceEpoch() - o->activityDate.microsecondsSinceEpoch();
            const std::int64_t days = std::abs(micros / kMicrosecondsPerDay);
            if (days > (sameAccount ? 1 : 3)) continue;
            // The nearest day always wins; within it, the closest amount.
            const double score = static_cast<double>(days) * 1e9 + closeness;
            if (score < bestScore) {
                bestScore = score;
                best = i;
            }
        }
        if (!best) continue;
        used.insert(best->id);
        links.push_back(TransferLink{"link:" + o->id + ":" + best->id, o->id, best->id});
    }
    return links;
}

int TransferLinkerService::link(db::Executor& ex, const std::vector<ActivityRecord>& activities) {
    const std::vector<TransferLink> links = findLinks(ex, activities);
    if (links.empty()) return 0;
    const db::ActivityDao dao(db_, clock_);
    ex.transaction([&] {
        for (const TransferLink& l : links) {
            // Pairing leaves updated_at as it was; the events carry the pairing to the other devices.
            dao.setSourceGroupId(ex, l.outId, l.id);
            dao.setSourceGroupId(ex, l.inId, l.id);
            for (const std::string& id : {l.outId, l.inId})
                if (const auto row = dao.getById(ex, id)) outbox_.recordActivity(ex, *row);
        }
    });
    if (logger_) logger_->info("[转账配对] 已配对 " + intText(links.size()) + " 组");
    return static_cast<int>(links.size());
}

}  // namespace qv
