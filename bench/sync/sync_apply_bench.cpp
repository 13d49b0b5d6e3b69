// Applying pulled pages on a large ledger (200 accounts, 5,000 assets, 200,000 activities): 10 pages of 1,000
// sealed events (the page size the engine pulls), opened by the cipher while the group of pages before applies
// as one batch, then the one projection rebuild. Reports events per second, keychain reads per event and the
// peak memory.
// Run: build/bench/qv_bench --benchmark_filter=SyncApply
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/security/secure_storage_service.h"
#include "core/time/clock.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "kernel/memory_probe.h"
#include "large_ledger_seed.h"
#include "support/in_memory_secure_store.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qv;

constexpr int kPages = 10;
constexpr int kPageSize = 1000;

struct SyncBenchCountingStore : testing::InMemorySecureStore {
    std::atomic<long> reads{0};
    std::optional<std::string> read(const std::string& key) override {
        ++reads;
        return InMemorySecureStore::read(key);
    }
};

struct SealedBenchEvent {
    SyncApplyEvent plain;  // payload replaced by the opened text before applying
    SyncEnvelope envelope;
};

std::shared_ptr<db::AppDatabase> openSyncBenchDatabase(const std::string& file) {
    db::DatabaseOptions o;
    o.path = [file] { return file; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

void seedSyncBenchLedger(db::AppDatabase& database) {
    database.transaction([](db::Executor& ex) { bench::seedLargeLedger(ex); }).waitForFinished();
}

// What another device pushed: new activities, edits of existing ones, a few deletes and asset edits.
std::vector<SealedBenchEvent> sealSyncBenchPages(XchachaSyncCipher& remote) {
    std::vector<SealedBenchEvent> out;
    out.reserve(kPages * kPageSize);
    for (int i = 0; i < kPages * kPageSize; ++i) {
        SyncApplyEvent e;
        e.id = "evt-" + std::to_string(i);
        e.seq = i + 1;
        e.hlc = std::to_string(1800000000000LL + i) + ":0:remote";
        if (i % 50 == 0) {
            e.entity = SyncEntity::activity;
            e.entityId = "act" + std::to_string(i * 7 + 1);
            e.op = SyncOperation::remove;
            e.payload = "{}";
        } else if (i % 25 == 1) {
            e.entity = SyncEntity::asset;
            const std::string n = std::to_string(i % 5000 + 1);
            e.entityId = "as" + n;
            e.payload = R"({"id":"as)" + n + R"(","symbol":"S)" + n + R"(","name":"Renamed )" + n +
                        R"(","quoteCurrency":"USD","createdAt":"2023-11-14T22:13:20.000Z","updatedAt":"2027-01-01T00:00:00.000Z"})";
        } else {
            e.entity = SyncEntity::activity;
            // Half edit existing activities, half are new.
            const std::string id = i % 2 ? "act" + std::to_string(i * 13 % 200000 + 1) : "remote-" + std::to_string(i);
            e.entityId = id;
            e.payload = R"({"id":")" + id + R"(","accountId":"acc)" + std::to_string(i % 200 + 1) +
                        R"(","assetId":"as)" + std::to_string(i % 5000 + 1) +
                        R"(","type":"buy","status":"posted","activityDate":"2026-03-01T10:00:00.000Z","quantity":"2",)"
                        R"("unitPrice":"101.25","amount":"202.5","fee":"1","currency":"USD","notes":"synced",)"
                        R"("isExternal":null,"needsReview":false,"isUserModified":true,)"
                        R"("createdAt":"2026-03-01T10:00:00.000Z","updatedAt":"2026-03-02T10:00:00.000Z","deletedAt":null})";
        }
        SealedBenchEvent s{e, remote.encrypt(e.entity, e.entityId, e.id, e.hlc, 1, e.payload, "ws-bench")};
        out.push_back(std::move(s));
    }
    return out;
}

void BM_SyncApplyPages(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto database = openSyncBenchDatabase(dir.filePath("live.sqlite").toStdString());
        seedSyncBenchLedger(*database);
        const sync_crypto::Bytes root(32, 0x42);
        auto remoteKeys = std::make_shared<SecureSyncKeyStore>(
            std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));
        remoteKeys->setRootKey(root);
        XchachaSyncCipher remote(remoteKeys);
        const auto pages = sealSyncBenchPages(remote);
        auto store = std::make_shared<SyncBenchCountingStore>();
        auto localKeys = std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store));
        localKeys->setRootKey(root);
        localKeys->setActiveUser("bench-user");  // a fresh scope: the first open reads the keychain
        store->write("sync_root_key.bench-user", sync_crypto::base64Encode(root));
        XchachaSyncCipher local(localKeys);
        SyncApplyService service(database, systemClock());
        store->reads = 0;
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        long readsAfterFirst = -1;
        int written = 0;
        // As the engine pulls: the next pages are opened while the group before applies; those opened before it
        // committed go together as the next group (up to the service's largest), and the projection is rebuilt
        // once after the pages that wrote.
        std::optional<QFuture<int>> applying;
        std::vector<SyncApplyEvent> waiting;
        for (int p = 0; p < kPages; ++p) {
            for (int i = p * kPageSize; i < (p + 1) * kPageSize; ++i) {
                SyncApplyEvent e = pages[i].plain;
                e.payload = local.decrypt(pages[i].envelope.ciphertext, pages[i].envelope.enc, e.entity, e.entityId,
                                          e.id, e.hlc, "ws-bench");
                if (readsAfterFirst < 0) readsAfterFirst = store->reads.load();
                waiting.push_back(std::move(e));
            }
            const bool more = p + 1 < kPages;
            if (more && applying && !applying->isFinished() &&
                waiting.size() + kPageSize <= SyncApplyService::kLargestGroupEvents)
                continue;
            if (applying) written += applying->result();
            applying = service.applyBatch(std::move(waiting), {}, false, false);
            waiting.clear();
        }
        if (applying) written += applying->result();
        if (written > 0) service.rebuildProjection().waitForFinished();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double events = kPages * kPageSize;
        state.counters["events_per_s"] = events / seconds;
        state.counters["written"] = written;
        state.counters["peakRssMB"] = static_cast<double>(bench::MemoryProbe::peakKiB()) / 1024.0;
        state.counters["keychain_reads_first_event"] = static_cast<double>(readsAfterFirst);
        state.counters["keychain_reads_per_event_after_first"] =
            static_cast<double>(store->reads.load() - readsAfterFirst) / (events - 1);
    }
}
BENCHMARK(BM_SyncApplyPages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
