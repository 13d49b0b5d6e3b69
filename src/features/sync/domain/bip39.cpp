/*
 * Turns raw entropy into a phrase of list words and back, by treating the data as one bit string
 * cut into 11-bit groups. Encoding appends the leading bits of the entropy's SHA-256 as a
 * checksum; decoding rebuilds the bit string, cuts the checksum off and compares it with a fresh
 * hash. Both directions count bits from the top of each byte and use a word's position in the list
 * as its 11-bit value, so the list's order is part of the format.
 */
#include "features/sync/domain/bip39.h"

#include "features/sync/domain/sync_crypto_primitives.h"

#include <algorithm>
#include <stdexcept>

namespace qv::bip39 {

const std::array<std::string_view, 2048>& englishWords() {
    static constexpr std::array<std::string_view, 2048> words{
#include "features/sync/domain/bip39_english_words.inc"
    };
    return words;
}

namespace {

// Bit 0 is the top bit of byte 0; bit 9 is read from byte 1 with a shift of 6. The index is not
// checked against the size.
bool bitAt(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

std::string entropyToMnemonic(const std::vector<std::uint8_t>& entropy) {
    const std::size_t n = entropy.size();
    if (n < 16 || n > 32 || n % 4 != 0) throw std::invalid_argument("BIP-39 entropy must be 16 to 32 bytes, by 4");
    std::vector<std::uint8_t> bits = entropy;
    // One hash byte is enough, since the checksum has one bit per 32 bits of entropy: 4 for 16
    // bytes, 8 for 32.
    bits.push_back(sync_crypto::sha256(entropy)[0]);
    // 16 bytes give 128 + 4 = 132 bits, so 12 words; 32 bytes give 256 + 8 = 264 bits, so 24
    // words.
    const std::size_t totalBits = n * 8 + n * 8 / 32;
    std::string out;
    for (std::size_t w = 0; w < totalBits / 11; ++w) {
        unsigned index = 0;
        for (std::size_t b = 0; b < 11; ++b) index = index << 1 | (bitAt(bits, w * 11 + b) ? 1u : 0u);
        if (w) out += ' ';
        out += englishWords()[index];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> mnemonicToEntropy(std::string_view mnemonic) {
    std::vector<unsigned> indexes;
    const auto& words = englishWords();
    std::size_t pos = 0;
    // The equality lets an empty phrase or a trailing space produce one last empty word, which is
    // refused below. After a normal last word pos is size + 1 and the loop ends.
    while (pos <= mnemonic.size()) {
        const auto space = std::min(mnemonic.find(' ', pos), mnemonic.size());
        const auto word = mnemonic.substr(pos, space - pos);
        // The list is sorted, so a binary search finds a word.
        const auto it = std::lower_bound(words.begin(), words.end(), word);
        if (word.empty() || it == words.end() || *it != word) return std::nullopt;
        indexes.push_back(static_cast<unsigned>(it - words.begin()));
        pos = space + 1;
    }
    const std::size_t count = indexes.size();
    if (count < 12 || count > 24 || count % 3 != 0) return std::nullopt;
    const std::size_t totalBits = count * 11;
    // One bit in 33 is checksum: 12 words hold 132 bits, 4 of checksum and 128 of entropy.
    const std::size_t checksumBits = totalBits / 33;
    const std::size_t entropyBits = totalBits - checksumBits;
    std::vector<std::uint8_t> bits((totalBits + 7) / 8, 0);
    for (std::size_t w = 0; w < count; ++w)
        for (std::size_t b = 0; b < 11; ++b)
            if (indexes[w] >> (10 - b) & 1) {
                const std::size_t i = w * 11 + b;
                bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            }
    std::vector<std::uint8_t> entropy(bits.begin(), bits.begin() + static_cast<long>(entropyBits / 8));
    // Keeps the top checksumBits of the hash byte: a shift of 4 for 12 words, of 0 for 24.
    const std::uint8_t expected = sync_crypto::sha256(entropy)[0] >> (8 - checksumBits);
    unsigned got = 0;
    for (std::size_t b = 0; b < checksumBits; ++b) got = got << 1 | (bitAt(bits, entropyBits + b) ? 1u : 0u);
    if (got != expected) return std::nullopt;
    return entropy;
}

}  // namespace qv::bip39
