#include "core/logging/log_level.h"

#include "core/text/number_text.h"

#include <string_view>

namespace qv {
namespace {

// The standard values, their names and the labels of the ones log lines print.
struct NamedLevel {
    int level;
    std::string_view name;
    std::string_view label;  // empty: the name stands for it
};

constexpr NamedLevel kNamedLevels[] = {
    {log_level::kAll, "ALL", ""},
    {log_level::kFinest, "FINEST", "追踪"},
    {log_level::kFiner, "FINER", "跟踪"},
    {log_level::kFine, "FINE", "调试"},
    {log_level::kConfig, "CONFIG", "配置"},
    {log_level::kInfo, "INFO", "信息"},
    {log_level::kWarning, "WARNING", "警告"},
    {log_level::kSevere, "SEVERE", "错误"},
    {log_level::kShout, "SHOUT", "严重"},
    {log_level::kOff, "OFF", ""},
};

const NamedLevel* namedLevel(int level) {
    for (const auto& n : kNamedLevels)
        if (n.level == level) return &n;
    return nullptr;
}

}  // namespace

std::string logLevelName(int level) {
    const NamedLevel* n = namedLevel(level);
    return n ? std::string(n->name) : intText(level);
}

std::string logLevelLabel(int level) {
    const NamedLevel* n = namedLevel(level);
    return n && !n->label.empty() ? std::string(n->label) : logLevelName(level);
}

}  // namespace qv
