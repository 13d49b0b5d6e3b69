#pragma once

#include "platform/state/provider.h"

#include <string>

namespace qv {

class PreferencesStore;

// Where the cloud service and the outside sign-in services are, from the settings; nothing is compiled in.
// Empty values leave the build's address, or that sign-in unavailable.
struct CloudConfig {
    std::string apiBaseUrl;
    std::string googleAuthorizeUrl;
    std::string googleTokenUrl;
    std::string googleClientId;
    std::string googleClientSecret;  // only for identity services that demand one from desktop clients
    std::string appleAuthorizeBase;

    static constexpr const char* kApiBaseUrlKey = "cloud_api_base_url";
    static constexpr const char* kGoogleAuthorizeUrlKey = "cloud_google_authorize_url";
    static constexpr const char* kGoogleTokenUrlKey = "cloud_google_token_url";
    static constexpr const char* kGoogleClientIdKey = "cloud_google_client_id";
    static constexpr const char* kGoogleClientSecretKey = "cloud_google_client_secret";
    static constexpr const char* kAppleAuthorizeBaseKey = "cloud_apple_authorize_base";

    // Values are trimmed; an address that is not http(s) is ignored.
    static CloudConfig read(PreferencesStore& store);
    friend bool operator==(const CloudConfig&, const CloudConfig&) = default;
};

// Empty until the start-up sequence overrides it with what the settings hold.
extern const Provider<CloudConfig> cloudConfigProvider;

}  // namespace qv
