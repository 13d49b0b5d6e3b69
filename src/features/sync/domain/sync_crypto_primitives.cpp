/*
 * Wraps libsodium and OpenSSL behind byte vectors; OpenSSL serves only the HKDF derivation. The
 * functions that encode base64, hash, encrypt or work with X25519 keys start libsodium before they
 * use it. A base64 text, sealed message or peer key that does not pass comes back as nothing,
 * while a wrong cipher key or nonce size, a failed start or a failed derivation throws.
 */
#include "features/sync/domain/sync_crypto_primitives.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace qv::sync_crypto {

namespace {

// The static runs sodium_init once, even when several threads arrive together, and keeps its
// result, so a failed start throws again on each later call. A result of 1 means already started,
// hence only negative values count as failure.
void ensureSodium() {
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("The cryptography library could not start.");
}

}  // namespace

RandomSource secureRandom() {
    // Started here because the returned function draws its bytes without a check of its own.
    ensureSodium();
    return [](std::uint8_t* out, std::size_t size) { randombytes_buf(out, size); };
}

Bytes randomBytes(const RandomSource& random, std::size_t size) {
    Bytes out(size);
    // The source is not called for zero bytes, when data() may be null.
    if (size) random(out.data(), size);
    return out;
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    ensureSodium();
    // The length includes a terminating zero: 3 bytes need 4 characters plus 1.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    ensureSodium();
    // Padded base64 comes in groups of four characters, each giving at most three bytes. "QQ=="
    // gets room for 3 and is cut to the 1 byte decoded.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out(text.size() / 4 * 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so text left over has to be refused here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(length);
    return out;
}

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: 0x3f gives "3f".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    ensureSodium();
    Bytes out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(out.data(), data, size);
    return out;
}

Bytes hkdfSha256(const Bytes& ikm, std::string_view salt, std::string_view info, std::size_t length) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    Bytes out(length);
    // Goes in as the room in the buffer and comes out as the bytes written; a difference counts as
    // failure.
    std::size_t outLength = length;
    // OpenSSL refuses an empty salt buffer pointer; a zero-length salt is the RFC's "not provided" case.
    static const unsigned char none = 0;
    const auto* saltBytes = salt.empty() ? &none : reinterpret_cast<const unsigned char*>(salt.data());
    // The settings are accepted only after derive_init, and the chain stops at the first failure.
    // HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes, so a longer request throws.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), saltBytes, static_cast<int>(salt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &outLength) <= 0 || outLength != length)
        throw std::runtime_error("Key derivation failed.");
    return out;
}

// The result does not contain the nonce, so the caller must keep it for opening, and must not use
// it twice with one key. Five plain bytes give 21 sealed ones.
Bytes xchachaSeal(const Bytes& key, const Bytes& nonce, const std::uint8_t* plain, std::size_t size,
                  std::string_view associatedData) {
    ensureSodium();
    if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes)
        throw std::invalid_argument("XChaCha20-Poly1305 needs a 32-byte key and a 24-byte nonce");
    Bytes out(size + kXChaChaTagBytes);
    unsigned long long outLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data(), &outLength, plain, size, reinterpret_cast<const unsigned char*>(associatedData.data()),
        associatedData.size(), nullptr, nonce.data(), key.data());
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

std::optional<Bytes> xchachaOpen(const Bytes& key, const Bytes& nonce, const std::uint8_t* sealed, std::size_t size,
                                 std::string_view associatedData) {
    ensureSodium();
    if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes)
        throw std::invalid_argument("XChaCha20-Poly1305 needs a 32-byte key and a 24-byte nonce");
    // Must come before the subtraction, which would wrap to a huge size for a shorter input.
    // Exactly 16 bytes are a tag alone and can open to an empty plaintext.
    if (size < kXChaChaTagBytes) return std::nullopt;
    Bytes out(size - kXChaChaTagBytes);
    unsigned long long outLength = 0;
    // The tag also covers the associated data, so opening needs the same bytes that were given to
    // the seal.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            out.data(), &outLength, nullptr, sealed, size, reinterpret_cast<const unsigned char*>(associatedData.data()),
            associatedData.size(), nonce.data(), key.data()) != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

X25519KeyPair x25519KeyPair(const RandomSource& random) {
    ensureSodium();
    X25519KeyPair pair;
    // Any 32 random bytes will do as a secret key: libsodium fixes the bits that X25519 prescribes
    // during the multiplication.
    pair.secretKey = randomBytes(random, crypto_scalarmult_SCALARBYTES);
    pair.publicKey.resize(crypto_scalarmult_BYTES);
    crypto_scalarmult_base(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

std::optional<Bytes> x25519Shared(const Bytes& secretKey, const Bytes& peerPublicKey) {
    ensureSodium();
    // crypto_scalarmult takes bare pointers and reads 32 bytes from each, so the sizes are checked
    // first.
    if (secretKey.size() != kX25519Bytes || peerPublicKey.size() != kX25519Bytes) return std::nullopt;
    Bytes shared(crypto_scalarmult_BYTES);
    // libsodium refuses low-order points and an all-zero result.
    if (crypto_scalarmult(shared.data(), secretKey.data(), peerPublicKey.data()) != 0) return std::nullopt;
    return shared;
}

void wipe(Bytes& bytes) {
    // Unlike a plain memset, sodium_memzero is not dropped by the optimiser when the buffer is not
    // read again. The vector keeps its size.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace qv::sync_crypto
