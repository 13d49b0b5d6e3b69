#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace qv::bench {

// Resident memory of the process from /proc/self/status, in KiB: the current size (VmRSS) and the
// peak (VmHWM). resetPeak() starts a new peak window at the current size.
struct MemoryProbe {
    static std::int64_t readKiB(const char* key) {
        std::ifstream status("/proc/self/status");
        std::string line;
        const std::string prefix = std::string(key) + ":";
        while (std::getline(status, line)) {
            if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
        }
        return -1;
    }
    static std::int64_t currentKiB() { return readKiB("VmRSS"); }
    static std::int64_t peakKiB() { return readKiB("VmHWM"); }
    static bool resetPeak() {
        std::ofstream refs("/proc/self/clear_refs");
        refs << "5";
        return static_cast<bool>(refs);
    }
};

}  // namespace qv::bench
