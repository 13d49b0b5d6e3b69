/*
 * Decides whether a signed identity token can be believed and, if so, returns who it names. The
 * token is split at its dots, its parts are decoded from base64url, the signature is checked
 * against the matching RSA key of the provider's set, and only then are the claims judged. A
 * refusal is an empty result that carries no reason. Nothing is kept between calls, and the
 * current time comes in as a parameter.
 */
#include "identity_token.h"

#include "cloud_text.h"

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cctype>
#include <memory>

namespace qv::cloud {
namespace {

using nlohmann::json;

// Maps the URL alphabet back to the plain one and restores the padding that tokens leave off. A
// '=' in the input is refused, so the padding counted below is just what was added here.
std::optional<std::string> base64UrlDecode(const std::string& text) {
    std::string b64 = text;
    for (char& c : b64) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (!(isAsciiAlnum(c) || c == '+' || c == '/')) return std::nullopt;
    }
    while (b64.size() % 4) b64.push_back('=');
    std::string out(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, which must be cut off: "QUI" becomes "QUI=",
    // decodes to 3 bytes, and less one pad leaves the 2 bytes "AB".
    std::size_t pad = 0;
    for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds a public key from the big-endian bytes of modulus and exponent. The result is null when a
// step fails, so the caller must test it.
Pkey rsaKey(const std::string& modulus, const std::string& exponent) {
    BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure and leaves later pointers null. The OpenSSL free
    // functions accept null, so one cleanup serves both outcomes.
    if (n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) && (params = OSSL_PARAM_BLD_to_param(build)) &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) && EVP_PKEY_fromdata_init(ctx) > 0)
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return Pkey(key);
}

// signedPart is the encoded header and claims with the dot between them, exactly as they stood in
// the token; JSON written out again could differ in its bytes.
bool verifyRs256(EVP_PKEY* key, const std::string& signedPart, const std::string& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL may report an error as a negative number, which would count
    // as true.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::optional<json> decodePart(const std::string& part) {
    auto raw = base64UrlDecode(part);
    if (!raw) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of a
    // throw.
    json value = json::parse(*raw, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A missing field and one of another type both read as empty text.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<IdentityClaims> verifyIdentityToken(const std::string& token, const IdentityProviderKeys& keys,
                                                  std::int64_t nowSeconds, const std::optional<std::string>& nonce) {
    // An empty client id would equal the empty text textOf gives for a missing audience, so it is
    // refused first.
    if (keys.clientId.empty() || token.size() > 16384) return std::nullopt;
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string::npos ? std::string::npos : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) return std::nullopt;
    const auto header = decodePart(token.substr(0, dot1));
    const auto claims = decodePart(token.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto signature = base64UrlDecode(token.substr(dot2 + 1));
    // Only RS256: "none" or an HMAC algorithm keyed with the public key must never pass.
    if (!header || !claims || !signature || textOf(*header, "alg") != "RS256") return std::nullopt;

    const json jwks = json::parse(keys.jwks, nullptr, false);
    if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array()) return std::nullopt;
    const std::string kid = textOf(*header, "kid");
    bool verified = false;
    // A key that fails does not end the search, since another in the set may carry the same kid.
    for (const auto& k : jwks["keys"]) {
        if (!k.is_object() || textOf(k, "kty") != "RSA" || textOf(k, "kid") != kid) continue;
        auto n = base64UrlDecode(textOf(k, "n"));
        auto e = base64UrlDecode(textOf(k, "e"));
        if (!n || !e || n->empty() || e->empty()) continue;
        Pkey key = rsaKey(*n, *e);
        if (key && verifyRs256(key.get(), token.substr(0, dot2), *signature)) {
            verified = true;
            break;
        }
    }
    if (!verified) return std::nullopt;

    const json& c = *claims;
    bool issuerKnown = false;
    for (const auto& issuer : keys.issuers) issuerKnown = issuerKnown || textOf(c, "iss") == issuer;
    bool audience = textOf(c, "aud") == keys.clientId;
    if (auto aud = c.find("aud"); aud != c.end() && aud->is_array())
        for (const auto& a : *aud) audience = audience || (a.is_string() && a.get<std::string>() == keys.clientId);
    auto exp = c.find("exp");
    // With nowSeconds at 1000, an exp of 940 still passes and 939 is refused.
    if (!issuerKnown || !audience || exp == c.end() || !exp->is_number() || exp->get<double>() + 60 < nowSeconds)
        return std::nullopt;
    // A token without iat is accepted; one that has it may be at most 300 s ahead of this clock.
    if (auto iat = c.find("iat"); iat != c.end() && iat->is_number() && iat->get<double>() > nowSeconds + 300)
        return std::nullopt;
    if (nonce && textOf(c, "nonce") != *nonce) return std::nullopt;
    IdentityClaims out;
    out.subject = textOf(c, "sub");
    if (out.subject.empty()) return std::nullopt;
    if (auto email = textOf(c, "email"); !email.empty()) out.email = email;
    // Apple writes the flag as a text.
    if (auto v = c.find("email_verified"); v != c.end()) out.emailVerified = *v == true || *v == "true";
    return out;
}

}  // namespace qv::cloud
