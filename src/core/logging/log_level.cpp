#include "core/logging/log_level.h"

#include "core/text/number_text.h"

namespace qv {

std::string logLevelName(int level) {
    switch (level) {
    case log_level::kAll:
        return "ALL";
    case log_level::kFinest:
        return "FINEST";
    case log_level::kFiner:
        return "FINER";
    case log_level::kFine:
        return "FINE";
    case log_level::kConfig:
        return "CONFIG";
    case log_level::kInfo:
        return "INFO";
    case log_level::kWarning:
        return "WARNING";
    case log_level::kSevere:
        return "SEVERE";
    case log_level::kShout:
        return "SHOUT";
    case log_level::kOff:
        return "OFF";
    default:
        return intText(level);
    }
}

std::string logLevelLabel(int level) {
    switch (level) {
    case log_level::kFinest:
        return "追踪";
    case log_level::kFiner:
        return "跟踪";
    case log_level::kFine:
        return "调试";
    case log_level::kConfig:
        return "配置";
    case log_level::kInfo:
        return "信息";
    case log_level::kWarning:
        return "警告";
    case log_level::kSevere:
        return "错误";
    case log_level::kShout:
        return "严重";
    default:
        return logLevelName(level);
    }
}

}  // namespace qv
