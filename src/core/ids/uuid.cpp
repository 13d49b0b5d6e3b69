/*
 * Converts 128-bit identifiers between text and bytes and makes new ones, either random or derived
 * from a namespace and a name. The makers fill the bytes first and stamp the version and variant
 * bits last, so those six bits never keep random or hashed values. What toString() writes, parse()
 * reads back to an equal value.
 */
#include "core/ids/uuid.h"

#include "core/text/hex_digit.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <uuid/uuid.h>

#include <sys/random.h>

#include <cerrno>

namespace qv {
namespace {

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid out;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups between hyphens have even lengths, so a pair never straddles a hyphen and i +
        // 1 stays within the 36 characters; exactly 16 bytes get written.
        const int hi = hexDigitValue(text[i]);
        const int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

Uuid Uuid::random() {
    Uuid out;
    // The kernel's generator directly: libuuid reseeds a libc generator on every call to mix into the same
    // bytes, which cost more than the rows of a bulk write that takes an id each.
    std::size_t got = 0;
    while (got < out.bytes.size()) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // resumes at got.
        const ssize_t n = getrandom(out.bytes.data() + got, out.bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            uuid_t raw;  // no getrandom here: libuuid finds another source
            uuid_generate_random(raw);
            for (std::size_t i = 0; i < 16; ++i) out.bytes[i] = raw[i];
            return out;
        }
    }
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
    return out;
}

Uuid Uuid::nameBased(const Uuid& ns, std::string_view name) {
    std::string input(reinterpret_cast<const char*>(ns.bytes.data()), ns.bytes.size());
    input.append(name);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length < 16)
        throw std::runtime_error("SHA-1 不可用");
    Uuid out;
    // SHA-1 yields 20 bytes; the last four are dropped.
    for (std::size_t i = 0; i < 16; ++i) out.bytes[i] = digest[i];
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x50);
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
    return out;
}

std::string Uuid::toString() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Counted in bytes, these are the text positions 8, 13, 18 and 23 that parse() expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

const Uuid& urlNamespaceUuid() {
    static const Uuid ns = *Uuid::parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    return ns;
}

std::string newUuidV4() {
    return Uuid::random().toString();
}

}  // namespace qv
