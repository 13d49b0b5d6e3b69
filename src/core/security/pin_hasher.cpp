/*
 * Derives and checks the stored PIN hash with OpenSSL. generateSalt makes the salt text, hash
 * decodes it and stretches the PIN with it, and verify repeats that derivation and compares the
 * base64 texts. The salt must therefore be kept along with the hash, and the iteration count must
 * stay the same.
 */
#include "core/security/pin_hasher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace qv {
namespace {

std::string toBase64(const unsigned char* data, int size) {
    // Every started group of 3 bytes gives 4 characters: 16 bytes make 24, 32 make 44. The NUL
    // that EVP_EncodeBlock appends falls on the string's own terminator.
    std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::vector<unsigned char> fromBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) throw std::invalid_argument("salt is not base64");
    // Checked beforehand because EVP_DecodeBlock tolerates surrounding whitespace. A '=' passes
    // only in the last two places.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || (c == '=' && i + 2 >= text.size());
        if (!ok) throw std::invalid_argument("salt is not base64");
    }
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::invalid_argument("salt is not base64");
    // The decoder counts padding as zero bytes: 24 characters ending in "==" give 18, and taking
    // off 2 leaves the 16 salt bytes.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

}  // namespace

std::string PinHasher::generateSalt() const {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes available");
    return toBase64(bytes, sizeof bytes);
}

std::string PinHasher::hash(const std::string& pin, const std::string& salt) const {
    const auto saltBytes = fromBase64(salt);
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), saltBytes.data(),
                          static_cast<int>(saltBytes.size()), iterations_, EVP_sha256(), sizeof key, key) != 1)
        throw std::runtime_error("PIN key derivation failed");
    return toBase64(key, sizeof key);
}

bool PinHasher::verify(const std::string& storedHash, const std::string& pin, const std::string& salt) const {
    std::string computed;
    // Only a malformed salt counts as a mismatch; a failed derivation throws std::runtime_error on
    // to the caller.
    try {
        computed = hash(pin, salt);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return constantTimeEquals(computed, storedHash);
}

bool PinHasher::constantTimeEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

}  // namespace qv
