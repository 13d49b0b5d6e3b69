/*
 * Keeps the machine-local preferences in memory and mirrors changes to a PreferencesStore.
 * create() builds the service and runs load(), which reads the stored values, fills in defaults
 * and repairs the profile list; the getters then answer from memory. The setters change memory,
 * then the store, and log last where they log at all, so a failed write leaves no success message.
 * resetAppPreferences goes the other way round and clears the store first. Profile names are
 * checked before any list or database name is built from them.
 */
#include "core/preferences/preferences_service.h"

#include "core/preferences/preference_key.h"
#include "core/preferences/preferences_store.h"
#include "core/preferences/profile_name.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {
namespace {

// Copies the key's view into an owned string for the store calls.
std::string k(PreferenceKey key) {
    return std::string(keyText(key));
}
std::string onOff(bool on) {
    return on ? "已开启" : "已关闭";
}

}  // namespace

std::unique_ptr<PreferencesService> PreferencesService::create(std::shared_ptr<PreferencesStore> store,
                                                               AppLogger logger) {
    // The constructor only takes the store and logger, leaving the member defaults in place;
    // load() must run before the getters show stored values.
    auto service = std::make_unique<PreferencesService>(std::move(store), std::move(logger));
    service->load();
    return service;
}

PreferencesService::PreferencesService(std::shared_ptr<PreferencesStore> store, AppLogger logger)
    : store_(std::move(store)), logger_(std::move(logger)) {}

void PreferencesService::load() {
    logger_.debug("开始加载本地偏好设置");
    auto& s = *store_;
    // The string returned by the store lives until the end of this statement, long enough for the
    // lookup, which returns a plain enum and keeps no view.
    themeMode_ = themeModeFromName(s.getString(k(PreferenceKey::themeMode)));
    localeMode_ = appLocaleModeFromStorage(s.getString(k(PreferenceKey::localeMode)));
    // A missing key falls back to the default. These fallbacks repeat the member initialisers and
    // the values in resetAppPreferences, so the three places must change together.
    appLockEnabled_ = s.getBool(k(PreferenceKey::appLockEnabled)).value_or(false);
    appLockTimeoutSeconds_ = s.getInt(k(PreferenceKey::appLockTimeoutSeconds)).value_or(0);
    screenshotProtection_ = s.getBool(k(PreferenceKey::screenshotProtection)).value_or(false);
    onboardingCompleted_ = s.getBool(k(PreferenceKey::onboardingCompleted)).value_or(false);
    // No fallback here: an absent key stays empty, so callers can tell "never set" from a value.
    featureExposureJson_ = s.getString(k(PreferenceKey::featureExposure));
    navCustomTabsJson_ = s.getString(k(PreferenceKey::navCustomTabs));
    dashboardWorkspaceJson_ = s.getString(k(PreferenceKey::dashboardWorkspace));
    dashboardMergeBaseJson_ = s.getString(k(PreferenceKey::dashboardMergeBase));
    windowWidth_ = s.getDouble(k(PreferenceKey::windowWidth));
    windowHeight_ = s.getDouble(k(PreferenceKey::windowHeight));

    LogSettings log;
    // With nothing stored, the log fallbacks must add up to LogSettings{}, which
    // resetAppPreferences uses; the tests compare the two.
    log.enabled = s.getBool(k(PreferenceKey::loggingEnabled)).value_or(true);
    const auto level = s.getString(k(PreferenceKey::loggingLevel));
    // The view points into level, a named local that outlives the call.
    log.verbosity = logVerbosityFromStorage(level ? std::optional<std::string_view>(*level) : std::nullopt);
    log.writeToFile = s.getBool(k(PreferenceKey::loggingFileEnabled)).value_or(true);
    // Read as stored, without the clamping done by the setter: a file that says 500 gives 500.
    log.maxFileSizeMb = static_cast<int>(s.getInt(k(PreferenceKey::loggingMaxFileSizeMb)).value_or(2));
    log.retainedFileCount = static_cast<int>(s.getInt(k(PreferenceKey::loggingRetainedFileCount)).value_or(5));
    logSettings_ = log;

    // Provisional: the name is checked against the finished profile list below.
    activeProfile_ = s.getString(k(PreferenceKey::activeProfile)).value_or(kDefaultProfile);
    // Names written by something else that cannot be part of a file name are left out.
    std::vector<std::string> list;
    // value_or returns the vector by value and the loop keeps it alive, so the names can be moved
    // out of it. The default name is accepted without the name check.
    for (auto& name : s.getStringList(k(PreferenceKey::profiles)).value_or(std::vector<std::string>{}))
        if (name == kDefaultProfile || !profileNameProblem(name)) list.push_back(std::move(name));
    if (list.empty()) list = {kDefaultProfile};
    // The default profile must be in the list. A stored {"work"} becomes {"default", "work"}; a
    // default already present keeps its place.
    if (std::find(list.begin(), list.end(), kDefaultProfile) == list.end()) list.insert(list.begin(), kDefaultProfile);
    profiles_ = std::move(list);
    // Also catches an active name that was dropped above. The repair stays in memory: load()
    // writes nothing, so the stored text remains until a setter replaces it.
    if (std::find(profiles_.begin(), profiles_.end(), activeProfile_) == profiles_.end())
        activeProfile_ = kDefaultProfile;

    // Runs last so that it reports the values in effect after defaults were filled in. label() is
    // overloaded for the language and the log level. The tests compare this line word for word.
    logger_.info(
        "本地偏好设置加载完成 | 主题=" + std::string(themeModeLabel(themeMode_)) +
        " | 语言=" + std::string(label(localeMode_)) + " | 应用锁=" + onOff(appLockEnabled_) +
        " | 锁屏超时=" + intText(appLockTimeoutSeconds_) + "s | 截屏保护=" + onOff(screenshotProtection_) +
        " | 新手引导=" + (onboardingCompleted_ ? "已完成" : "未完成") + " | 日志=" + onOff(logSettings_.enabled) +
        " | 日志级别=" + std::string(label(logSettings_.verbosity)) + " | 日志文件=" + onOff(logSettings_.writeToFile));
}

void PreferencesService::setThemeMode(ThemeMode mode) {
    themeMode_ = mode;
    store_->setString(k(PreferenceKey::themeMode), std::string(themeModeName(mode)));
    logger_.info("已更新主题设置 | 主题=" + std::string(themeModeLabel(mode)));
}

void PreferencesService::setLocaleMode(AppLocaleMode mode) {
    localeMode_ = mode;
    store_->setString(k(PreferenceKey::localeMode), std::string(storageValue(mode)));
    logger_.info("已更新语言设置 | 语言=" + std::string(label(mode)));
}

void PreferencesService::setAppLockEnabled(bool enabled) {
    appLockEnabled_ = enabled;
    store_->setBool(k(PreferenceKey::appLockEnabled), enabled);
    logger_.info("已更新应用锁设置 | 应用锁=" + onOff(enabled));
}

void PreferencesService::setAppLockTimeoutSeconds(std::int64_t seconds) {
    // Kept as given, with no range check; 0 is the default.
    appLockTimeoutSeconds_ = seconds;
    store_->setInt(k(PreferenceKey::appLockTimeoutSeconds), seconds);
    logger_.info("已更新自动锁屏时间 | " + intText(seconds) + "s");
}

void PreferencesService::setScreenshotProtection(bool enabled) {
    screenshotProtection_ = enabled;
    store_->setBool(k(PreferenceKey::screenshotProtection), enabled);
    logger_.info("已更新截屏保护设置 | 截屏保护=" + onOff(enabled));
}

void PreferencesService::setFeatureExposureJson(const std::string& json) {
    // The text is neither parsed nor validated. The JSON setters and setWindowSize write no log
    // line.
    featureExposureJson_ = json;
    store_->setString(k(PreferenceKey::featureExposure), json);
}

void PreferencesService::setNavCustomTabsJson(const std::string& json) {
    navCustomTabsJson_ = json;
    store_->setString(k(PreferenceKey::navCustomTabs), json);
}

void PreferencesService::setDashboardWorkspaceJson(const std::string& json) {
    dashboardWorkspaceJson_ = json;
    store_->setString(k(PreferenceKey::dashboardWorkspace), json);
}

void PreferencesService::setDashboardMergeBaseJson(const std::string& json) {
    dashboardMergeBaseJson_ = json;
    store_->setString(k(PreferenceKey::dashboardMergeBase), json);
}

void PreferencesService::clearDashboardWorkspace() {
    // Leaves no value at all, the same state load() gives when the key is absent.
    dashboardWorkspaceJson_.reset();
    store_->remove(k(PreferenceKey::dashboardWorkspace));
}

void PreferencesService::clearDashboardMergeBase() {
    dashboardMergeBaseJson_.reset();
    store_->remove(k(PreferenceKey::dashboardMergeBase));
}

void PreferencesService::clearDashboardConfiguration() {
    // Two separate removals: if the first throws, the second does not run and the merge base
    // stays.
    clearDashboardWorkspace();
    clearDashboardMergeBase();
}

void PreferencesService::setWindowSize(double width, double height) {
    // Both members change before either write, so a failing write still leaves a matching pair in
    // memory.
    windowWidth_ = width;
    windowHeight_ = height;
    store_->setDouble(k(PreferenceKey::windowWidth), width);
    store_->setDouble(k(PreferenceKey::windowHeight), height);
}

void PreferencesService::setLoggingEnabled(bool enabled) {
    // copyWith takes its optional arguments in the order enabled, verbosity, file writing, size,
    // count. Those left out or passed as nullopt keep their current value, which is why the
    // setters below pad with nullopt.
    logSettings_ = logSettings_.copyWith(enabled);
    store_->setBool(k(PreferenceKey::loggingEnabled), enabled);
    logger_.info("已更新日志开关 | 日志=" + onOff(enabled));
}

void PreferencesService::setLoggingVerbosity(LogVerbosity verbosity) {
    logSettings_ = logSettings_.copyWith(std::nullopt, verbosity);
    store_->setString(k(PreferenceKey::loggingLevel), std::string(storageValue(verbosity)));
    logger_.info("已更新日志级别 | 级别=" + std::string(label(verbosity)));
}

void PreferencesService::setLoggingFileEnabled(bool enabled) {
    logSettings_ = logSettings_.copyWith(std::nullopt, std::nullopt, enabled);
    store_->setBool(k(PreferenceKey::loggingFileEnabled), enabled);
    logger_.info("已更新日志文件写入 | 写入=" + onOff(enabled));
}

void PreferencesService::setLoggingMaxFileSizeMb(int megabytes) {
    // Clamped once and then used for memory, store and log alike, so the three agree: 0 becomes 1
    // and 500 becomes 50.
    const int value = std::clamp(megabytes, 1, 50);
    logSettings_ = logSettings_.copyWith(std::nullopt, std::nullopt, std::nullopt, value);
    store_->setInt(k(PreferenceKey::loggingMaxFileSizeMb), value);
    logger_.info("已更新单个日志文件上限 | 上限=" + intText(value) + "MB");
}

void PreferencesService::setLoggingRetainedFileCount(int count) {
    const int value = std::clamp(count, 1, 20);
    logSettings_ = logSettings_.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, value);
    store_->setInt(k(PreferenceKey::loggingRetainedFileCount), value);
    logger_.info("已更新日志文件保留数量 | 数量=" + intText(value));
}

void PreferencesService::createProfile(const std::string& rawName) {
    // Trimmed before the checks, so "  travel  " and "travel" count as the same profile.
    const std::string name = trim(rawName);
    if (name.empty()) return;
    // Throws before the list is touched, so a rejected name changes neither memory nor store.
    checkProfileName(name);
    // A known name is not an error; it returns without a write or a log line.
    if (std::find(profiles_.begin(), profiles_.end(), name) != profiles_.end()) return;
    profiles_.push_back(name);
    store_->setStringList(k(PreferenceKey::profiles), profiles_);
    logger_.info("已创建 Profile | profile=" + name);
}

void PreferencesService::deleteProfile(const std::string& name) {
    // The default and the active profile cannot be deleted, which keeps load()'s two rules true:
    // the default is listed, and so is the active name. The name is compared untrimmed here.
    if (name == kDefaultProfile || name == activeProfile_) return;
    // Removes the registration only. An unknown name leaves the list as it was, yet the list is
    // still written and the deletion logged.
    profiles_.erase(std::remove(profiles_.begin(), profiles_.end(), name), profiles_.end());
    store_->setStringList(k(PreferenceKey::profiles), profiles_);
    logger_.info("已删除 Profile 注册 | profile=" + name);
}

void PreferencesService::setActiveProfile(const std::string& rawName) {
    const std::string name = trim(rawName);
    if (name.empty()) return;
    if (name != kDefaultProfile) checkProfileName(name);
    if (std::find(profiles_.begin(), profiles_.end(), name) == profiles_.end()) {
        // An unlisted name is registered, and the list is stored before the active name. In the
        // other order, a failure between the two writes would leave an active name that the next
        // load() does not find and replaces with the default.
        profiles_.push_back(name);
        store_->setStringList(k(PreferenceKey::profiles), profiles_);
    }
    activeProfile_ = name;
    store_->setString(k(PreferenceKey::activeProfile), name);
    logger_.info("已切换 Profile | profile=" + name + "（重启后生效）");
}

void PreferencesService::resetAppPreferences() {
    // Collected from the full key list, so a new key is cleared without a change here: 20 keys
    // less the 2 profile keys make 18. Its member, if it has one, must be added to the resets
    // below.
    std::vector<std::string> keys;
    for (PreferenceKey key : allPreferenceKeys())
        if (key != PreferenceKey::activeProfile && key != PreferenceKey::profiles) keys.push_back(k(key));
    // The store goes first, unlike in the setters: if the removal throws, the old values stay in
    // memory.
    store_->removeKeys(keys);
    themeMode_ = ThemeMode::system;
    localeMode_ = AppLocaleMode::system;
    appLockEnabled_ = false;
    appLockTimeoutSeconds_ = 0;
    screenshotProtection_ = false;
    onboardingCompleted_ = false;
    featureExposureJson_.reset();
    navCustomTabsJson_.reset();
    dashboardWorkspaceJson_.reset();
    dashboardMergeBaseJson_.reset();
    windowWidth_.reset();
    windowHeight_.reset();
    logSettings_ = LogSettings{};
    logger_.warning("本地偏好设置已恢复默认（保留 Profile 选择）");
}

std::string PreferencesService::databaseNameFor(const std::string& profile) {
    // The default profile has no suffix, while "work" gives "quenval_work", so different profiles
    // never share a name. The argument is not trimmed, and it is checked before it becomes part of
    // the result.
    if (profile == kDefaultProfile) return "quenval";
    checkProfileName(profile);
    return "quenval_" + profile;
}

}  // namespace qv
