/*
 * Declares a key-value interface for preferences and two implementations, one persistent through
 * QSettings and one held in a map. Getters return an optional, so a caller picks its own default
 * and need not ask contains first. Setters and removals return nothing and report failure by
 * throwing. Both implementations lock a mutex of their own for each single read or write of a
 * value, so a read followed by a write is two steps that another thread can come between.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// Declared only, so that users of this header do not pull in Qt. The destructor of the QSettings
// store is therefore defined in the .cpp file, where unique_ptr sees the complete type it has to
// delete.
class QSettings;

namespace qv {

// A write the preferences store could not complete.
class PreferencesStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed key-value preferences. A value of another type than asked reads as absent.
class PreferencesStore {
public:
    // Virtual because stores may be owned and destroyed through this interface.
    virtual ~PreferencesStore() = default;
    virtual std::optional<std::string> getString(const std::string& key) = 0;
    virtual std::optional<bool> getBool(const std::string& key) = 0;
    virtual std::optional<std::int64_t> getInt(const std::string& key) = 0;
    virtual std::optional<double> getDouble(const std::string& key) = 0;
    virtual std::optional<std::vector<std::string>> getStringList(const std::string& key) = 0;
    virtual bool contains(const std::string& key) = 0;

    // Writes throw PreferencesStoreError when the value could not be stored.
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setInt(const std::string& key, std::int64_t value) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void setStringList(const std::string& key, const std::vector<std::string>& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Removes the given keys in one write.
    virtual void removeKeys(const std::vector<std::string>& keys) = 0;
};

// Over QSettings: the native store, or an INI file "preferences.ini" in QUENVALE_DATA_DIR when set.
class QSettingsPreferencesStore : public PreferencesStore {
public:
    // Takes ownership and uses the settings as given. The owner-only file mode is applied by the
    // open functions, not here.
    explicit QSettingsPreferencesStore(std::unique_ptr<QSettings> settings);
    ~QSettingsPreferencesStore() override;

    static std::shared_ptr<QSettingsPreferencesStore> openDefault();
    static std::shared_ptr<QSettingsPreferencesStore> openIniFile(const std::string& path);

    std::optional<std::string> getString(const std::string& key) override;
    std::optional<bool> getBool(const std::string& key) override;
    std::optional<std::int64_t> getInt(const std::string& key) override;
    std::optional<double> getDouble(const std::string& key) override;
    std::optional<std::vector<std::string>> getStringList(const std::string& key) override;
    bool contains(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void setInt(const std::string& key, std::int64_t value) override;
    void setDouble(const std::string& key, double value) override;
    void setStringList(const std::string& key, const std::vector<std::string>& value) override;
    void remove(const std::string& key) override;
    void removeKeys(const std::vector<std::string>& keys) override;

private:
    // Syncs and throws when QSettings reports an error. Each write calls it last, still holding
    // mutex_.
    void commit();

    // Held for the whole of each read and write, including the sync, so a slow disk also delays
    // readers.
    std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

// In memory, for tests.
class InMemoryPreferencesStore : public PreferencesStore {
public:
    using Value = std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>>;

    // The type named here must match the stored one exactly, as get converts nothing: after
    // setInt, getDouble gives no value.
    std::optional<std::string> getString(const std::string& key) override { return get<std::string>(key); }
    std::optional<bool> getBool(const std::string& key) override { return get<bool>(key); }
    std::optional<std::int64_t> getInt(const std::string& key) override { return get<std::int64_t>(key); }
    std::optional<double> getDouble(const std::string& key) override { return get<double>(key); }
    std::optional<std::vector<std::string>> getStringList(const std::string& key) override {
        return get<std::vector<std::string>>(key);
    }
    bool contains(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override { set(key, value); }
    // The static type of the argument picks the variant's alternative, so a bool is kept as a bool
    // and not as an integer.
    void setBool(const std::string& key, bool value) override { set(key, value); }
    void setInt(const std::string& key, std::int64_t value) override { set(key, value); }
    void setDouble(const std::string& key, double value) override { set(key, value); }
    void setStringList(const std::string& key, const std::vector<std::string>& value) override { set(key, value); }
    void remove(const std::string& key) override;
    void removeKeys(const std::vector<std::string>& keys) override;

    // Everything stored, with the types it was written as, which lets a test compare the whole
    // content at once.
    std::map<std::string, Value> snapshot() const;
    // When set, every write throws.
    void setFailWrites(bool fail) { failWrites_ = fail; }

private:
    template <class T>
    std::optional<T> get(const std::string& key) {
        // get and set each take the lock themselves, so neither may be called by code that already
        // holds it.
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        // get_if yields null when another alternative is stored, which makes a wrong type look the
        // same as a missing key. The value is copied out while the lock is held.
        if (const T* v = std::get_if<T>(&it->second)) return *v;
        return std::nullopt;
    }
    // Replaces the old value together with its type: a key set to a string and then to a bool
    // answers only getBool.
    void set(const std::string& key, Value value);

    // Mutable so that the const snapshot can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    bool failWrites_ = false;
};

}  // namespace qv
