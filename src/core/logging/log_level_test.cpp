#include "core/logging/log_level.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LogLevelNames, StandardLevelsHaveNamesAndLabelsOthersTheirNumber) {
    struct Case {
        int level;
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {log_level::kAll, "ALL", "ALL"},
        {log_level::kFinest, "FINEST", "追踪"},
        {log_level::kFiner, "FINER", "跟踪"},
        {log_level::kFine, "FINE", "调试"},
        {log_level::kConfig, "CONFIG", "配置"},
        {log_level::kInfo, "INFO", "信息"},
        {log_level::kWarning, "WARNING", "警告"},
        {log_level::kSevere, "SEVERE", "错误"},
        {log_level::kShout, "SHOUT", "严重"},
        {log_level::kOff, "OFF", "OFF"},
        {850, "850", "850"},
        {-1, "-1", "-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logLevelName(c.level), c.name) << c.level;
        EXPECT_EQ(logLevelLabel(c.level), c.label) << c.level;
    }
}

}  // namespace
}  // namespace qv
