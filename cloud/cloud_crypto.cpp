/*
 * Wraps libsodium in functions that take and return standard strings and byte vectors. Each
 * function that draws random bytes, hashes or decodes runs ensureSodium first, so callers have no
 * setup step. Digests leave through one helper as lowercase hex, the form that isLowerHex accepts.
 */
#include "cloud_crypto.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace qv::cloud {
namespace {

void ensureSodium() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next call tries again. sodium_init returns 1 when the
    // library is already initialised, hence the test for negative values.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

std::string hex(const unsigned char* bytes, std::size_t n) {
    // sodium_bin2hex also writes a terminating NUL, which needs the extra character and is then
    // dropped.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

}  // namespace

std::string randomToken(std::size_t bytes) {
    ensureSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // The encoded length counts the terminating NUL: 32 bytes need 44 characters here, and the
    // resize below leaves 43.
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string sha256Hex(std::string_view data) {
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return hex(digest, sizeof digest);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
    ensureSodium();
    crypto_auth_hmacsha256_state state;
    // The init, update, final form takes a key of any length; the one-shot call expects exactly 32
    // bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    return hex(mac, sizeof mac);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password, bool minimalCost) {
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          minimalCost ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          minimalCost ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    ensureSodium();
    // Salt and cost are read from the hash string itself, so hashes of either cost verify here.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    ensureSodium();
    out.assign(text.size(), 0);
    std::size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, decoding may stop early and still return 0. The comparison
    // with the end of the text refuses leftovers: "TWFu!" stops after 4 of its 5 characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(len);
    return true;
}

bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace qv::cloud
