#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A 128-bit identifier (RFC 4122), written in the 36-character lower-case form with hyphens.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts the 8-4-4-4-12 form in either case; anything else is absent.
    static std::optional<Uuid> parse(std::string_view text);
    // Version 4 from the system's secure random source.
    static Uuid random();
    // Version 5: SHA-1 over the namespace's 16 bytes and the UTF-8 bytes of the name.
    static Uuid nameBased(const Uuid& ns, std::string_view name);

    int version() const { return bytes[6] >> 4; }
    std::string toString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The RFC 4122 URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
const Uuid& urlNamespaceUuid();

// A fresh random (version 4) identifier as text.
std::string newUuidV4();

}  // namespace qv
