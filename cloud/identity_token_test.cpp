/*
 * Tests identity tokens at two levels: the verifier called directly with a fixed clock, and
 * sign-in through a running service. A test issuer makes its own RSA key, publishes the public
 * half as a key set and signs whatever claims it is given, so no real provider is needed. Both
 * tests start from the same set of good claims and change single fields to see what is refused.
 */
#include "identity_token.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::cloud {
namespace {

using nlohmann::json;

// The inverse of the verifier's decoding: encodes, drops the padding, then swaps the two
// characters that differ in the URL alphabet.
std::string identityB64Url(const std::string& bytes) {
    // Four characters for each started group of 3 bytes, plus one for the NUL that EVP_EncodeBlock
    // writes: 2 bytes need 4 + 1 = 5. The returned length leaves the NUL out.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// An RSA key of a test identity provider, its JWKS and the tokens it signs.
class IdentityTestIssuer {
public:
    // Every issuer generates a fresh key, so two with the same kid still sign differently.
    explicit IdentityTestIssuer(std::string kid) : kid_(std::move(kid)), key_(EVP_RSA_gen(2048), EVP_PKEY_free) {}

    std::string jwks() const {
        auto component = [&](const char* name) {
            // Starts null so that OpenSSL allocates the number, which must then be freed here.
            BIGNUM* bn = nullptr;
            EVP_PKEY_get_bn_param(key_.get(), name, &bn);
            std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
            // Writes big-endian bytes without leading zeros, the form that the verifier turns back
            // into a number.
            BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
            BN_free(bn);
            return identityB64Url(bytes);
        };
        return json{{"keys", json::array({{{"kty", "RSA"}, {"kid", kid_}, {"alg", "RS256"}, {"use", "sig"},
                                            {"n", component(OSSL_PKEY_PARAM_RSA_N)},
                                            {"e", component(OSSL_PKEY_PARAM_RSA_E)}}})}}
            .dump();
    }

    // alg changes only what the header says; the signature is RSA with SHA-256 whatever is passed.
    // A token marked HS256 is therefore correctly signed, and its refusal must come from the
    // header check.
    std::string sign(const json& claims, const std::string& alg = "RS256") const {
        const std::string head = identityB64Url(json{{"alg", alg}, {"kid", kid_}, {"typ", "JWT"}}.dump()) + "." +
                                 identityB64Url(claims.dump());
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get());
        // With no output buffer this call only reports the largest size the signature can have;
        // the second call signs and sets the actual length.
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(head.data()), head.size());
        std::string signature(length, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(head.data()), head.size());
        EVP_MD_CTX_free(ctx);
        signature.resize(length);
        return head + "." + identityB64Url(signature);
    }

private:
    std::string kid_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

constexpr std::int64_t kIdentityNow = 1'800'000'000;

// Claims that pass every check at kIdentityNow. The verified flag is given as text here, so the
// accepted token also covers that form.
json identityClaims() {
    return {{"iss", "https://appleid.apple.com"}, {"aud", "org.example.quenvale"}, {"sub", "001234.abc"},
            {"exp", kIdentityNow + 600},          {"iat", kIdentityNow},           {"nonce", "raw-nonce"},
            {"email", "zoe@example.test"},        {"email_verified", "true"}};
}

TEST(IdentityToken, AcceptsOnlyWellSignedTokensForThisAudienceAndNonce) {
    // Same kid, different keys: a token from stranger selects the issuer's key and must fail on
    // the signature itself.
    const IdentityTestIssuer issuer("k1"), stranger("k1");
    const IdentityProviderKeys keys{{"https://appleid.apple.com"}, "org.example.quenvale", issuer.jwks()};
    const auto good = verifyIdentityToken(issuer.sign(identityClaims()), keys, kIdentityNow, "raw-nonce");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->subject, "001234.abc");
    EXPECT_EQ(good->email, "zoe@example.test");
    EXPECT_TRUE(good->emailVerified);

    auto with = [](const char* key, json value) {
        json c = identityClaims();
        c[key] = std::move(value);
        return c;
    };
    std::string tampered = issuer.sign(identityClaims());
    // Flips the lowest bit of the fifth character of the claims part. The claims begin {"aud",
    // encoded as eyJhdWQi, so 'd' becomes 'e' and the name reads "ayd": still valid JSON, but no
    // longer what was signed.
    tampered[tampered.find('.') + 5] ^= 1;
    // The rows are checked with the keys, clock and nonce that the good token passed with. The
    // expired row sits just past the tolerance: 61 s ago is refused where 60 s would pass.
    struct Case {
        const char* name;
        std::string token;
    } refused[] = {
        {"other key, same kid", stranger.sign(identityClaims())},
        {"tampered claims", tampered},
        {"other audience", issuer.sign(with("aud", "org.example.other"))},
        {"audience list without us", issuer.sign(with("aud", json::array({"a", "b"})))},
        {"other issuer", issuer.sign(with("iss", "https://evil.example"))},
        {"expired", issuer.sign(with("exp", kIdentityNow - 61))},
        {"issued in the future", issuer.sign(with("iat", kIdentityNow + 3600))},
        {"other nonce", issuer.sign(with("nonce", "replayed"))},
        {"no subject", issuer.sign(with("sub", ""))},
        {"HMAC algorithm", issuer.sign(identityClaims(), "HS256")},
        {"not a token", "abc.def"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(verifyIdentityToken(c.token, keys, kIdentityNow, "raw-nonce")) << c.name;
    // An audience list is accepted as soon as one entry is our client id.
    EXPECT_TRUE(verifyIdentityToken(issuer.sign(with("aud", json::array({"x", "org.example.quenvale"}))), keys,
                                    kIdentityNow, "raw-nonce"));
}

TEST(IdentityToken, ServiceSignsInByProviderSubjectOnlyWhenKeysAreConfigured) {
    const IdentityTestIssuer issuer("g1");
    CloudOptions options;
    // Only this provider gets keys in this test.
    options.google = IdentityProviderKeys{{"https://accounts.google.com"}, "client.apps.example", issuer.jwks()};
    cloud::testing::RunningCloud cloud(options);
    const json device{{"nonce", "n"}, {"platform", "macos"}, {"name", "Mac"}};
    json claims = identityClaims();
    claims["iss"] = "https://accounts.google.com";
    claims["aud"] = "client.apps.example";
    // The token's times must follow the running service's clock, which counts in milliseconds, and
    // not kIdentityNow.
    claims["exp"] = cloud.clockMs->load() / 1000 + 600;
    claims["iat"] = cloud.clockMs->load() / 1000;
    const std::string token = issuer.sign(claims);
    auto first = cloud.call("POST", "/v1/auth/google", "", json{{"identityToken", token}, {"device", device}});
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body["user"]["email"], "zoe@example.test");
    // Signing in again with the same subject must find the first user, not create a second.
    auto again = cloud.call("POST", "/v1/auth/google", "", json{{"identityToken", token}, {"device", device}});
    EXPECT_EQ(again.body["user"]["id"], first.body["user"]["id"]);
    // The provider's user has no password to sign in with.
    auto byPassword = cloud.call("POST", "/v1/auth/account", "",
                                 json{{"account", "google:001234.abc"}, {"password", "anything at all"}, {"device", device}});
    EXPECT_EQ(byPassword.status, 401);

    // The other claims stay as they were in the accepted token, so the audience alone causes the
    // refusal.
    claims["aud"] = "someone.else";
    auto foreign = cloud.call("POST", "/v1/auth/google", "", json{{"identityToken", issuer.sign(claims)}, {"device", device}});
    EXPECT_EQ(foreign.errorCode(), "identity_invalid");
    // The same token, good for one provider, must not sign in through another one's endpoint, even
    // with the nonce it carries.
    auto apple = cloud.call("POST", "/v1/auth/apple", "", json{{"identityToken", token}, {"nonce", "raw-nonce"}, {"device", device}});
    EXPECT_EQ(apple.errorCode(), "identity_invalid");
    EXPECT_EQ(cloud.call("GET", "/v1/auth/apple/bridge?port=5000").body, json::object());
}

}  // namespace
}  // namespace qv::cloud
