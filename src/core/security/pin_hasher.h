#pragma once

#include <string>

namespace qv {

// The salted PIN hash: PBKDF2-HMAC-SHA-256 over the PIN's UTF-8 bytes, the salt being the base64
// decoding of the salt text; 32 bytes out, written as padded standard base64.
class PinHasher {
public:
    static constexpr int kIterations = 120000;

    explicit PinHasher(int iterations = kIterations) : iterations_(iterations) {}
    int iterations() const { return iterations_; }

    // 16 bytes from the secure random source, as base64 (24 characters).
    std::string generateSalt() const;
    // Throws std::invalid_argument when the salt is not base64.
    std::string hash(const std::string& pin, const std::string& salt) const;
    // False for a salt that is not base64 as well as for a wrong PIN.
    bool verify(const std::string& storedHash, const std::string& pin, const std::string& salt) const;

    // Compares the UTF-8 bytes of both texts without stopping at the first difference.
    static bool constantTimeEquals(const std::string& a, const std::string& b);

private:
    int iterations_;
};

}  // namespace qv
