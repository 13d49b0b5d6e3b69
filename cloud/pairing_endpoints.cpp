/*
 * Passes a wrapped key between devices of one user through a session kept in the store.
 * startPairing saves a pending session with the hash of a code, approvePairing takes the code
 * together with the wrapped key, and pairingResult hands that key out. The later steps look the
 * session up through ownPairing and judge its state through pairingStatus, so ownership and expiry
 * are decided in one place.
 */
#include "pairing_endpoints.h"

#include "cloud_crypto.h"
#include "request_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qv::cloud {

using json = nlohmann::json;

PairingRecord PairingEndpoints::ownPairing(const Caller& caller, const std::string& id) {
    auto pairing = context_.store().pairingById(id);
    // Another user's session gives the same 404 as an unknown id, so the answer does not reveal
    // that the id exists.
    if (!pairing || pairing->userId != caller.token.userId)
        throw ApiError{404, "not_found", "No such pairing session."};
    return *pairing;
}

std::string PairingEndpoints::pairingStatus(const PairingRecord& p) const {
    // Expiry is worked out on reading and not written back. It applies to pending sessions only,
    // from the very millisecond of expiresAt; an approved one still reads as approved afterwards.
    return p.status == "pending" && p.expiresAt <= context_.now() ? "expired" : p.status;
}

void PairingEndpoints::startPairing(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const json body = context_.parseBody(req);
    PairingRecord p;
    p.ephemeralPub = needText(body, "ephemeralPub", "ephemeralPub", 64);
    needBase64(p.ephemeralPub, 32, "ephemeralPub");
    p.codeHash = needText(body, "codeHash", "codeHash", 64);
    // Approval compares this text with sha256Hex(code) character by character, so the letter case
    // has to be fixed here.
    if (!isLowerHex(p.codeHash, 64)) throw invalid("codeHash", "must be 64 lower-case hexadecimal digits");
    context_.sweep();
    p.id = "pair_" + randomToken(16);
    p.userId = caller.token.userId;
    p.deviceId = caller.device.id;
    p.status = "pending";
    // The option is in seconds and the clock in milliseconds: a setting of 300 adds 300,000.
    p.expiresAt = context_.now() + context_.options().pairingSeconds * 1000;
    context_.store().savePairing(p);
    sendJson(res, 200, {{"pairId", p.id}, {"expiresAt", p.expiresAt}});
}

void PairingEndpoints::pairingSession(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const PairingRecord p = ownPairing(caller, req.matches[1]);
    sendJson(res, 200,
             {{"pairId", p.id}, {"ephemeralPub", p.ephemeralPub}, {"status", pairingStatus(p)}, {"expiresAt", p.expiresAt}});
}

void PairingEndpoints::approvePairing(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    PairingRecord p = ownPairing(caller, req.matches[1]);
    const json body = context_.parseBody(req);
    const std::string code = needText(body, "code", "code", 32);
    const std::string approverPub = needText(body, "approverPub", "approverPub", 64);
    needBase64(approverPub, 32, "approverPub");
    const std::string wrapped = needText(body, "wrapped", "wrapped", 128);
    needBase64(wrapped, 48, "wrapped");
    const std::string nonce = needText(body, "nonce", "nonce", 64);
    needBase64(nonce, 24, "nonce");
    // The body has been checked by now, so a malformed request uses up none of the limited code
    // checks. This status comes from the copy read above and may be outdated, which is why the
    // claim and the approval below can still refuse.
    if (pairingStatus(p) != "pending") throw ApiError{409, "conflict", "This pairing session is not pending."};
    // A few checks at most, since the code has only six digits: each is counted in the store before the code is
    // compared, so parallel guesses cannot get more.
    constexpr int kMaxChecks = 5;
    auto claimed = context_.store().claimPairingCheck(p.id, context_.now(), kMaxChecks);
    if (!claimed) throw ApiError{409, "conflict", "This pairing session is not pending."};
    if (!constantTimeEquals(sha256Hex(code), claimed->codeHash)) {
        // A wrong code ends the session once the claimed record's count has reached 5; at 4 it
        // stays open for another try.
        if (claimed->failedAttempts >= kMaxChecks) context_.store().failPairing(p.id);
        throw ApiError{403, "forbidden", "The pairing code is wrong."};
    }
    // A right code is not enough by itself: the store can still refuse, for instance when the
    // session changed after the claim, and that is answered as a conflict.
    if (!context_.store().approvePairing(p.id, approverPub, wrapped, nonce))
        throw ApiError{409, "conflict", "This pairing session is not pending."};
    sendJson(res, 200, json::object());
}

void PairingEndpoints::pairingResult(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const PairingRecord p = ownPairing(caller, req.matches[1]);
    // Only the device that opened the session receives the wrapped key.
    if (p.deviceId != caller.device.id) throw ApiError{404, "not_found", "No such pairing session."};
    const std::string state = pairingStatus(p);
    // 409 means the caller can ask again later. A pending session past its time reads as "expired"
    // and so gets the final 404 below.
    if (state == "pending") throw ApiError{409, "conflict", "The pairing session is not approved yet."};
    if (state != "approved") throw ApiError{404, "not_found", "The pairing session has ended."};
    sendJson(res, 200, {{"pairId", p.id}, {"approverPub", p.approverPub}, {"wrapped", p.wrapped}, {"nonce", p.nonce}});
}

}  // namespace qv::cloud
