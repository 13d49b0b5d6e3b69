/*
 * Runs one table through the value kind parser: missing, blank, padded, wrongly cased and unknown
 * text, and the name of each kind.
 */
#include "features/dashboard/domain/widget_target_value_kind.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using ValueKind = WidgetTargetValueKind;

TEST(WidgetTargetValueKindTest, MatchesTheTrimmedTextExactly) {
    const struct {
        std::optional<std::string_view> text;
        std::optional<ValueKind> kind;
    } cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},     {"   ", std::nullopt},  {" ratio ", ValueKind::ratio},
        {"Ratio", std::nullopt},      {"price", ValueKind::price},    {"amount", ValueKind::amount}, {"count", ValueKind::count},
        {"number", ValueKind::number},        {"weight", std::nullopt},
    };
    // The fallback text only labels a failure, since a row may hold no text to print.
    for (const auto& c : cases) EXPECT_EQ(widgetTargetValueKindTryParse(c.text), c.kind) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace qv
