#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::bip39 {

// The standard English list of 2048 words.
const std::array<std::string_view, 2048>& englishWords();

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy: words separated by single spaces, the checksum in
// the last word. Any other length throws std::invalid_argument.
std::string entropyToMnemonic(const std::vector<std::uint8_t>& entropy);

// The entropy of a mnemonic already normalised to lower-case words separated by single spaces; nothing when a
// word is not in the list, the word count is not 12, 15, 18, 21 or 24, or the checksum does not match.
std::optional<std::vector<std::uint8_t>> mnemonicToEntropy(std::string_view mnemonic);

}  // namespace qv::bip39
