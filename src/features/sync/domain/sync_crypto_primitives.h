#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sync_crypto {

using Bytes = std::vector<std::uint8_t>;

// Fills the buffer from the platform's cryptographically secure random source. Tests inject their own.
using RandomSource = std::function<void(std::uint8_t* out, std::size_t size)>;
RandomSource secureRandom();
Bytes randomBytes(const RandomSource& random, std::size_t size);

// Standard padded base64.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& data) { return base64Encode(data.data(), data.size()); }
// Strict standard padded base64; nothing for any other text (the empty text decodes to no bytes).
std::optional<Bytes> base64Decode(std::string_view text);

std::string hexLower(const std::uint8_t* data, std::size_t size);
inline std::string hexLower(const Bytes& data) { return hexLower(data.data(), data.size()); }

Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(std::string_view text) {
    return sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline Bytes sha256(const Bytes& data) { return sha256(data.data(), data.size()); }

// HKDF with HMAC-SHA-256 (RFC 5869).
Bytes hkdfSha256(const Bytes& ikm, std::string_view salt, std::string_view info, std::size_t length = 32);

inline constexpr std::size_t kXChaChaKeyBytes = 32;
inline constexpr std::size_t kXChaChaNonceBytes = 24;
inline constexpr std::size_t kXChaChaTagBytes = 16;

// XChaCha20-Poly1305 (IETF): ciphertext followed by the 16-byte tag.
Bytes xchachaSeal(const Bytes& key, const Bytes& nonce, const std::uint8_t* plain, std::size_t size,
                  std::string_view associatedData);
// The plaintext, or nothing when the tag does not match.
std::optional<Bytes> xchachaOpen(const Bytes& key, const Bytes& nonce, const std::uint8_t* sealed, std::size_t size,
                                 std::string_view associatedData);

inline constexpr std::size_t kX25519Bytes = 32;
struct X25519KeyPair {
    Bytes publicKey;
    Bytes secretKey;
};
X25519KeyPair x25519KeyPair(const RandomSource& random);
// The shared secret, or nothing for a peer key that is not 32 bytes or of low order (the result would be
// predictable, so a peer could force a known pairing key).
std::optional<Bytes> x25519Shared(const Bytes& secretKey, const Bytes& peerPublicKey);

// Zeroes key material before its memory is given back.
void wipe(Bytes& bytes);

}  // namespace qv::sync_crypto
