#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cloud {

// Random bytes as unpadded base64url: tokens, ids and secrets of the service.
std::string randomToken(std::size_t bytes = 32);
std::string sha256Hex(std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);

// Argon2id in libsodium's self-describing string form.
// `minimalCost` is for tests only: it makes a hash quick to compute and to guess.
std::string hashPassword(std::string_view password, bool minimalCost = false);
bool verifyPassword(const std::string& hash, std::string_view password);

// Standard padded base64; decode returns false on anything else.
bool base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
bool isLowerHex(std::string_view text, std::size_t length);

}  // namespace qv::cloud
