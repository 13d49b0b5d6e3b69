/*
 * Keeps typed preferences in two stores, one backed by QSettings and one by a map in memory. A
 * QSettings read takes the mutex, fetches a QVariant and turns it into the asked type or into no
 * value, since an INI file hands back text for what was saved as a bool or a number. A QSettings
 * write changes the value under the same mutex and then calls commit, so it returns only after a
 * sync that reported no error. The two open functions pass their settings through ownerOnly before
 * the store is built, and so before its first write.
 */
#include "core/preferences/preferences_store.h"

#include "core/files/owner_only_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace qv {
namespace {

// Reads the bytes as UTF-8, for keys and values alike; toStdString in the getters is the way back.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

bool isStringType(const QVariant& v) {
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}

// Settings name the user's accounts and choices: their file and its directory are owner-only, made so
// before QSettings creates them with the umask's mode (its later saves keep the file's mode). A failure
// here is left to QSettings, which reports its own.
std::unique_ptr<QSettings> ownerOnly(std::unique_ptr<QSettings> settings) {
    // The path is known before anything has been written. The directory comes first below, because
    // the file is created inside it.
    const QFileInfo file(settings->fileName());
    try {
        createOwnerOnlyDirectories(file.absolutePath().toStdString());
        makeOwnerOnlyFile(file.absoluteFilePath().toStdString());
    } catch (...) {
    }
    return settings;
}

}  // namespace

QSettingsPreferencesStore::QSettingsPreferencesStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {}

QSettingsPreferencesStore::~QSettingsPreferencesStore() = default;

std::shared_ptr<QSettingsPreferencesStore> QSettingsPreferencesStore::openDefault() {
    const QString dir = qEnvironmentVariable("QUENVALE_DATA_DIR");
    // An unset variable and an empty one both lead to the default QSettings location.
    if (!dir.isEmpty()) return openIniFile(QDir(dir).filePath("preferences.ini").toStdString());
    return std::make_shared<QSettingsPreferencesStore>(ownerOnly(std::make_unique<QSettings>()));
}

std::shared_ptr<QSettingsPreferencesStore> QSettingsPreferencesStore::openIniFile(const std::string& path) {
    return std::make_shared<QSettingsPreferencesStore>(
        ownerOnly(std::make_unique<QSettings>(q(path), QSettings::IniFormat)));
}

std::optional<std::string> QSettingsPreferencesStore::getString(const std::string& key) {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    // Only text counts here: a number or bool that still has its own type gives no value, not its
    // printed form.
    if (!v.isValid() || !isStringType(v)) return std::nullopt;
    return v.toString().toStdString();
}

std::optional<bool> QSettingsPreferencesStore::getBool(const std::string& key) {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    if (!v.isValid()) return std::nullopt;
    // A bool set through this object can still have its type, while one parsed from an INI file is
    // text. Only the exact lower-case words match below, so "1" or "True" gives no value.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (isStringType(v)) {
        const QString s = v.toString();
        if (s == "true") return true;
        if (s == "false") return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> QSettingsPreferencesStore::getInt(const std::string& key) {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    if (!v.isValid() || v.typeId() == QMetaType::QStringList) return std::nullopt;
    bool ok = false;
    // A failed conversion also returns 0, so ok is what tells a stored 0 from a failure: the text
    // "42" gives 42, "abc" gives no value.
    const qlonglong n = v.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::optional<double> QSettingsPreferencesStore::getDouble(const std::string& key) {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    if (!v.isValid() || v.typeId() == QMetaType::QStringList) return std::nullopt;
    bool ok = false;
    // Integers and numeric text convert too: a stored 3 gives 3.0 and the text "1.5" gives 1.5.
    const double d = v.toDouble(&ok);
    if (!ok) return std::nullopt;
    return d;
}

std::optional<std::vector<std::string>> QSettingsPreferencesStore::getStringList(const std::string& key) {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    if (!v.isValid()) return std::nullopt;
    std::vector<std::string> out;
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList) {
        for (const auto& s : v.toStringList()) out.push_back(s.toStdString());
        return out;
    }
    // The INI format reads a list of one back as plain text, and an empty list as empty text.
    if (isStringType(v)) {
        // The text "work" becomes a list holding just "work", so a value saved with setString also
        // reads as a list of one.
        const QString s = v.toString();
        if (!s.isEmpty()) out.push_back(s.toStdString());
        return out;
    }
    return std::nullopt;
}

bool QSettingsPreferencesStore::contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Tells only that the key exists. A key holding the text "yes" is contained, yet getBool gives
    // no value for it.
    return settings_->contains(q(key));
}

// Call with mutex_ held: it takes no lock itself, and the mutex is not recursive. The status is
// read after sync() because setValue and remove return nothing, and a write error shows up only
// once the file is written.
void QSettingsPreferencesStore::commit() {
    settings_->sync();
    if (settings_->status() != QSettings::NoError) throw PreferencesStoreError("The preferences could not be saved");
}

void QSettingsPreferencesStore::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(q(key), q(value));
    commit();
}

void QSettingsPreferencesStore::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(q(key), value);
    commit();
}

void QSettingsPreferencesStore::setInt(const std::string& key, std::int64_t value) {
    std::lock_guard lock(mutex_);
    // QVariant has a constructor for qlonglong but none for long, which std::int64_t is on some
    // platforms; the cast keeps the call unambiguous.
    settings_->setValue(q(key), static_cast<qlonglong>(value));
    commit();
}

void QSettingsPreferencesStore::setDouble(const std::string& key, double value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(q(key), value);
    commit();
}

void QSettingsPreferencesStore::setStringList(const std::string& key, const std::vector<std::string>& value) {
    std::lock_guard lock(mutex_);
    // Saved as a QStringList, the type getStringList looks for first.
    QStringList list;
    for (const auto& s : value) list << q(s);
    settings_->setValue(q(key), list);
    commit();
}

void QSettingsPreferencesStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // QSettings also removes the keys below this one: removing "ui" takes "ui/theme" with it.
    settings_->remove(q(key));
    commit();
}

void QSettingsPreferencesStore::removeKeys(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    // The single commit after the loop makes this one sync for the whole set. Keys that do not
    // exist are passed over.
    for (const auto& k : keys) settings_->remove(q(k));
    commit();
}

bool InMemoryPreferencesStore::contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return values_.count(key) > 0;
}

void InMemoryPreferencesStore::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    // Checked before the map is touched, so a refused write leaves the old value in place, and
    // with the same message as a failed commit.
    if (failWrites_) throw PreferencesStoreError("The preferences could not be saved");
    values_[key] = std::move(value);
}

void InMemoryPreferencesStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (failWrites_) throw PreferencesStoreError("The preferences could not be saved");
    values_.erase(key);
}

void InMemoryPreferencesStore::removeKeys(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    if (failWrites_) throw PreferencesStoreError("The preferences could not be saved");
    for (const auto& k : keys) values_.erase(k);
}

std::map<std::string, InMemoryPreferencesStore::Value> InMemoryPreferencesStore::snapshot() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so later writes do not change what the caller holds.
    return values_;
}

}  // namespace qv
