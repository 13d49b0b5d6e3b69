/*
 * Runs one sync pass at a time: it sends the outbox in sealed batches, then pulls, opens and
 * applies remote pages from the stored cursor on. The public calls take the operation lock where
 * there is one and meet in singleFlight, which starts execute on a worker or hands out the run
 * already under way. execute blocks that worker on each database and gateway step. A passing
 * gateway error gives a summary with retryScheduled, a permanent one throws SyncStoppedException.
 * The stored cursor moves only after the events before it have been committed.
 */
#include "features/sync/application/sync_engine.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/application/sync_work.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/domain/sync_cipher.h"
#include "features/sync/domain/sync_key_store.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string_view>

namespace qv {

namespace {

// The only key version this engine works with. An outgoing event of another version is given up,
// while an incoming one stops the run.
constexpr int kKeyVersion = 1;
// Sent events stay in the outbox for a day, until a completed pushing run removes them.
constexpr std::int64_t kSentRetentionSeconds = 86400;

}  // namespace

std::string toString(SyncStopReason reason) {
    return reason == SyncStopReason::completed ? "SyncStopReason.completed" : "SyncStopReason.retryScheduled";
}

SyncStoppedException::SyncStoppedException(std::string code, std::string message,
                                           std::shared_ptr<SyncGatewayException> cause)
    : std::runtime_error("SyncStoppedException(" + code + "): " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      cause_(std::move(cause)) {}

SyncEngine::SyncEngine(std::shared_ptr<SyncGateway> gateway, std::shared_ptr<SyncCipher> cipher,
                       std::shared_ptr<SyncKeyStore> keys, std::shared_ptr<db::AppDatabase> db,
                       std::shared_ptr<SyncOperationLock> lock, const Clock& clock)
    : gateway_(std::move(gateway)),
      cipher_(std::move(cipher)),
      keys_(std::move(keys)),
      db_(std::move(db)),
      lock_(std::move(lock)),
      clock_(clock) {}

// The closure holds the engine itself, so it stays alive while the call waits for the lock.
// Without a lock, singleFlight alone keeps runs apart.
QFuture<SyncRunSummary> SyncEngine::run() {
    auto self = shared_from_this();
    if (!lock_) return singleFlight(true, false);
    return lock_->synchronized<SyncRunSummary>([self] { return self->singleFlight(true, false); });
}

QFuture<SyncRunSummary> SyncEngine::pullOnly() {
    auto self = shared_from_this();
    if (!lock_) return pullOnlyUnlocked(false);
    return lock_->synchronized<SyncRunSummary>([self] { return self->pullOnlyUnlocked(false); });
}

// For callers that already hold the operation lock; pullOnly would make them wait for themselves.
// It does not join a run under way, since that one may have passed its pull or may leave out this
// device's events: it waits for its end and then starts its own.
QFuture<SyncRunSummary> SyncEngine::pullOnlyUnlocked(bool includeOwnDevice) {
    std::optional<QFuture<SyncRunSummary>> running;
    {
        // Only the future is copied under the mutex. Waiting with it held would deadlock, because
        // the run needs the same mutex to clear itself.
        std::lock_guard guard(mutex_);
        running = inFlight_;
    }
    if (!running) return singleFlight(false, includeOwnDevice);
    auto self = shared_from_this();
    return runSyncWork<SyncRunSummary>([self, running = *running, includeOwnDevice]() mutable {
        try {
            running.waitForFinished();
        } catch (...) {  // the earlier run's failure is its caller's
        }
        return self->singleFlight(false, includeOwnDevice).result();
    });
}

// Whoever joins gets the run as it was started: push and includeOwnDevice count only for the call
// that starts one.
QFuture<SyncRunSummary> SyncEngine::singleFlight(bool push, bool includeOwnDevice) {
    // Held until inFlight_ is set below. A run that ends at once has to wait in Clear, otherwise
    // it would reset the field first and the finished future would then be stored and joined by
    // each later call.
    std::lock_guard guard(mutex_);
    if (inFlight_) return *inFlight_;
    auto self = shared_from_this();
    // The run clears itself before its future finishes, so a caller woken by it never joins a finished run.
    QFuture<SyncRunSummary> started = runSyncWork<SyncRunSummary>([self, push, includeOwnDevice] {
        // A destructor, so the field is also cleared when execute throws.
        struct Clear {
            SyncEngine& engine;
            ~Clear() {
                std::lock_guard guard(engine.mutex_);
                engine.inFlight_.reset();
            }
        } clear{*self};
        return self->execute(push, includeOwnDevice);
    });
    inFlight_ = started;
    return started;
}

// Doubles from 5 seconds up to an hour: n = 1 gives 5, n = 4 gives 5 << 3 = 40 and n = 10 gives
// 2560. From n = 11 on the early return gives 3600, which also keeps the shift small for large n.
// Zero and negative n count as 1.
std::int64_t SyncEngine::retryDelaySeconds(int n) {
    const int exponent = std::max(0, n - 1);
    if (exponent >= 10) return 3600;
    return std::min<std::int64_t>(5LL << exponent, 3600);
}

// The code is looked at before the status, so a listed code is permanent whatever status came with
// it. For other codes 400 to 499 is permanent except 408 and 429; a 503, or an error with no
// status at all, is worth a retry.
bool SyncEngine::isPermanent(const SyncGatewayException& error) {
    static constexpr std::array<std::string_view, 11> kPermanent = {
        "invalid_request", "unauthorized", "token_expired", "refresh_reused",  "device_revoked", "workspace_forbidden",
        "forbidden",       "snapshot_required", "payload_too_large", "conflict", "not_found"};
    if (std::find(kPermanent.begin(), kPermanent.end(), error.code()) != kPermanent.end()) return true;
    const auto status = error.statusCode();
    if (!status || *status == 408 || *status == 429) return false;
    return *status >= 400 && *status <= 499;
}

SyncRunSummary SyncEngine::execute(bool push, bool includeOwnDevice) {
    auto& db = *db_;
    const db::SyncStateRepository stateRepo(db, clock_);
    const db::SyncOutboxRepository outbox(db, clock_);
    const SyncApplyService apply(db_, clock_);
    // Both helpers block until the work is done, which is why the closures passed to them may
    // capture locals by reference.
    const auto onDb = [&](auto fn) { return db.run(std::move(fn)).result(); };
    const auto onDbVoid = [&](auto fn) { db.run(std::move(fn)).waitForFinished(); };
    // Several writes that belong together: one commit rather than one per statement.
    const auto inTransaction = [&](auto fn) { db.transaction(std::move(fn)).waitForFinished(); };

    const auto state = onDb([&](db::Executor& ex) { return stateRepo.ensure(ex); });
    if (!state.enabled) throw SyncNotConfiguredException(SyncNotConfiguredException::kNotEnabled);
    const auto workspaceId = trimmedSyncIdentity(state.workspaceId);
    const auto deviceId = trimmedSyncIdentity(state.deviceId);
    if (workspaceId.empty() || deviceId.empty())
        throw SyncNotConfiguredException(SyncNotConfiguredException::kNoIdentity);
    // Asked before the key is used: a store without a key would make up one on the first seal.
    if (!keys_ || !keys_->hasKey() || !keys_->isTrusted())
        throw SyncNotConfiguredException(SyncNotConfiguredException::kKeyNotTrusted);

    // Events a cut-off run left in flight become due again. Only one run exists at a time, so none
    // of them belongs to a push still going on. A pull-only run leaves the outbox alone.
    if (push) onDbVoid([&](db::Executor& ex) { outbox.resetInflight(ex); });

    SyncRunSummary summary;
    summary.cursor = state.cursor;
    // The push phase does not move the cursor, so its results are recorded against this value.
    const std::int64_t storedCursor = state.cursor;

    const auto recordTransient = [&](const SyncGatewayException& error, const DateTime& at) {
        onDbVoid([&](db::Executor& ex) {
            // Read again rather than taken from the state above, so the count continues from what
            // is stored now.
            const auto row = stateRepo.ensure(ex);
            stateRepo.recordFailure(ex, error.message(), row.consecutiveFailures + 1, at);
        });
    };

    const auto handlePushFailure = [&](const std::vector<SyncOutboxRecord>& batch,
                                       const SyncGatewayException& error) -> SyncStopReason {
        if (isPermanent(error)) {
            onDbVoid([&](db::Executor& ex) {
                // Only these two codes blame the events themselves. After the others, such as
                // unauthorized, the batch stays in flight and the next pushing run resets and
                // sends it again.
                if (error.code() == "payload_too_large" || error.code() == "invalid_request")
                    for (const auto& event : batch) outbox.markDead(ex, event.id, error.message());
                // Zero failures and no time: nothing is scheduled, because a retry alone would not
                // help.
                stateRepo.recordFailure(ex, error.message(), 0, std::nullopt);
            });
            throw SyncStoppedException(error.code(), error.message(), std::make_shared<SyncGatewayException>(error));
        }
        // The server's own wait wins. Otherwise the first event sets the delay for the whole
        // batch: with no earlier attempt it is 5 seconds, with 3 earlier attempts 40.
        const auto delay = error.retryAfterSeconds().value_or(
            retryDelaySeconds(batch.empty() ? 1 : static_cast<int>(batch.front().attempts) + 1));
        const auto at = clock_.nowUtc().addSeconds(delay);
        onDbVoid([&](db::Executor& ex) {
            for (const auto& event : batch) {
                // This failure counts as an attempt, so an event is given up on the failure that
                // brings it to kMaxAttempts.
                if (event.attempts + 1 < kMaxAttempts)
                    outbox.markRetry(ex, event, error.message(), at);
                else
                    outbox.markDead(ex, event.id, error.message());
            }
        });
        recordTransient(error, at);
        return SyncStopReason::retryScheduled;
    };

    const auto handlePullFailure = [&](const SyncGatewayException& error) -> SyncStopReason {
        // Also on the permanent list, but tested first because it is recorded in the sync state,
        // which the other permanent pull errors are not.
        if (error.code() == "snapshot_required") {
            onDbVoid([&](db::Executor& ex) { stateRepo.recordFailure(ex, error.message(), 0, std::nullopt); });
            throw SyncStoppedException(error.code(), error.message(), std::make_shared<SyncGatewayException>(error));
        }
        if (isPermanent(error))
            throw SyncStoppedException(error.code(), error.message(), std::make_shared<SyncGatewayException>(error));
        // A pull has no attempt count of its own, so without a wait from the server it is always 5
        // seconds.
        recordTransient(error, clock_.nowUtc().addSeconds(error.retryAfterSeconds().value_or(retryDelaySeconds(1))));
        return SyncStopReason::retryScheduled;
    };

    // Push phase. A batch is taken and marked in flight in the transaction that records the one before as sent:
    // one commit per batch, and a run cut short between batches leaves the next one in flight, which the next
    // run sends again, as when it is cut short during its push.
    const auto takeDue = [&](db::Executor& ex) {
        // Read and marked in the caller's transaction, so no event can be taken without being
        // marked.
        auto due = outbox.due(ex);
        std::vector<std::string> ids;
        ids.reserve(due.size());
        for (const auto& event : due) ids.push_back(event.id);
        if (!ids.empty()) outbox.markInflight(ex, ids);
        return due;
    };
    std::vector<SyncOutboxRecord> batch;
    if (push) batch = db.transaction([&](db::Executor& ex) { return takeDue(ex); }).result();
    while (push) {
        if (batch.empty()) break;

        std::vector<SyncEventEnvelope> envelopes;
        std::vector<std::pair<std::string, std::string>> dead;  // id, reason
        for (const auto& event : batch) {
            if (event.keyVersion != kKeyVersion) {
                dead.emplace_back(event.id, "key_version_mismatch");
                continue;
            }
            const auto entity = syncEntityTryParse(std::string_view(event.entity));
            const auto op = syncOperationTryParse(std::string_view(event.op));
            // One unreadable event must not hold the batch in flight for ever: it alone is given up.
            if (!entity || !op) {
                dead.emplace_back(event.id, "invalid_outbox");
                continue;
            }
            // decrypt is given the same entity, ids, hlc and workspace on the receiving side. If
            // sealing throws, the run ends with the batch in flight, and the next pushing run
            // picks it up again.
            const auto sealed = cipher_->encrypt(*entity, event.entityId, event.id, event.hlc,
                                                 static_cast<int>(event.keyVersion), event.payload, workspaceId);
            envelopes.push_back({event.id, *entity, event.entityId, *op, event.hlc, 1, sealed.keyVersion, sealed.enc,
                                 sealed.ciphertext});
        }
        if (!dead.empty())
            onDbVoid([&](db::Executor& ex) {
                for (const auto& [id, reason] : dead) outbox.markDead(ex, id, reason);
            });

        SyncPushResult result;
        try {
            result = gateway_->push(workspaceId, deviceId, envelopes);
        } catch (const SyncGatewayException& error) {
            summary.pulled = 0;
            summary.applied = 0;
            summary.cursor = storedCursor;
            // Either throws or names the stop. On return the pull phase is skipped, and pushed
            // still counts the batches that went out before.
            summary.stopReason = handlePushFailure(batch, error);
            return summary;
        }
        std::vector<std::string> sent;
        for (const auto& ack : result.accepted) sent.push_back(ack.id);
        // The server already has these, for instance from a run cut off before it could record
        // them. They are marked sent but not counted as pushed.
        for (const auto& ack : result.duplicate) sent.push_back(ack.id);
        // Taken before batch is overwritten. A batch below the limit had emptied the queue of due
        // events, so the loop ends without another query.
        const bool full = batch.size() >= static_cast<std::size_t>(db::SyncOutboxRepository::kBatchLimit);
        batch = db.transaction([&](db::Executor& ex) {
                      outbox.markSent(ex, sent);
                      stateRepo.recordPushSuccess(ex, storedCursor);
                      return full ? takeDue(ex) : std::vector<SyncOutboxRecord>{};
                  }).result();
        summary.pushed += static_cast<int>(result.accepted.size());
    }

    // Pull phase. While one group of pages applies on the database thread the next pages are fetched and opened
    // here; those that arrive before it committed wait and go together as the next group, one transaction and
    // one commit. A group's cursors are acknowledged and stored only once it has committed, and pages apply in
    // the order pulled. The projection is rebuilt once, after the pages that wrote.
    bool wroteAny = false;
    const auto rebuildIfWritten = [&] {
        if (wroteAny) apply.rebuildProjection().waitForFinished();
        wroteAny = false;
    };
    struct Group {
        std::vector<SyncApplyEvent> events;
        std::vector<std::int64_t> cursors;  // each page's, in the order pulled
    };
    struct Applying {
        std::optional<QFuture<int>> written;  // none when no page of the group had events
        std::vector<std::int64_t> cursors;
    };
    std::optional<Applying> applying;
    Group waiting;
    // Each page is acknowledged in order, but only the last cursor is stored: for 12, 15 and 20
    // there are three acks and one write of 20. If an ack throws, the stored cursor stays, and the
    // pages are pulled again and their events skipped as already applied.
    const auto moveTo = [&](const std::vector<std::int64_t>& cursors) {
        if (cursors.empty()) return;
        for (const std::int64_t cursor : cursors) gateway_->ack(cursor);
        inTransaction([&](db::Executor& ex) {
            stateRepo.recordPullSuccess(ex, cursors.back());
            stateRepo.updateCursor(ex, cursors.back(), cursors.back());
        });
        summary.cursor = cursors.back();
    };
    // Waits for the group under way; its failure is the run's, its cursors move once it committed.
    const auto finishApplying = [&] {
        if (!applying) return;
        Applying group = std::move(*applying);
        // Emptied before the wait, so a group that fails is not waited for twice and its cursors
        // never move.
        applying.reset();
        if (group.written) {
            const int written = group.written->result();
            summary.applied += written;
            if (written > 0) wroteAny = true;
        }
        moveTo(group.cursors);
    };
    // The group before must be finished first, or it would be overwritten here and its cursors
    // lost. A group without events, such as pages holding only this device's own, still passes its
    // cursors on.
    const auto startWaiting = [&] {
        Applying next;
        next.cursors = std::move(waiting.cursors);
        if (!waiting.events.empty()) next.written = apply.applyBatch(std::move(waiting.events), {}, false, false);
        waiting = Group{};
        applying = std::move(next);
    };
    // Before a failure stops the run: what was pulled before it stands, as if each page had applied alone.
    const auto finishAll = [&] {
        finishApplying();
        if (waiting.cursors.empty()) return;
        startWaiting();
        finishApplying();
    };
    // Pulling goes on from the last page fetched, not the last one committed: with 10 stored, a
    // group up to 20 applying and a page up to 30 waiting, the next pull starts at 30.
    const auto lastCursor = [&] {
        if (!waiting.cursors.empty()) return waiting.cursors.back();
        if (applying && !applying->cursors.empty()) return applying->cursors.back();
        return summary.cursor;
    };
    try {
        bool includeMail = true;
        for (;;) {
            SyncPullPage page;
            try {
                page = gateway_->pull(intText(lastCursor()), includeMail, kPageLimit);
            } catch (...) {
                finishAll();
                throw;
            }
            if (page.mail) summary.mail = page.mail;
            if (page.events.empty()) {
                finishAll();
                // Compared after finishAll, which may itself have moved summary.cursor. The
                // server's cursor can be ahead even when the page is empty.
                if (page.cursor > summary.cursor) moveTo({page.cursor});
                break;
            }
            std::vector<SyncApplyEvent> events;
            events.reserve(page.events.size());
            try {
                for (const auto& event : page.events) {
                    // Already in the local data, except after a restore. They still count as
                    // pulled and the cursor still passes them.
                    if (!includeOwnDevice && event.deviceId == deviceId) continue;
                    // Stops the run instead of skipping the event: once the cursor had passed it,
                    // it would not be pulled again.
                    if (event.keyVersion != kKeyVersion)
                        throw SyncStoppedException("key_version_mismatch", SyncStoppedException::kKeyVersionMismatch);
                    const auto entity = syncEntityTryParse(std::string_view(event.entity));
                    const auto op = syncOperationTryParse(std::string_view(event.op));
                    if (!entity || !op)
                        throw SyncStoppedException("invalid_remote_event", SyncStoppedException::kInvalidRemoteEvent);
                    auto payload = cipher_->decrypt(event.ciphertext, static_cast<int>(event.enc), *entity,
                                                    event.entityId, event.id, event.hlc, workspaceId);
                    events.push_back(
                        {event.id, *entity, event.entityId, *op, std::move(payload), event.hlc, event.seq});
                }
            } catch (...) {
                finishAll();  // the pages before stand
                throw;
            }
            summary.pulled += static_cast<int>(page.events.size());
            if (waiting.events.empty())
                waiting.events = std::move(events);
            else
                std::move(events.begin(), events.end(), std::back_inserter(waiting.events));
            waiting.cursors.push_back(page.cursor);
            includeMail = false;
            // Another page fits the group and the one before is still applying: pull it now, apply both later.
            const bool busy = applying && applying->written && !applying->written->isFinished();
            // Room is kept for a full page, since the size of the next one is not known yet.
            if (page.hasMore && busy && waiting.events.size() + kPageLimit <= SyncApplyService::kLargestGroupEvents)
                continue;
            // The order matters: the earlier group commits and its cursors move before the next
            // one starts, so pages are applied as they were pulled.
            finishApplying();
            startWaiting();
            if (!page.hasMore) {
                finishApplying();
                break;
            }
        }
    } catch (const SyncGatewayException& error) {
        // Before the handler, which may throw: pages already committed need their projection
        // either way.
        rebuildIfWritten();
        summary.stopReason = handlePullFailure(error);
        return summary;
    } catch (...) {
        // An apply or a page that failed stops the run; what committed before it keeps its rebuild.
        try {
            // Nothing should still be writing once the run has ended. Errors here and in the
            // rebuild are swallowed so that the first one is what the caller sees.
            if (applying && applying->written) applying->written->waitForFinished();
        } catch (...) {
        }
        try {
            rebuildIfWritten();
        } catch (...) {
        }
        throw;
    }
    rebuildIfWritten();

    // Reached only by a run that got through its pull; one that stopped for a retry has returned
    // above without removing or marking anything.
    const auto now = clock_.nowUtc();
    onDbVoid([&](db::Executor& ex) {
        if (push) outbox.deleteSentBefore(ex, now.addSeconds(-kSentRetentionSeconds));
        stateRepo.markFirstSync(ex, now);
    });
    summary.stopReason = SyncStopReason::completed;
    return summary;
}

}  // namespace qv
