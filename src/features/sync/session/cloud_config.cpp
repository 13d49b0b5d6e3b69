/*
 * Builds the cloud configuration from the preferences store, field by field, so that an unusable
 * value blanks only its own field. Every address is trimmed and then must pass a scheme check,
 * while the client id and secret are only trimmed.
 */
#include "features/sync/session/cloud_config.h"

#include "core/preferences/preferences_store.h"

namespace qv {
namespace {

// An unreadable setting counts as unset: a throwing store gives an empty string here, so the
// caller still gets the other fields.
std::string cloudTrimmedSetting(PreferencesStore& store, const char* key) {
    std::string text;
    try {
        text = store.getString(key).value_or("");
    } catch (...) {
        return {};
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string cloudAddressSetting(PreferencesStore& store, const char* key) {
    std::string url = cloudTrimmedSetting(store, key);
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return {};
    while (url.size() > 8 && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

CloudConfig CloudConfig::read(PreferencesStore& store) {
    CloudConfig c;
    c.apiBaseUrl = cloudAddressSetting(store, kApiBaseUrlKey);
    c.googleAuthorizeUrl = cloudAddressSetting(store, kGoogleAuthorizeUrlKey);
    c.googleTokenUrl = cloudAddressSetting(store, kGoogleTokenUrlKey);
    c.googleClientId = cloudTrimmedSetting(store, kGoogleClientIdKey);
    c.googleClientSecret = cloudTrimmedSetting(store, kGoogleClientSecretKey);
    c.appleAuthorizeBase = cloudAddressSetting(store, kAppleAuthorizeBaseKey);
    return c;
}

const Provider<CloudConfig> cloudConfigProvider{"cloudConfigProvider", [](Ref&) { return CloudConfig{}; }};

}  // namespace qv
