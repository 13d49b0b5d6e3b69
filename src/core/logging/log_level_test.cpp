/*
 * Checks the name and label of each standard level, and that other numbers are printed as they
 * are.
 */
#include "core/logging/log_level.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(LogLevelNames, StandardLevelsHaveNamesAndLabelsOthersTheirNumber) {
    // Joining the results lets one comparison per function cover all twelve values. 850 lies
    // between two standard levels and -1 below them all; neither is rounded to a neighbour.
    std::string names, labels;
    for (int level :
         {log_level::kAll, log_level::kFinest, log_level::kFiner, log_level::kFine, log_level::kConfig,
          log_level::kInfo, log_level::kWarning, log_level::kSevere, log_level::kShout, log_level::kOff, 850, -1}) {
        names += logLevelName(level) + " ";
        labels += logLevelLabel(level) + " ";
    }
    EXPECT_EQ(names, "ALL FINEST FINER FINE CONFIG INFO WARNING SEVERE SHOUT OFF 850 -1 ");
    // ALL and OFF have no label of their own.
    EXPECT_EQ(labels, "ALL 追踪 跟踪 调试 配置 信息 警告 错误 严重 OFF 850 -1 ");
}

}  // namespace
}  // namespace qv
