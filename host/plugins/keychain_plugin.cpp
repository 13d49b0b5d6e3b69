// The keychain channel: the desktop secret store through QtKeychain. Where no secret store answers,
// secrets live in memory for the run, or in a 0600 file when the user opted in with
// QUENVALE_INSECURE_FILE_KEYCHAIN=1.
#include "plugins.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <set>

namespace qv::host {
namespace {

using json = nlohmann::json;

constexpr const char* kService = "Quenvale";
// The desktop stores cannot list entries, so the names written are kept in an entry of their own.
constexpr const char* kIndexKey = "__quenvale_keychain_index__";

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemoryBackend : public SecretBackend {
public:
    std::optional<std::string> read(const std::string& key) override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

protected:
    std::map<std::string, std::string> values_;
};

class FileBackend : public MemoryBackend {
public:
    explicit FileBackend(QString path) : path_(std::move(path)) {
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly)) {
            auto doc = json::parse(f.readAll().toStdString(), nullptr, false);
            if (doc.is_object())
                for (auto& [k, v] : doc.items())
                    if (v.is_string()) values_[k] = v.get<std::string>();
        }
    }
    void write(const std::string& key, const std::string& value) override {
        MemoryBackend::write(key, value);
        save();
    }
    void remove(const std::string& key) override {
        MemoryBackend::remove(key);
        save();
    }

private:
    void save() {
        QDir().mkpath(QFileInfo(path_).absolutePath());
        QSaveFile f(path_);
        if (!f.open(QIODevice::WriteOnly)) throw ChannelException("keychain_error", "Cannot write the key file");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        json doc(values_);
        f.write(QByteArray::fromStdString(doc.dump()));
        if (!f.commit()) throw ChannelException("keychain_error", "Cannot write the key file");
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QString path_;
};

class SystemBackend : public SecretBackend {
public:
    // Throws when the store does not answer, so the caller can fall back.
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

    struct Unavailable {};

private:
    static void run(QKeychain::Job& job) {
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
    }
    static void check(QKeychain::Job& job) {
        switch (job.error()) {
        case QKeychain::NoError: return;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError: throw Unavailable{};
        default:
            throw ChannelException("keychain_error", job.errorString().toStdString());
        }
    }
};

class Keychain {
public:
    json handle(const std::string& method, const json& args) {
        const std::string key = args.is_object() ? args.value("key", std::string()) : std::string();
        if (method != "deleteAll" && method != "readAll" && key.empty())
            throw ChannelException("invalid_arguments", "Missing key");
        if (key == kIndexKey) throw ChannelException("invalid_arguments", "Reserved key");
        if (method == "read") {
            auto v = guarded([&] { return backend().read(key); });
            return v ? json(*v) : json(nullptr);
        }
        if (method == "containsKey") return guarded([&] { return backend().read(key).has_value(); });
        if (method == "write") {
            const json& value = args.value("value", json(nullptr));
            if (!value.is_string()) throw ChannelException("invalid_arguments", "Missing value");
            guarded([&] {
                backend().write(key, value.get<std::string>());
                auto index = readIndex();
                if (index.insert(key).second) writeIndex(index);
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

private:
    SecretBackend& backend() {
        if (!backend_) backend_ = std::make_unique<SystemBackend>();
        return *backend_;
    }

    template <typename F>
    auto guarded(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const SystemBackend::Unavailable&) {
            fallBack();
            return f();
        }
    }

    void fallBack() {
        if (qEnvironmentVariable("QUENVALE_INSECURE_FILE_KEYCHAIN") == "1") {
            QString dir = qEnvironmentVariable("QUENVALE_DATA_DIR");
            if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            backend_ = std::make_unique<FileBackend>(QDir(dir).filePath("keychain.json"));
        } else {
            backend_ = std::make_unique<MemoryBackend>();
        }
    }

    std::set<std::string> readIndex() {
        std::set<std::string> keys;
        if (auto text = backend().read(kIndexKey)) {
            auto doc = json::parse(*text, nullptr, false);
            if (doc.is_array())
                for (const auto& k : doc)
                    if (k.is_string()) keys.insert(k.get<std::string>());
        }
        return keys;
    }
    void writeIndex(const std::set<std::string>& keys) { backend().write(kIndexKey, json(keys).dump()); }

    std::unique_ptr<SecretBackend> backend_;
};

}  // namespace

void registerKeychain(ChannelRegistry& registry) {
    auto keychain = std::make_shared<Keychain>();
    registry.registerHandler(channels::kKeychain, [keychain](const std::string& method, const json& args) {
        return keychain->handle(method, args);
    });
}

}  // namespace qv::host
