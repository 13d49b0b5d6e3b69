/*
 * Runs the storage service over an in-memory store while capturing its log. The tests fix the
 * stored values as well as the wording, level and order of the records, and check that secrets
 * stay out of them. Each test creates its capture before using the service, since the indexes and
 * counts assume that the first operation gives the first record.
 */
#include "core/security/secure_storage_service.h"

#include "core/logging/log_facility.h"
#include "core/logging/log_level.h"
#include "core/security/secure_store.h"
#include "support/in_memory_secure_store.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qv {
namespace {

using RecordSink = testing::LogCapture;

// Fails on write alone; the other operations still work as in the base class.
class FailingStore : public testing::InMemorySecureStore {
public:
    void write(const std::string&, const std::string&) override { throw std::runtime_error("keychain locked"); }
};

TEST(SecureStorageService, ReadWriteReplaceDeleteAndLogOnlyKeyNames) {
    RecordSink sink;
    auto store = std::make_shared<testing::InMemorySecureStore>();
    SecureStorageService service(store, AppLogger("Quenval.安全存储"));

    EXPECT_EQ(service.read("auth_token"), std::nullopt);
    service.write("auth_token", "s3cr3t-value");
    EXPECT_EQ(service.read("auth_token"), "s3cr3t-value");
    service.write("auth_token", "second-value");
    EXPECT_EQ(service.read("auth_token"), "second-value");
    service.deleteKey("auth_token");
    // Deleting an absent key must not throw, and it still adds a record to the count below.
    service.deleteKey("never_written");
    EXPECT_EQ(service.read("auth_token"), std::nullopt);

    // One record for each call above: four reads, two writes and two deletions. Index 5 is
    // therefore the first deletion.
    ASSERT_EQ(sink.records().size(), 8u);
    EXPECT_EQ(sink.records()[0].message, "读取安全存储 | key=auth_token | 是否存在=false");
    EXPECT_EQ(sink.records()[0].level, log_level::kFine);
    EXPECT_EQ(sink.records()[0].loggerName, "Quenval.安全存储");
    EXPECT_EQ(sink.records()[1].message, "写入安全存储成功 | key=auth_token");
    EXPECT_EQ(sink.records()[1].level, log_level::kInfo);
    EXPECT_EQ(sink.records()[2].message, "读取安全存储 | key=auth_token | 是否存在=true");
    EXPECT_EQ(sink.records()[5].message, "删除安全存储 | key=auth_token");
    // Both values are searched for, as the replaced one must not leak either.
    EXPECT_EQ(sink.all().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(sink.all().find("second-value"), std::string::npos);
}

TEST(SecureStorageService, DeleteAllReachesScopedKeys) {
    RecordSink sink;
    auto store = std::make_shared<testing::InMemorySecureStore>();
    SecureStorageService service(store, AppLogger("Quenval.安全存储"));
    service.write("auth_token", "t");
    // The service keeps no list of scopes, so deleteAll can reach these keys only by clearing the
    // whole store, not by going through known names.
    service.write(secure_keys::scoped(secure_keys::kSyncRootKey, "user-1"), "k1");
    service.write(secure_keys::scoped(secure_keys::kSyncRootKeyTrusted, "user-2"), "1");
    service.write("database_encryption_key", std::string(64, 'a'));
    service.deleteAll();
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_EQ(service.read("auth_token"), std::nullopt);
    EXPECT_EQ(service.read("sync_root_key.user-1"), std::nullopt);
    EXPECT_EQ(sink.records().back().level, log_level::kFine);
    // The two reads after deleteAll each add a record, which puts the warning third from the end.
    EXPECT_EQ(sink.records()[sink.records().size() - 3].message, "已清空全部安全存储");
    EXPECT_EQ(sink.records()[sink.records().size() - 3].level, log_level::kWarning);
}

TEST(SecureStorageService, WithoutLoggerWorksAndLogsNothing) {
    RecordSink sink;
    SecureStorageService service(std::make_shared<testing::InMemorySecureStore>());
    service.write("k", "v");
    EXPECT_EQ(service.read("k"), "v");
    service.deleteKey("k");
    service.deleteAll();
    EXPECT_TRUE(sink.records().empty());
}

TEST(SecureStorageService, StoreErrorsReachTheCallerWithoutALogLine) {
    RecordSink sink;
    SecureStorageService service(std::make_shared<FailingStore>(), AppLogger("Quenval.安全存储"));
    EXPECT_THROW(service.write("auth_token", "v"), std::runtime_error);
    // The success line comes after the store call, so the exception leaves the log empty.
    EXPECT_TRUE(sink.records().empty());
}

}  // namespace
}  // namespace qv
