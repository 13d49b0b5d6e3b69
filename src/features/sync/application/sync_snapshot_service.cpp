/*
 * Copies the synced data into one sealed file in the cloud and puts such a file back in place of
 * the local rows. Creation reads, compresses, seals and uploads; restoring downloads, checks,
 * opens and parses before it touches a table, then moves the cursor and pulls later events. Both
 * queue on the operation lock when there is one, while the bootstrap decides outside that lock
 * whether to restore. Phase, progress, upload token, listener and the futures of running work are
 * shared between threads under mutex_, which is released before the listener is called.
 */
#include "features/sync/application/sync_snapshot_service.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/sync_state_records.h"
#include "core/ids/uuid.h"
#include "core/network/cancel_token.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/application/sync_work.h"
#include "features/sync/data/dio_snapshot_transfer.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/data/sync_snapshot_codec_io.h"
#include "features/sync/data/sync_snapshot_file.h"
#include "features/sync/domain/sync_cipher.h"
#include "features/sync/domain/sync_crypto_primitives.h"

namespace qv {

namespace {

struct SnapshotIdentity {
    std::string workspaceId;
    std::string deviceId;
    std::int64_t cursor = 0;
};

// Refuses when the workspace id is blank after trimming or no device id is set. The workspace id
// goes into sealing and opening a snapshot, and the cursor becomes the sequence number of a new
// one.
SnapshotIdentity snapshotIdentity(db::AppDatabase& db, const Clock& clock) {
    const auto state =
        db.run([&db, &clock](db::Executor& ex) { return db::SyncStateRepository(db, clock).ensure(ex); }).result();
    SnapshotIdentity id{trimmedSyncIdentity(state.workspaceId), trimmedSyncIdentity(state.deviceId), state.cursor};
    if (id.workspaceId.empty() || !state.deviceId) throw SyncSnapshotException(SyncSnapshotException::kNoIdentity);
    return id;
}

// The cipher hands out base64, but the stored object is the raw bytes: four characters become
// three bytes. Size and checksum are taken from this raw form.
std::string snapshotRawBytes(const std::string& base64) {
    const auto raw = sync_crypto::base64Decode(base64);
    if (!raw) throw SyncSnapshotException("The sealed snapshot is not valid base64.");
    return std::string(raw->begin(), raw->end());
}

}  // namespace

// Without a transfer the service makes its own. The lock may be null, and then nothing is queued.
// The clock is kept by reference and must outlive the service.
SyncSnapshotService::SyncSnapshotService(std::shared_ptr<db::AppDatabase> db,
                                         std::shared_ptr<SyncSnapshotGateway> gateway,
                                         std::shared_ptr<SnapshotCipher> cipher,
                                         std::shared_ptr<SyncOperationLock> lock, Hook beforeReplace, Hook catchUp,
                                         const Clock& clock, std::shared_ptr<DioSnapshotTransfer> transfer)
    : db_(std::move(db)),
      gateway_(std::move(gateway)),
      cipher_(std::move(cipher)),
      lock_(std::move(lock)),
      beforeReplace_(std::move(beforeReplace)),
      catchUp_(std::move(catchUp)),
      clock_(clock),
      transfer_(transfer ? std::move(transfer) : std::make_shared<DioSnapshotTransfer>()) {}

SyncSnapshotService::~SyncSnapshotService() = default;

SyncRestorePhase SyncSnapshotService::restorePhase() const {
    std::lock_guard guard(mutex_);
    return phase_;
}

std::optional<double> SyncSnapshotService::uploadProgress() const {
    std::lock_guard guard(mutex_);
    return progress_;
}

void SyncSnapshotService::setOnChange(std::function<void()> onChange) {
    std::lock_guard guard(mutex_);
    onChange_ = std::move(onChange);
}

void SyncSnapshotService::notifyChange() {
    std::function<void()> onChange;
    {
        // The listener is copied under the mutex and called after it is released, because it may
        // call uploadProgress() or cancelUpload(), which lock the same non-recursive mutex.
        std::lock_guard guard(mutex_);
        onChange = onChange_;
    }
    if (onChange) onChange();
}

// The new phase is stored before the listener hears of it, so a listener that asks for the phase
// never sees the one before this change.
void SyncSnapshotService::setPhase(SyncRestorePhase phase) {
    {
        std::lock_guard guard(mutex_);
        phase_ = phase;
    }
    notifyChange();
}

void SyncSnapshotService::setProgress(std::optional<double> progress) {
    {
        std::lock_guard guard(mutex_);
        progress_ = progress;
    }
    notifyChange();
}

void SyncSnapshotService::cancelUpload() {
    std::shared_ptr<CancelToken> token;
    {
        std::lock_guard guard(mutex_);
        // Taking the token out under the mutex makes a second call do nothing, and cancel() then
        // runs without the mutex held.
        token = std::move(uploadToken_);
        uploadToken_.reset();
    }
    if (token) token->cancel();
}

QFuture<SyncSnapshotResult> SyncSnapshotService::createSnapshot() {
    // The captured pointer keeps the service alive while the work is queued or running, even if
    // the caller lets go of it.
    auto self = shared_from_this();
    auto start = [self] { return runSyncWork<SyncSnapshotResult>([self] { return self->create(); }); };
    if (!lock_) return start();
    return lock_->synchronized<SyncSnapshotResult>(start);
}

// Unsent changes are refused because the snapshot is labelled with the cursor: rows the cloud has
// no event for yet would be inside it without being covered by that number.
SyncSnapshotResult SyncSnapshotService::create() {
    auto& db = *db_;
    const auto unsent = db.run([](db::Executor& ex) {
                              return ex.selectValue("SELECT COUNT(*) FROM sync_outbox_records "
                                                    "WHERE status IN ('pending', 'inflight')")
                                  ->toInt();
                          }).result();
    if (unsent > 0) throw SyncSnapshotException(SyncSnapshotException::kPending);
    const auto identity = snapshotIdentity(db, clock_);
    // The id is chosen before sealing because it is sealed in together with the sequence number
    // and the workspace; restore() must pass the same three to open the file.
    const std::string snapshotId = "snap_" + newUuidV4();
    const std::int64_t seq = identity.cursor;

    // One read, so the lines are one consistent state; compressed as they come.
    std::string compressed = db.run([](db::Executor& ex) {
                                   std::string out;
                                   GzipStreamEncoder gzip([&out](std::string_view chunk) { out.append(chunk); });
                                   ex.transaction([&] {
                                       writeSyncSnapshotLines(ex, [&gzip](std::string_view line) { gzip.add(line); });
                                   });
                                   // The encoder still holds the end of the stream after the last
                                   // line, so out is complete only after this call.
                                   gzip.finish();
                                   return out;
                               }).result();
    const SyncEnvelope sealed = cipher_->encryptSnapshot(compressed, seq, snapshotId, identity.workspaceId);
    compressed = {};
    const std::string file = snapshotRawBytes(sealed.ciphertext);

    SnapshotInput input;
    input.snapshotId = snapshotId;
    input.seq = seq;
    // Both values describe the sealed file, so restore() can check a download against them before
    // it decrypts anything.
    input.size = static_cast<std::int64_t>(file.size());
    input.checksum = snapshotChecksum(file);
    // restore() refuses anything above 1, so a new line format needs both places changed.
    input.schemaVersion = 1;
    input.keyVersion = sealed.keyVersion;

    const SnapshotPrepareResult prepared = gateway_->prepareSnapshot(input);
    auto token = std::make_shared<CancelToken>();
    {
        // The token is in place before the first progress is announced, so a listener that cancels
        // on that very notice finds it.
        std::lock_guard guard(mutex_);
        uploadToken_ = token;
    }
    setProgress(0.0);
    // Ends the upload on success, failure and cancellation alike. The token is dropped only if it
    // is still this upload's own, as cancelUpload() may have taken it already. setProgress() comes
    // after the inner block because it locks the mutex again.
    struct EndUpload {
        SyncSnapshotService& service;
        const std::shared_ptr<CancelToken>& token;
        ~EndUpload() {
            {
                std::lock_guard guard(service.mutex_);
                if (service.uploadToken_ == token) service.uploadToken_.reset();
            }
            service.setProgress(std::nullopt);
        }
    };
    try {
        // Declared inside the try block, so the progress is already cleared when the cancellation
        // is turned into the service's own exception below.
        EndUpload end{*this, token};
        transfer_->upload(prepared.uploadUrl, file, token, prepared.uploadHeaders,
                          [this](std::int64_t sent, std::int64_t total) {
                              // An unknown or zero total is skipped, which avoids dividing by
                              // zero; 512 of 2048 bytes gives 0.25.
                              if (total > 0) setProgress(static_cast<double>(sent) / static_cast<double>(total));
                          });
    } catch (const SnapshotTransferCancelled&) {
        throw SyncSnapshotException(SyncSnapshotException::kUploadCancelled);
    }

    // Completed only after the whole file is up. A cancelled or failed upload leaves before this
    // call and therefore records nothing locally either.
    const SnapshotCompleteResult completed = gateway_->completeSnapshot(input);
    // No download time is passed, which tells a snapshot made here from one restored here. The id
    // and sequence number are those the service answered with.
    db.run([&](db::Executor& ex) {
          SyncSnapshotRepository(clock_).save(ex, input.checksum, completed.snapshotId, input.keyVersion,
                                              completed.seq);
      }).waitForFinished();
    return SyncSnapshotResult{completed.seq, true};
}

QFuture<SyncSnapshotResult> SyncSnapshotService::restoreLatest() {
    auto self = shared_from_this();
    if (!lock_) return restoreJoined();
    return lock_->synchronized<SyncSnapshotResult>([self] { return self->restoreJoined(); });
}

QFuture<SyncSnapshotResult> SyncSnapshotService::restoreJoined() {
    // Held until the future is stored below: the work needs the same mutex to forget it, so even a
    // restore that ends at once cannot be forgotten first and then remembered for good.
    std::lock_guard guard(mutex_);
    // Joining happens when there is no operation lock. With one, a second call waits its turn,
    // finds nothing in flight and restores again.
    if (restoreInFlight_) return *restoreInFlight_;
    auto self = shared_from_this();
    // Forgotten before its future finishes, so a caller woken by it never joins a finished restore.
    QFuture<SyncSnapshotResult> started = runSyncWork<SyncSnapshotResult>([self] {
        struct Forget {
            SyncSnapshotService& service;
            ~Forget() {
                std::lock_guard guard(service.mutex_);
                service.restoreInFlight_.reset();
            }
        } forget{*self};
        return self->restore();
    });
    restoreInFlight_ = started;
    return started;
}

// The phases follow the steps, and a failure in any of them ends in the failed phase and reaches
// the caller unchanged. The checks run from cheap to costly, and each must pass before the next
// step uses the data.
SyncSnapshotResult SyncSnapshotService::restore() {
    setPhase(SyncRestorePhase::selecting);
    try {
        auto& db = *db_;
        const auto identity = snapshotIdentity(db, clock_);
        const SnapshotLatestResult latest = gateway_->latestSnapshot();
        setPhase(SyncRestorePhase::downloading);
        // The versions are known before the download, so a snapshot this code cannot read costs no
        // transfer.
        if (latest.schemaVersion > 1) throw SyncSnapshotException(SyncSnapshotException::kSchemaTooNew);
        if (latest.keyVersion != 1) throw SyncSnapshotException(SyncSnapshotException::kKeyVersion);
        const std::string file = transfer_->download(latest.downloadUrl);
        // Checked before the checksum, so a file cut short is reported as a wrong size and not as
        // a wrong checksum.
        if (static_cast<std::int64_t>(file.size()) != latest.size)
            throw SyncSnapshotException(SyncSnapshotException::kSizeMismatch);
        if (snapshotChecksum(file) != latest.checksum)
            throw SyncSnapshotException(SyncSnapshotException::kChecksumMismatch);

        std::string compressed =
            cipher_->decryptSnapshot(sync_crypto::base64Encode(reinterpret_cast<const std::uint8_t*>(file.data()),
                                                               file.size()),
                                     static_cast<int>(latest.keyVersion), latest.seq, latest.snapshotId,
                                     identity.workspaceId);
        // The lines are parsed as they are decompressed. A decompression failure comes first, then text that is
        // not UTF-8, then the first bad line, as when the whole text was there first.
        SyncSnapshotLineReader reader(latest.snapshotId, latest.seq, identity.deviceId,
                                      clock_.nowUtc().millisecondsSinceEpoch());
        // The limit counts decompressed bytes, 1,073,741,824 of them, because a small file can
        // unpack to a very large text.
        gzipDecodeInPieces(compressed, kMaxPlainBytes, [&reader](std::string_view piece) { reader.add(piece); });
        // Swapping with a temporary gives the buffer back now; clear() could keep it allocated
        // beside the parsed events.
        std::string().swap(compressed);
        reader.finish();
        // Asked before the events are taken: a line of the bytes FF FE is no JSON object either,
        // yet it must be reported as bad text, not as a bad line.
        if (!reader.wellFormedUtf8()) throw SyncSnapshotException(SyncSnapshotException::kNotUtf8);
        auto events = reader.takeEvents();

        // Nothing local has changed up to here; a failing safety image stops the restore.
        if (beforeReplace_) beforeReplace_().waitForFinished();

        // Local data changes from here on, so a check of the downloaded file belongs above this
        // line.
        setPhase(SyncRestorePhase::replacing);
        SyncApplyService(db_, clock_).applySnapshot(std::move(events)).waitForFinished();
        // The cursor moves only after the rows are in. The other way round, a failed replace would
        // leave the device past events it never applied.
        db.run([&](db::Executor& ex) { db::SyncStateRepository(db, clock_).updateCursor(ex, latest.seq, latest.seq); })
            .waitForFinished();
        // Acknowledged once the position is stored here, so the cloud is not told of one this
        // device has not kept.
        gateway_->ack(latest.seq);
        db.run([&](db::Executor& ex) {
              SyncSnapshotRepository(clock_).save(ex, latest.checksum, latest.snapshotId, latest.keyVersion,
                                                  latest.seq, clock_.nowUtc());
          }).waitForFinished();

        setPhase(SyncRestorePhase::catchingUp);
        // Stays false both without a hook and when the hook fails. The phase still becomes ready,
        // so a caller who needs the later events must look at this value.
        bool caughtUp = false;
        if (catchUp_) {
            try {
                catchUp_().waitForFinished();
                caughtUp = true;
            } catch (...) {  // the restore stands; the events after it come with a later run
            }
        }
        setPhase(SyncRestorePhase::ready);
        return SyncSnapshotResult{latest.seq, caughtUp};
    } catch (...) {
        setPhase(SyncRestorePhase::failed);
        throw;
    }
}

QFuture<std::optional<SyncSnapshotResult>> SyncSnapshotService::bootstrapIfNeeded() {
    // Holds the mutex until the future is stored, for the same reason as restoreJoined(). Callers
    // do join here, since no operation lock puts them in a queue first.
    std::lock_guard guard(mutex_);
    if (bootstrapInFlight_) return *bootstrapInFlight_;
    auto self = shared_from_this();
    QFuture<std::optional<SyncSnapshotResult>> started = runSyncWork<std::optional<SyncSnapshotResult>>([self] {
        struct Forget {
            SyncSnapshotService& service;
            ~Forget() {
                std::lock_guard guard(service.mutex_);
                service.bootstrapInFlight_.reset();
            }
        } forget{*self};
        return self->bootstrap();
    });
    bootstrapInFlight_ = started;
    return started;
}

// Must not run inside an action of the operation lock: it waits for restoreLatest(), which queues
// on that lock itself.
std::optional<SyncSnapshotResult> SyncSnapshotService::bootstrap() {
    auto& db = *db_;
    const auto state =
        db.run([&](db::Executor& ex) { return db::SyncStateRepository(db, clock_).ensure(ex); }).result();
    // A device not yet set up for sync is a normal case here and gives none, where
    // snapshotIdentity() would throw.
    if (!state.workspaceId || !state.deviceId) return std::nullopt;
    // One row in any of these tables is enough, soft-deleted rows included, as the query has no
    // filter. The outbox is asked last, for changes that leave no row in the four tables.
    const bool busy = db.run([](db::Executor& ex) {
                            for (const char* table : {"account_records", "activity_records",
                                                      "holdings_snapshot_records", "widget_target_records"})
                                if (ex.selectValue("SELECT EXISTS (SELECT 1 FROM " + std::string(table) + ")")
                                        ->toInt() != 0)
                                    return true;
                            return ex.selectValue("SELECT COUNT(*) FROM sync_outbox_records "
                                                  "WHERE status IN ('pending', 'inflight')")
                                       ->toInt() > 0;
                        }).result();
    if (busy) return std::nullopt;
    try {
        // Only asks whether there is a snapshot; restore() fetches the description again when its
        // turn comes.
        gateway_->latestSnapshot();
    } catch (const SyncGatewayException& e) {
        // Only a missing snapshot is expected. Other gateway errors go to the caller, as does a
        // failure of the catch-up, which a restore would swallow. The answer is none even if the
        // pull brought rows, since nothing was restored.
        if (e.code() != "not_found") throw;
        if (catchUp_) catchUp_().waitForFinished();
        return std::nullopt;
    }
    return restoreLatest().result();
}

}  // namespace qv
