/*
 * Checks a table of stored accent texts against the colour each must parse to, or none.
 */
#include "features/dashboard/presentation/dashboard_accent.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DashboardAccentTest, ReadsStoredAccentTexts) {
    // Six digits gain opaque alpha, eight carry their own, three stay a bare number with zero
    // alpha, and nine keep the low 32 bits.
    const struct {
        std::optional<std::string> text;
        std::optional<QRgb> rgba;
    } cases[] = {
        {"#2F80ED", 0xFF2F80EDu}, {"2F80ED", 0xFF2F80EDu}, {" #14b8a6 ", 0xFF14B8A6u},
        {"802F80ED", 0x802F80EDu}, {"FFF", 0x00000FFFu},   {"#", std::nullopt},
        {"", std::nullopt},        {"   ", std::nullopt}, {std::nullopt, std::nullopt},
        {"#GG0000", std::nullopt}, {"-12", std::nullopt}, {"1FF2F80ED", 0xFF2F80EDu},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDashboardAccent(c.text), c.rgba) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace qv
