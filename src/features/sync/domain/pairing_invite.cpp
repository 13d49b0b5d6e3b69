/*
 * Makes the fingerprints and the QR text of a pairing invite, and reads such a text back on the
 * scanning side. The text carries a hash of the public key rather than the key itself, and the
 * secret key is not part of it. Reading returns nothing for a text without a usable pairId and
 * code.
 */
#include "features/sync/domain/pairing_invite.h"

#include "core/text/ascii.h"
#include "core/text/outside_json.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace qv {

std::string pairingKeyFingerprint(const sync_crypto::Bytes& publicKey) {
    return sync_crypto::hexLower(sync_crypto::sha256(publicKey));
}

// A hash that starts with a1b2c3d4 becomes "A1B2-C3D4".
std::string shortPairingKeyFingerprint(const sync_crypto::Bytes& publicKey) {
    std::string hex = pairingKeyFingerprint(publicKey).substr(0, 8);
    for (auto& c : hex) c = asciiUpper(c);
    return hex.substr(0, 4) + "-" + hex.substr(4);
}

PairingInvite::PairingInvite(std::string pairId, std::string code, std::int64_t expiresAt,
                             sync_crypto::X25519KeyPair keyPair)
    : pairId_(std::move(pairId)), code_(std::move(code)), expiresAt_(expiresAt), keyPair_(std::move(keyPair)) {}

// Copies of an invite own separate key bytes, so each one wipes its own when it ends.
PairingInvite::~PairingInvite() {
    sync_crypto::wipe(keyPair_.secretKey);
}

std::string PairingInvite::keyFingerprint() const {
    return pairingKeyFingerprint(keyPair_.publicKey);
}

std::string PairingInvite::shortKeyFingerprint() const {
    return shortPairingKeyFingerprint(keyPair_.publicKey);
}

std::string PairingInvite::payload() const {
    // The ordered type keeps the keys in the order they are added; the plain json type would sort
    // them.
    nlohmann::ordered_json j;
    j["pairId"] = pairId_;
    j["code"] = code_;
    j["v"] = 1;
    j["pk"] = keyFingerprint();
    return j.dump();
}

std::optional<ScannedPairingInvite> parsePairingPayload(std::string_view text) {
    const auto j = tryParseOutsideJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    const auto pairId = j->find("pairId");
    const auto code = j->find("code");
    // The type is tested before the read because get throws on a value of another type.
    if (pairId == j->end() || !pairId->is_string() || pairId->get<std::string>().empty()) return std::nullopt;
    if (code == j->end() || !code->is_string()) return std::nullopt;
    ScannedPairingInvite out{pairId->get<std::string>(), code->get<std::string>(), std::nullopt};
    // A missing or non-text pk leaves the fingerprint unset and the invite is still accepted.
    if (const auto pk = j->find("pk"); pk != j->end() && pk->is_string()) out.keyFingerprint = pk->get<std::string>();
    return out;
}

}  // namespace qv
