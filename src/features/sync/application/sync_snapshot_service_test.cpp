// Snapshots through quenvale-cloud on loopback: one device uploads, another starts from it and catches up; a
// device behind the retention floor recovers through it; a bad snapshot of any kind leaves the local data as
// it was.
#include "core/database/app_database.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/data/sync_snapshot_codec_io.h"
#include "features/sync/data/sync_snapshot_file.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "features/sync/domain/sync_crypto_primitives.h"
#include "features/sync/domain/sync_exceptions.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/sync_cloud_device.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using SnapshotDevice = qv::testing::SyncCloudDevice;

// Events covered by a snapshot are dropped after two minutes here, well within a session's life.
cloud::CloudOptions snapshotTestCloudOptions() {
    cloud::CloudOptions options;
    // The retention test moves the cloud's clock by 300 seconds, well past this.
    options.retentionSeconds = 120;
    return options;
}

// Two devices of one account sharing the root key, on a fresh service.
class SnapshotThroughCloud : public ::testing::Test {
protected:
    SnapshotThroughCloud()
        : clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)},
          baseUrl("http://127.0.0.1:" + intText(cloud.port)),
          a(dir.file("a.sqlite"), baseUrl, cloud.signIn("odile", "laptop"), clock),
          b(dir.file("b.sqlite"), baseUrl, cloud.signIn("odile", "desktop"), clock) {
        a.keys->rootKey();
        a.keys->markTrusted();
        // With the same root key, B can open what A sealed.
        b.keys->setRootKey(a.keys->rootKey());
    }

    // Writes an activity of the one shared account as the write path records it.
    void snapshotTestActivity(SnapshotDevice& device, const std::string& id, const std::string& amount) {
        device.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
            const DateTime t = clock.nowUtc();
            // The account is written and recorded only with a device's first activity, so three
            // activities on a new device make four events and later ones make one each.
            if (!ex.selectOne<AccountRecord>("WHERE id = 'acc-main'")) {
                const AccountRecord account{"acc-main", "Main", "brokerage", std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "EUR", false,
                                            true, false, "fifo", "transactions", std::nullopt, t, t, std::nullopt};
                ex.insertRow(account);
                outbox.recordAccount(ex, account);
            }
            ActivityRecord row;
            row.id = id;
            row.accountId = "acc-main";
            row.type = "deposit";
            row.status = "posted";
            row.activityDate = DateTime::utc(2027, 3, 1, 9);
            row.amount = *Decimal::parse(amount);
            row.currency = "EUR";
            row.createdAt = t;
            row.updatedAt = t;
            // Replacing lets a test write the same id again with another amount, as for act-1,
            // which goes from 11 to 99.5.
            ex.insertRow(row, db::InsertMode::InsertOrReplace);
            outbox.recordActivity(ex, row);
        });
        // The next write gets a later time, so a second version of a row is newer than the first.
        clock.advanceSeconds(1);
    }

    // The rows as payload text, ordered by id, so two devices with the same accounts and
    // activities compare equal in whatever order the rows arrived. Other tables are not covered
    // and need checks of their own.
    static std::vector<std::string> snapshotTestLedger(SnapshotDevice& device) {
        return device.db->run([](db::Executor& ex) {
            std::vector<std::string> out;
            for (const auto& r : ex.selectRows<AccountRecord>("ORDER BY id")) out.push_back(SyncPayloads::account(r));
            for (const auto& r : ex.selectRows<ActivityRecord>("ORDER BY id")) out.push_back(SyncPayloads::activity(r));
            return out;
        }).result();
    }

    static std::int64_t snapshotTestCount(SnapshotDevice& device, const std::string& table) {
        return device.db->run([&](db::Executor& ex) {
            return ex.selectValue("SELECT COUNT(*) FROM " + table)->toInt();
        }).result();
    }

    SyncStateRecord snapshotTestState(SnapshotDevice& device) {
        return device.db->run([&](db::Executor& ex) { return db::SyncStateRepository(*device.db, clock).ensure(ex); })
            .result();
    }

    // The name is that of the device's database file without its ending, "b" for b.sqlite.
    std::vector<db::DatabaseBackupInfo> snapshotTestImages(const std::string& name) {
        return db::listLocalBackups(name, dir.path().string());
    }

    // Stores a complete snapshot object in the service directly, as if some device had uploaded it.
    void snapshotTestPlant(const std::string& id, std::int64_t seq, const std::string& file,
                           std::int64_t schemaVersion = 1, std::int64_t keyVersion = 1,
                           std::optional<std::int64_t> size = std::nullopt,
                           std::optional<std::string> checksum = std::nullopt) {
        cloud::SnapshotRecord record;
        record.id = id;
        record.workspaceId = a.workspaceId;
        record.seq = seq;
        // Size and checksum describe the file unless a case passes its own, which makes the
        // description disagree with the stored object.
        record.size = size.value_or(static_cast<std::int64_t>(file.size()));
        record.checksum = checksum.value_or(snapshotChecksum(file));
        record.schemaVersion = schemaVersion;
        record.keyVersion = keyVersion;
        record.objectKey = "snapshots/" + a.workspaceId + "/" + id;
        record.createdAt = cloud.clockMs->load();
        // Pending record, object, completion: the same order as prepare, upload and complete in a
        // real creation.
        cloud.store->savePendingSnapshot(record);
        cloud.store->putObject(record.objectKey, file);
        cloud.store->markSnapshotComplete(a.workspaceId, id, cloud.clockMs->load());
        cloud.advanceSeconds(1);
    }

    // A snapshot file sealed for this workspace (by `cipher`, A's own when none) from the given plaintext.
    std::string snapshotTestSeal(const std::string& plain, const std::string& id, std::int64_t seq,
                                 SnapshotCipher* cipher = nullptr) {
        // The cast gives both branches the same reference type, so the cipher is chosen without
        // being copied. The id and sequence number are sealed in, and a file opens only when
        // planted under the same ones.
        const auto sealed = (cipher ? *cipher : static_cast<SnapshotCipher&>(*a.cipher))
                                .encryptSnapshot(gzipEncode(plain), seq, id, a.workspaceId);
        const auto raw = sync_crypto::base64Decode(sealed.ciphertext);
        return std::string(raw->begin(), raw->end());
    }

    // The order of these members matters, as they are built from top to bottom: the clock starts
    // at the cloud's time, the address needs its port, and the devices use all of them. They are
    // torn down in reverse, so the devices go before the cloud and the directory.
    qv::testing::TempDir dir;
    cloud::testing::RunningCloud cloud{snapshotTestCloudOptions()};
    qv::testing::FakeClock clock;
    std::string baseUrl;
    SnapshotDevice a, b;
};

TEST_F(SnapshotThroughCloud, AnEmptyDeviceStartsFromTheSnapshotAndCatchesUpWithLaterEvents) {
    for (int i = 0; i < 3; ++i) snapshotTestActivity(a, "act-" + intText(i), intText(10 + i));
    // Written straight to the table without an outbox entry, so it is not among the four pushed
    // events and can reach B only inside the snapshot.
    a.db->run([](db::Executor& ex) { ex.execute("INSERT INTO app_kv (key, value) VALUES ('base_currency', 'CHF')"); })
        .waitForFinished();
    EXPECT_EQ(a.sync().pushed, 4);
    const auto made = a.snapshots->createSnapshot().result();
    // One account and three activities were pushed, so the cursor and with it the snapshot stand
    // at 4.
    EXPECT_EQ(made, (SyncSnapshotResult{4, true}));
    const auto kept = a.db->run([](db::Executor& ex) { return ex.selectRows<SyncSnapshotRecord>(); }).result();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].seq, 4);
    // A snapshot uploaded from here has no download time; B's row below has one.
    EXPECT_FALSE(kept[0].downloadedAt);
    EXPECT_FALSE(a.snapshots->uploadProgress());

    // After the snapshot A changes one row and adds one: B must get both from the catch-up.
    snapshotTestActivity(a, "act-1", "99.5");
    snapshotTestActivity(a, "act-9", "7");
    EXPECT_EQ(a.sync().pushed, 2);

    const auto restored = b.snapshots->bootstrapIfNeeded().result();
    ASSERT_TRUE(restored);
    // The result names the snapshot's own number, 4, and not the position reached by the catch-up.
    EXPECT_EQ(*restored, (SyncSnapshotResult{4, true}));
    EXPECT_EQ(b.snapshots->restorePhase(), SyncRestorePhase::ready);
    EXPECT_EQ(snapshotTestLedger(b), snapshotTestLedger(a));
    EXPECT_EQ(b.db->run([](db::Executor& ex) {
                      return ex.selectValue("SELECT value FROM app_kv WHERE key = 'base_currency'")->toText();
                  }).result(),
              "CHF");
    // The snapshot's 4 plus the two later events.
    EXPECT_EQ(snapshotTestState(b).cursor, 6);
    const auto row = b.db->run([](db::Executor& ex) { return ex.selectRows<SyncSnapshotRecord>(); }).result();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_TRUE(row[0].downloadedAt);
    EXPECT_EQ(snapshotTestImages("b").size(), 1u);  // the image taken before the replace stays

    EXPECT_FALSE(b.snapshots->bootstrapIfNeeded().result());  // B has data now
    // The restore must leave no outbox entries behind, or B would push the restored rows back as
    // changes of its own.
    const auto after = b.sync();
    EXPECT_EQ(after.pushed + after.applied, 0);
    snapshotTestActivity(b, "act-b", "3");
    // The shared account came with the snapshot, so this write records the activity alone.
    EXPECT_EQ(b.sync().pushed, 1);
    EXPECT_EQ(a.sync().applied, 1);
    EXPECT_EQ(snapshotTestLedger(b), snapshotTestLedger(a));
}

TEST_F(SnapshotThroughCloud, TheBootstrapDeclinesOnLocalDataOrUnsentChangesAndOnlyPullsWithoutASnapshot) {
    snapshotTestActivity(a, "act-1", "5");
    a.sync();
    // No snapshot in the workspace: B just pulls.
    EXPECT_FALSE(b.snapshots->bootstrapIfNeeded().result());
    EXPECT_EQ(snapshotTestLedger(b), snapshotTestLedger(a));
    // From here on there is a snapshot to restore, so the refusals below come from the local data
    // and not from its absence.
    a.snapshots->createSnapshot().waitForFinished();

    struct Case {
        const char* what;
        std::function<void(SnapshotDevice&)> prepare;
    };
    const auto t = DateTime::utc(2027, 1, 1);
    const Case cases[] = {
        {"a soft-deleted account",
         [&](SnapshotDevice& d) {
             d.db->run([&](db::Executor& ex) {
                   // The last of the three times is the deletion time. A deleted row still counts
                   // as data, because replacing the tables would lose it.
                   ex.insertRow(AccountRecord{"acc-x", "Old", "bank", std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, "EUR", false, false, false,
                                              "fifo", "transactions", std::nullopt, t, t, t});
               }).waitForFinished();
         }},
        {"a widget target",
         [&](SnapshotDevice& d) {
             d.db->run([&](db::Executor& ex) {
                   ex.execute("INSERT INTO widget_target_records (id, logical_id, target_key, target_value, "
                              "created_at, updated_at) VALUES ('w1', 'goal', 'amount', '100', 0, 0)");
               }).waitForFinished();
         }},
        {"an unsent change",
         [&](SnapshotDevice& d) {
             d.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
                 // Records only an outbox entry and touches none of the four tables, so the outbox
                 // count alone must refuse.
                 outbox.recordAppPreference(ex, "theme", t, "dark");
             });
         }},
    };
    for (const auto& c : cases) {
        // The position of the case in the array gives each one a database of its own, c0.sqlite to
        // c2.sqlite.
        SnapshotDevice d(dir.file(std::string("c") + intText(&c - cases) + ".sqlite"), baseUrl,
                         cloud.signIn("odile", c.what), clock);
        // The device could open the snapshot, so a refusal cannot be due to a missing key.
        d.keys->setRootKey(a.keys->rootKey());
        c.prepare(d);
        EXPECT_FALSE(d.snapshots->bootstrapIfNeeded().result()) << c.what;
        EXPECT_EQ(snapshotTestCount(d, "sync_snapshot_records"), 0) << c.what;
        EXPECT_EQ(snapshotTestCount(d, "activity_records"), 0) << c.what;
        // Still idle proves that restore() was never entered, since its first step changes the
        // phase.
        EXPECT_EQ(d.snapshots->restorePhase(), SyncRestorePhase::idle) << c.what;
    }
}

TEST_F(SnapshotThroughCloud, ADeviceBehindTheRetentionFloorRecoversThroughTheSnapshotKeepingAnImage) {
    snapshotTestActivity(a, "act-1", "1");
    a.sync();
    // B now stands at 2, after the account and act-1.
    b.sync();
    // B goes quiet; A goes on, and its later snapshot lets the service drop the old events.
    for (int i = 2; i < 6; ++i) snapshotTestActivity(a, "act-" + intText(i), intText(i));
    a.sync();
    // The events pushed so far are now older than the 120 seconds of retention, so once the
    // snapshot covers them the cloud may drop them.
    cloud.advanceSeconds(300);
    snapshotTestActivity(a, "act-6", "6");
    a.sync();
    a.snapshots->createSnapshot().waitForFinished();
    // Written while B is behind, to see that a local change survives the recovery.
    snapshotTestActivity(b, "act-b", "42");

    try {
        b.sync();  // pushes B's change, then cannot pull
        ADD_FAILURE() << "the run went through";
    } catch (const SyncStoppedException& e) {
        EXPECT_EQ(e.code(), "snapshot_required");
    }
    // B has data of its own, so the bootstrap declines and nothing changes...
    EXPECT_FALSE(b.snapshots->bootstrapIfNeeded().result());
    // Still act-1 and act-b, the two rows from before the failed run.
    EXPECT_EQ(snapshotTestCount(b, "activity_records"), 2);
    EXPECT_TRUE(snapshotTestImages("b").empty());

    // ...until the restore asked for: B's old state is kept in an image beside it, and the catch-up brings
    // the events after the snapshot, B's own pushed change among them.
    const auto restored = b.snapshots->restoreLatest().result();
    EXPECT_TRUE(restored.caughtUp);
    // act-1 to act-6 come from the snapshot and act-b from the catch-up, which makes 7.
    EXPECT_EQ(snapshotTestCount(b, "activity_records"), 7);
    const auto images = snapshotTestImages("b");
    ASSERT_EQ(images.size(), 1u);
    // Opened as a database of its own to show that it holds the two activities from before the
    // replace.
    const auto image = db::testing::openDatabase(images.front().path);
    EXPECT_EQ(image->run([](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM activity_records")->toInt(); })
                  .result(),
              2);
    // A had not seen B's change until now, which shows that the push went through although the
    // pull after it was refused.
    EXPECT_EQ(a.sync().applied, 1);
    EXPECT_EQ(snapshotTestLedger(b), snapshotTestLedger(a));
    EXPECT_EQ(b.sync().stopReason, SyncStopReason::completed);
    snapshotTestActivity(b, "act-b2", "8");
    EXPECT_EQ(b.sync().pushed, 1);
    EXPECT_EQ(a.sync().applied, 1);
    EXPECT_EQ(snapshotTestLedger(b), snapshotTestLedger(a));
}

TEST_F(SnapshotThroughCloud, ABadSnapshotNeverReplacesTheLocalData) {
    snapshotTestActivity(b, "act-local", "12");
    b.sync();
    // Taken after the sync, so the rows and the cursor that each failed restore must leave alone
    // are settled.
    const auto before = snapshotTestLedger(b);
    const auto cursorBefore = snapshotTestState(b).cursor;

    // A valid first line put before the bad ones. Were lines applied as they are parsed, it would
    // leave a platform row, which the loop below counts.
    const std::string goodLine =
        "{\"entity\":\"platform\",\"entityId\":\"p1\",\"payload\":{\"id\":\"p1\",\"name\":\"Broker\"}}\n";
    auto otherStore = std::make_shared<qv::testing::InMemorySecureStore>();
    // A separate store gives this cipher a root key other than the one A and B share.
    auto otherKeys = std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(otherStore));
    otherKeys->setActiveUser("stranger");
    XchachaSyncCipher strangerCipher(otherKeys);

    // A way to plant one bad snapshot and the failure it must cause. The exact message is checked
    // where the service names the fault itself and left open where the failure comes from opening
    // or unpacking the file.
    struct Case {
        std::string what;
        std::function<void(const std::string& id, std::int64_t seq)> plant;
        std::string failure;  // empty: any failure
    };
    const std::vector<Case> cases = {
        {"a newer schema",
         [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq, snapshotTestSeal(goodLine, id, seq), 2); },
         SyncSnapshotException::kSchemaTooNew},
        {"another key version",
         [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq, snapshotTestSeal(goodLine, id, seq), 1, 0); },
         SyncSnapshotException::kKeyVersion},
        {"a truncated file",
         [&](const std::string& id, std::int64_t seq) {
             const auto file = snapshotTestSeal(goodLine, id, seq);
             // The description keeps the size and checksum of the whole file while the object is
             // one byte short. Both would fail, and the size is expected because it is checked
             // first.
             snapshotTestPlant(id, seq, file.substr(0, file.size() - 1), 1, 1, file.size(), snapshotChecksum(file));
         },
         SyncSnapshotException::kSizeMismatch},
        {"a changed byte",
         [&](const std::string& id, std::int64_t seq) {
             auto file = snapshotTestSeal(goodLine, id, seq);
             // Taken before the byte changes, so the size still fits and only the checksum can
             // tell.
             const auto checksum = snapshotChecksum(file);
             file[30] ^= 0x20;
             snapshotTestPlant(id, seq, file, 1, 1, std::nullopt, checksum);
         },
         SyncSnapshotException::kChecksumMismatch},
        {"a consistent but altered file",
         [&](const std::string& id, std::int64_t seq) {
             auto file = snapshotTestSeal(goodLine, id, seq);
             file[30] ^= 0x20;
             // Here size and checksum are computed from the altered bytes and both pass, so the
             // cipher has to refuse the file.
             snapshotTestPlant(id, seq, file);
         },
         ""},
        {"another key", [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq, snapshotTestSeal(goodLine, id, seq, &strangerCipher)); },
         ""},
        {"a sequence number other than the sealed one",
         [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq + 1, snapshotTestSeal(goodLine, id, seq)); }, ""},
        {"a plaintext that is not gzip",
         [&](const std::string& id, std::int64_t seq) {
             // Sealed directly because snapshotTestSeal() would compress the text. The file opens
             // correctly and fails only when it is decompressed.
             const auto sealed = a.cipher->encryptSnapshot(goodLine, seq, id, a.workspaceId);
             const auto raw = sync_crypto::base64Decode(sealed.ciphertext);
             snapshotTestPlant(id, seq, std::string(raw->begin(), raw->end()));
         },
         ""},
        {"an unknown entity after a good line",
         [&](const std::string& id, std::int64_t seq) {
             snapshotTestPlant(id, seq, snapshotTestSeal(goodLine + "{\"entity\":\"spaceship\",\"entityId\":\"s\","
                                                                   "\"payload\":{}}\n",
                                                       id, seq));
         },
         SyncSnapshotException::kInvalidEntry},
        {"a line that is not an object",
         [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq, snapshotTestSeal(goodLine + "[1]\n", id, seq)); },
         SyncSnapshotException::kInvalidLine},
        {"a line cut short",
         [&](const std::string& id, std::int64_t seq) {
             // The 40 characters end inside the key "payload" and no line break follows, so the
             // reader must also judge a last line that was never closed.
             snapshotTestPlant(id, seq, snapshotTestSeal(goodLine + goodLine.substr(0, 40), id, seq));
         },
         ""},
        {"bytes that are not UTF-8",
         [&](const std::string& id, std::int64_t seq) { snapshotTestPlant(id, seq, snapshotTestSeal(goodLine + "\xff\xfe\n", id, seq)); },
         SyncSnapshotException::kNotUtf8},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "snap_bad" + intText(++n);
        // Numbers run 100, 200 and so on. The case that adds one plants 701, still below the 800
        // of the next.
        c.plant(id, 100 * n);  // each one above the last, so it is the latest
        // Kept only if the restore goes through, and then both comparisons below fail.
        std::string failure = "no failure";
        try {
            b.snapshots->restoreLatest().waitForFinished();
        } catch (const SyncSnapshotException& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            // The prefix keeps an exception of another type from passing for one of the service's
            // own messages.
            failure = std::string("other: ") + e.what();
        }
        if (c.failure.empty())
            EXPECT_NE(failure, "no failure") << c.what;
        else
            EXPECT_EQ(failure, c.failure) << c.what;
        EXPECT_EQ(b.snapshots->restorePhase(), SyncRestorePhase::failed) << c.what;
        EXPECT_EQ(snapshotTestLedger(b), before) << c.what;
        // A moved cursor would make later runs skip events that B never received.
        EXPECT_EQ(snapshotTestState(b).cursor, cursorBefore) << c.what;
        EXPECT_EQ(snapshotTestCount(b, "sync_snapshot_records"), 0) << c.what;
        // The good first line must not have been stored.
        EXPECT_EQ(snapshotTestCount(b, "platform_records"), 0) << c.what;
    }
    EXPECT_TRUE(snapshotTestImages("b").empty());  // every failure came before the replace
}

TEST_F(SnapshotThroughCloud, CreationIsRefusedWithUnsentChangesOrWithoutIdentityAndAnUploadCanBeCancelled) {
    snapshotTestActivity(a, "act-1", "1");
    // Gives the refusal's message, or "created" when the snapshot was made. Exceptions of other
    // types pass through and fail the test.
    const auto refused = [](SnapshotDevice& d) {
        try {
            d.snapshots->createSnapshot().waitForFinished();
        } catch (const SyncSnapshotException& e) {
            return e.message();
        }
        return std::string("created");
    };
    // The account and the activity are still waiting in the outbox.
    EXPECT_EQ(refused(a), SyncSnapshotException::kPending);
    a.sync();
    // The blanks are trimmed to nothing, which counts as no workspace. B has written nothing, so
    // the check for unsent changes passes and the identity is what refuses.
    b.db->run([&](db::Executor& ex) { db::SyncStateRepository(*b.db, clock).setIdentity(ex, b.deviceId, "   "); })
        .waitForFinished();
    EXPECT_EQ(refused(b), SyncSnapshotException::kNoIdentity);

    // The upload is cancelled as soon as it reports progress; nothing is recorded and the next one goes.
    a.snapshots->setOnChange([&] {
        // Fires on the first notice, progress 0, before any byte is sent. The notice that ends the
        // upload carries no progress and so cancels nothing.
        if (a.snapshots->uploadProgress()) a.snapshots->cancelUpload();
    });
    EXPECT_EQ(refused(a), SyncSnapshotException::kUploadCancelled);
    // The local row is written only after the upload was completed, so a cancelled one leaves
    // none.
    EXPECT_EQ(snapshotTestCount(a, "sync_snapshot_records"), 0);
    EXPECT_FALSE(a.snapshots->uploadProgress());
    // Without this the listener would cancel the next upload as well.
    a.snapshots->setOnChange({});
    EXPECT_EQ(refused(a), "created");
    EXPECT_EQ(snapshotTestCount(a, "sync_snapshot_records"), 1);
}

}  // namespace
}  // namespace qv
