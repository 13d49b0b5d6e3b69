#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qv::host {

// Where secrets are kept. The system store throws Unavailable when nothing answers.
class SecretBackend {
public:
    struct Unavailable {};
    virtual ~SecretBackend() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemorySecretBackend : public SecretBackend {
public:
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

protected:
    std::map<std::string, std::string> values_;
};

// Opt-in only: a JSON file readable by its owner alone.
class FileSecretBackend : public MemorySecretBackend {
public:
    explicit FileSecretBackend(QString path);
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    void save();
    QString path_;
};

std::unique_ptr<SecretBackend> makeSystemSecretBackend();
// The store used when the system store does not answer: memory, or the file store when opted in.
std::unique_ptr<SecretBackend> makeFallbackSecretBackend();

// The keychain channel's methods over a backend; keeps an index so deleteAll reaches every key.
class KeychainStore {
public:
    using Factory = std::function<std::unique_ptr<SecretBackend>()>;
    KeychainStore(Factory primary, Factory fallback);
    nlohmann::json handle(const std::string& method, const nlohmann::json& args);

    static constexpr const char* kIndexKey = "__quenvale_keychain_index__";

private:
    SecretBackend& backend();
    template <typename F>
    auto guarded(F&& f) -> decltype(f());
    std::set<std::string> readIndex();
    void writeIndex(const std::set<std::string>& keys);

    Factory primary_;
    Factory fallback_;
    std::unique_ptr<SecretBackend> backend_;
    bool fellBack_ = false;
};

}  // namespace qv::host
