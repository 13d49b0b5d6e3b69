#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::cloud {

// What a verified identity token says about its user.
struct IdentityClaims {
    std::string subject;
    std::optional<std::string> email;
    bool emailVerified = false;
};

// How tokens of one provider are checked: its issuers, our client id as audience, its public keys (JWKS text).
struct IdentityProviderKeys {
    std::vector<std::string> issuers;
    std::string clientId;
    std::string jwks;
};

// Checks an RS256-signed identity token: signature against a key of the set (by "kid"), issuer, audience,
// expiry (60 s of clock skew) and, when given, the nonce claim. None when anything fails.
std::optional<IdentityClaims> verifyIdentityToken(const std::string& token, const IdentityProviderKeys& keys,
                                                  std::int64_t nowSeconds,
                                                  const std::optional<std::string>& nonce = std::nullopt);

}  // namespace qv::cloud
