#include "features/dashboard/domain/widget_target_value_kind.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using K = WidgetTargetValueKind;

TEST(WidgetTargetValueKindTest, MatchesTheTrimmedTextExactly) {
    const struct {
        std::optional<std::string_view> text;
        std::optional<K> kind;
    } cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},     {"   ", std::nullopt},  {" ratio ", K::ratio},
        {"Ratio", std::nullopt},      {"price", K::price},    {"amount", K::amount}, {"count", K::count},
        {"number", K::number},        {"weight", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(widgetTargetValueKindTryParse(c.text), c.kind) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace qv
