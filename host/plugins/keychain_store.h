#pragma once

#include <nlohmann/json.hpp>

#include <QFuture>
#include <QString>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace qv::host {

// Where secrets are kept. Each operation answers through its callback, on the store's thread, now
// or later: the desktop store answers when its job finishes. Failures come as an exception_ptr;
// `Unavailable` means this machine has no secret store at all.
class SecretBackend {
public:
    class Unavailable : public std::runtime_error {
    public:
        Unavailable() : std::runtime_error("No secret store is available") {}
    };
    using ReadDone = std::function<void(std::optional<std::string> value, std::exception_ptr error)>;
    using Done = std::function<void(std::exception_ptr error)>;

    virtual ~SecretBackend() = default;
    virtual void read(const std::string& key, ReadDone done) = 0;
    virtual void write(const std::string& key, const std::string& value, Done done) = 0;
    virtual void remove(const std::string& key, Done done) = 0;
    // Whether what is written is still there after the program ends.
    virtual bool keepsSecretsAfterExit() const { return true; }
};

// Secrets for the run only, where no desktop store exists; answers at once.
class MemorySecretBackend : public SecretBackend {
public:
    void read(const std::string& key, ReadDone done) override;
    void write(const std::string& key, const std::string& value, Done done) override;
    void remove(const std::string& key, Done done) override;
    bool keepsSecretsAfterExit() const override { return false; }

protected:
    // Where the store keeps a change; throws to refuse it.
    virtual void persist() {}
    std::map<std::string, std::string> values_;
};

// Opt-in only: a JSON file readable by its owner alone.
class FileSecretBackend : public MemorySecretBackend {
public:
    explicit FileSecretBackend(QString path);
    bool keepsSecretsAfterExit() const override { return true; }

protected:
    void persist() override;

private:
    QString path_;
};

// Null where this machine has no desktop secret store (no session bus).
std::unique_ptr<SecretBackend> makeSystemSecretBackend(std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The store used when this machine has no desktop secret store: memory, or the file store when opted in.
std::unique_ptr<SecretBackend> makeFallbackSecretBackend();

// The keychain channel's methods over a backend. Calls run one after another in arrival order (so
// the read-modify-write of the index never interleaves), on one thread, without waiting. It
// keeps an index so deleteAll reaches every key. "keepsSecretsAfterExit" answers whether the store in use
// outlives the run (false for the in-memory stand-in). It falls back only where the desktop store does
// not exist (no primary backend, or one that reports so before it ever answered); a time-out or any other failure is the caller's
// error and the desktop store is asked again next time.
class KeychainStore : public std::enable_shared_from_this<KeychainStore> {
public:
    using Factory = std::function<std::unique_ptr<SecretBackend>()>;
    static std::shared_ptr<KeychainStore> create(Factory primary, Factory fallback);

    QFuture<nlohmann::json> handle(const std::string& method, const nlohmann::json& args);

    static constexpr const char* kIndexKey = "__quenvale_keychain_index__";

private:
    using Reply = std::function<void(nlohmann::json value, std::exception_ptr error)>;
    using Task = std::function<void(Reply)>;
    struct Pending;

    KeychainStore(Factory primary, Factory fallback);
    Task taskFor(const std::string& method, const nlohmann::json& args);
    void enqueue(std::shared_ptr<Pending> pending);
    void pump();
    void start(std::shared_ptr<Pending> pending);
    SecretBackend& backend();
    void useFallback();
    void readIndex(std::function<void(std::set<std::string>, std::exception_ptr)> done);
    void writeIndex(const std::set<std::string>& keys, SecretBackend::Done done);

    Factory primary_;
    Factory fallback_;
    std::unique_ptr<SecretBackend> backend_;
    bool fellBack_ = false;
    bool answered_ = false;  // the desktop store has answered once: it exists
    std::deque<std::shared_ptr<Pending>> queue_;
    bool busy_ = false;
    bool pumping_ = false;
};

}  // namespace qv::host
