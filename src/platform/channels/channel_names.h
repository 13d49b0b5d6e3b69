#pragma once

// Channel names shared by the host (which registers the native halves) and App (which calls them).
namespace qv::channels {

inline constexpr const char* kConnectivity = "quenvale/connectivity";
inline constexpr const char* kFileDrop = "quenvale/file_drop";
inline constexpr const char* kFileSelector = "quenvale/file_selector";
inline constexpr const char* kKeychain = "quenvale/keychain";
inline constexpr const char* kGoogleSignIn = "quenvale/google_sign_in";
inline constexpr const char* kLocalAuth = "quenvale/local_auth";
inline constexpr const char* kScanner = "quenvale/scanner";
inline constexpr const char* kPackageInfo = "quenvale/package_info";
inline constexpr const char* kShare = "quenvale/share";
inline constexpr const char* kPreferences = "quenvale/preferences";
inline constexpr const char* kAppleSignIn = "quenvale/apple_sign_in";
inline constexpr const char* kUrlLauncher = "quenvale/url_launcher";
// Keeping the window out of screenshots; the desktop host registers no handler.
inline constexpr const char* kScreenProtector = "quenvale/screen_protector";
// Event stream of reachability changes: {"online": bool}
inline constexpr const char* kConnectivityEvents = "quenvale/connectivity/events";
// Event stream of files dropped on the window: {"paths": [..]}
inline constexpr const char* kFileDropEvents = "quenvale/file_drop/events";

}  // namespace qv::channels
