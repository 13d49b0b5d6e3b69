// The keychain channel: the desktop secret store through QtKeychain. Where no secret store answers,
// secrets live in memory for the run, or in a 0600 file when the user opted in with
// QUENVALE_INSECURE_FILE_KEYCHAIN=1.
#include "plugins.h"
#include "plugins/keychain_store.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace qv::host {

using json = nlohmann::json;

std::optional<std::string> MemorySecretBackend::read(const std::string& key) {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}
void MemorySecretBackend::write(const std::string& key, const std::string& value) {
    values_[key] = value;
}
void MemorySecretBackend::remove(const std::string& key) {
    values_.erase(key);
}

FileSecretBackend::FileSecretBackend(QString path) : path_(std::move(path)) {
    QFile f(path_);
    if (f.open(QIODevice::ReadOnly)) {
        auto doc = json::parse(f.readAll().toStdString(), nullptr, false);
        if (doc.is_object())
            for (auto& [k, v] : doc.items())
                if (v.is_string()) values_[k] = v.get<std::string>();
    }
}

void FileSecretBackend::write(const std::string& key, const std::string& value) {
    auto before = values_;
    MemorySecretBackend::write(key, value);
    try {
        save();
    } catch (...) {
        values_ = std::move(before);
        throw;
    }
}

void FileSecretBackend::remove(const std::string& key) {
    auto before = values_;
    MemorySecretBackend::remove(key);
    try {
        save();
    } catch (...) {
        values_ = std::move(before);
        throw;
    }
}

void FileSecretBackend::save() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) throw ChannelException("keychain_error", "Cannot write the key file");
    // Restrict before any secret is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QByteArray::fromStdString(json(values_).dump()));
    if (!f.commit()) throw ChannelException("keychain_error", "Cannot write the key file");
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {

constexpr const char* kService = "Quenvale";

class SystemSecretBackend : public SecretBackend {
public:
    std::optional<std::string> read(const std::string& key) override {
        QKeychain::ReadPasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(QString::fromStdString(key));
        run(job);
        if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
        check(job);
        return job.textData().toStdString();
    }
    void write(const std::string& key, const std::string& value) override {
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(QString::fromStdString(key));
        job.setTextData(QString::fromStdString(value));
        run(job);
        check(job);
    }
    void remove(const std::string& key) override {
        QKeychain::DeletePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(QString::fromStdString(key));
        run(job);
        if (job.error() == QKeychain::EntryNotFound) return;
        check(job);
    }

private:
    static void run(QKeychain::Job& job) {
        QEventLoop loop;
        bool done = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        if (!done) throw Unavailable{};
    }
    static void check(QKeychain::Job& job) {
        switch (job.error()) {
        case QKeychain::NoError:
            return;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError:
            throw Unavailable{};
        default:
            throw ChannelException("keychain_error", job.errorString().toStdString());
        }
    }
};

}  // namespace

std::unique_ptr<SecretBackend> makeSystemSecretBackend() {
    return std::make_unique<SystemSecretBackend>();
}

std::unique_ptr<SecretBackend> makeFallbackSecretBackend() {
    if (qEnvironmentVariable("QUENVALE_INSECURE_FILE_KEYCHAIN") == "1") {
        QString dir = qEnvironmentVariable("QUENVALE_DATA_DIR");
        if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return std::make_unique<FileSecretBackend>(QDir(dir).filePath("keychain.json"));
    }
    return std::make_unique<MemorySecretBackend>();
}

KeychainStore::KeychainStore(Factory primary, Factory fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

SecretBackend& KeychainStore::backend() {
    if (!backend_) backend_ = primary_();
    return *backend_;
}

template <typename F>
auto KeychainStore::guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SecretBackend::Unavailable&) {
        if (fellBack_) throw ChannelException("keychain_error", "No secret store is available");
        fellBack_ = true;
        backend_ = fallback_();
        return f();
    }
}

std::set<std::string> KeychainStore::readIndex() {
    std::set<std::string> keys;
    if (auto text = backend().read(kIndexKey)) {
        auto doc = json::parse(*text, nullptr, false);
        if (doc.is_array())
            for (const auto& k : doc)
                if (k.is_string()) keys.insert(k.get<std::string>());
    }
    return keys;
}

void KeychainStore::writeIndex(const std::set<std::string>& keys) {
    backend().write(kIndexKey, json(keys).dump());
}

json KeychainStore::handle(const std::string& method, const json& args) {
    std::string key;
    if (args.is_object() && args.contains("key") && args["key"].is_string()) key = args["key"].get<std::string>();
    const bool keyless = method == "deleteAll" || method == "readAll";
    if (!keyless && key.empty()) throw ChannelException("invalid_arguments", "Missing key");
    if (key == kIndexKey) throw ChannelException("invalid_arguments", "Reserved key");
    if (method == "read") {
        auto v = guarded([&] { return backend().read(key); });
        return v ? json(*v) : json(nullptr);
    }
    if (method == "containsKey") return guarded([&] { return backend().read(key).has_value(); });
    if (method == "write") {
        if (!args.contains("value") || !args["value"].is_string())
            throw ChannelException("invalid_arguments", "Missing value");
        const std::string value = args["value"].get<std::string>();
        guarded([&] {
            // The index first: a key that is written is always reachable by deleteAll.
            auto index = readIndex();
            if (index.insert(key).second) writeIndex(index);
            backend().write(key, value);
            return 0;
        });
        return true;
    }
    if (method == "delete") {
        guarded([&] {
            backend().remove(key);
            auto index = readIndex();
            if (index.erase(key)) writeIndex(index);
            return 0;
        });
        return true;
    }
    if (method == "readAll") {
        return guarded([&] {
            json all = json::object();
            for (const auto& k : readIndex())
                if (auto v = backend().read(k)) all[k] = *v;
            return all;
        });
    }
    if (method == "deleteAll") {
        guarded([&] {
            for (const auto& k : readIndex()) backend().remove(k);
            backend().remove(kIndexKey);
            return 0;
        });
        return true;
    }
    throwNotImplemented(channels::kKeychain, method);
}

void registerKeychain(ChannelRegistry& registry) {
    auto store = std::make_shared<KeychainStore>(makeSystemSecretBackend, makeFallbackSecretBackend);
    registry.registerHandler(channels::kKeychain, [store](const std::string& method, const json& args) {
        return store->handle(method, args);
    });
}

}  // namespace qv::host
