/*
 * Checks identifiers against fixed name-based results, the version and variant bits of random
 * ones, and the shapes that parsing must refuse. The random tests rely on repetition: enough draws
 * make a stuck bit or a repeated value show up.
 */
#include "core/ids/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace qv {
namespace {

TEST(Uuid, NameBasedMatchesTheStandardVectors) {
    const Uuid dns = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(Uuid::nameBased(dns, "python.org").toString(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(Uuid::nameBased(urlNamespaceUuid(), "https://www.python.org/").toString(),
              "5406f80d-92e9-51cd-a176-77445955e733");
    EXPECT_EQ(Uuid::nameBased(dns, "python.org").version(), 5);
}

TEST(Uuid, RandomIsVersion4WithTheRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = Uuid::random();
        EXPECT_EQ(id.version(), 4);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        const std::string text = newUuidV4();
        EXPECT_EQ(text.size(), 36u);
        // Character 14 opens the third group, which is the high half of byte 6.
        EXPECT_EQ(text[14], '4');
        // insert() reports false for a text already in the set, so a duplicate fails here.
        EXPECT_TRUE(seen.insert(text).second);
    }
}

TEST(Uuid, RandomSetsEveryFreeBitBothWays) {
    // Each of the 122 bits outside the version and variant is seen as 0 and as 1 over a few hundred ids:
    // no byte is left unfilled or fixed.
    std::array<std::uint8_t, 16> ones{}, zeros{};
    for (int i = 0; i < 512; ++i) {
        const Uuid id = Uuid::random();
        for (std::size_t b = 0; b < 16; ++b) {
            ones[b] |= id.bytes[b];
            zeros[b] |= static_cast<std::uint8_t>(~id.bytes[b]);
        }
    }
    for (std::size_t b = 0; b < 16; ++b) {
        // Bits that never vary are masked in before comparing: the high half of byte 6 is always
        // 0100, so neither accumulator alone could reach 0xFF there.
        const std::uint8_t fixed = b == 6 ? 0xF0 : b == 8 ? 0xC0 : 0x00;
        EXPECT_EQ(ones[b] | fixed, 0xFF) << b;
        EXPECT_EQ(zeros[b] | fixed, 0xFF) << b;
    }
}

TEST(Uuid, ParseAcceptsOnlyTheCanonicalShape) {
    const auto upper = Uuid::parse("6BA7B811-9DAD-11D1-80B4-00C04FD430C8");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->toString(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    // In order: empty, one character short, no hyphens, a bad last digit, the right length with a
    // hyphen misplaced, and a brace as first digit.
    for (const char* text : {"", "6ba7b811-9dad-11d1-80b4-00c04fd430c", "6ba7b8119dad11d180b400c04fd430c8",
                             "6ba7b811-9dad-11d1-80b4-00c04fd430cg", "6ba7b811-9dad-11d1-80b400c04fd430c8-",
                             "{ba7b811-9dad-11d1-80b4-00c04fd430c8"})
        EXPECT_FALSE(Uuid::parse(text)) << text;
}

}  // namespace
}  // namespace qv
