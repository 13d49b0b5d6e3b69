#include "core/database/file_sync_aside.h"

#include "core/database/executor.h"
#include "core/text/number_text.h"
#include "support/database_test.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace qv::db {
namespace {

const std::string kSyncKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class FileSyncAsideTest : public testing::DatabaseFileTest {
protected:
    void reopen(const std::string& file, const std::optional<std::string>& key) {
        if (db) db->close().waitForFinished();
        db = testing::openDatabase(dir.file(file), key);
    }

    // Rows of about 2 KiB each: a few thousand are more than the page cache holds, so most of them are in the
    // file before the commit, where the sync aside finds them.
    static void writeRows(Executor& ex, int from, int to) {
        const std::string note(2000, 'n');
        for (int i = from; i < to; ++i)
            ex.execute("INSERT INTO app_kv (key, value) VALUES (?, ?)", {"k" + intText(i), note});
    }

    std::string integrity() {
        return run([](Executor& ex) { return ex.selectValue("PRAGMA integrity_check")->toText(); });
    }

    std::int64_t rows() {
        return run(
            [](Executor& ex) { return ex.selectValue("SELECT count(*) FROM app_kv WHERE key LIKE 'k%'")->toInt(); });
    }
};

// Syncs run beside the writes, several in turn; the commit stores every row, the rollback none, and the
// file, plain or encrypted, stays whole either way, also after it is opened again.
TEST_F(FileSyncAsideTest, TheTransactionStaysAllOrNothing) {
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(kSyncKey)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        const std::string file = key ? "encrypted.sqlite" : "plain.sqlite";
        reopen(file, key);
        for (const bool fails : {true, false}) {
            SCOPED_TRACE(fails ? "rolled back" : "committed");
            const auto write = [&] {
                run([&](Executor& ex) {
                    ex.transaction([&] {
                        FileSyncAside sync(ex);
                        for (int part = 0; part < 4; ++part) {
                            writeRows(ex, part * 1500, (part + 1) * 1500);
                            sync.start();
                        }
                        if (fails) throw std::runtime_error("stop");
                    });
                });
            };
            if (fails)
                EXPECT_THROW(write(), std::runtime_error);
            else
                write();
            EXPECT_EQ(rows(), fails ? 0 : 6000);
            EXPECT_EQ(integrity(), "ok");
        }
        reopen(file, key);
        EXPECT_EQ(rows(), 6000);
        EXPECT_EQ(integrity(), "ok");
    }
}

}  // namespace
}  // namespace qv::db
