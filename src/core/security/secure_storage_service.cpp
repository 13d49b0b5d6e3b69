/*
 * Hands keychain operations to the injected store and, when a logger was given, records reads,
 * writes and deletions. The store is called first, so a success line is written only once the
 * store call has returned.
 */
#include "core/security/secure_storage_service.h"

#include "core/security/secure_store.h"

namespace qv {

// An empty scope still leaves the dot, so the result differs from the unscoped key.
std::string secure_keys::scoped(const char* key, const std::string& scope) {
    return std::string(key) + "." + scope;
}

SecureStorageService::SecureStorageService(std::shared_ptr<SecureStore> store, std::optional<AppLogger> logger)
    : store_(std::move(store)), logger_(std::move(logger)) {}

std::optional<std::string> SecureStorageService::read(const std::string& key) {
    auto value = store_->read(key);
    if (logger_) logger_->debug("读取安全存储 | key=" + key + " | 是否存在=" + (value.has_value() ? "true" : "false"));
    return value;
}

void SecureStorageService::write(const std::string& key, const std::string& value) {
    store_->write(key, value);
    if (logger_) logger_->info("写入安全存储成功 | key=" + key);
}

void SecureStorageService::deleteKey(const std::string& key) {
    // A key that was never stored gets a log line too, as remove reports nothing back.
    store_->remove(key);
    if (logger_) logger_->info("删除安全存储 | key=" + key);
}

bool SecureStorageService::keepsSecretsAfterExit() {
    return store_->keepsSecretsAfterExit();
}

void SecureStorageService::deleteAll() {
    store_->removeAll();
    if (logger_) logger_->warning("已清空全部安全存储");
}

}  // namespace qv
