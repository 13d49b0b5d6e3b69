// libFuzzer entry for the exact JSON reader: every input must keep the rules of exactJsonViolation.
//   cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_FUZZ=ON
//   cmake --build build-fuzz --target exact_json_fuzz && build-fuzz/tests/fuzz/exact_json_fuzz -max_total_time=60

#include "fuzz/exact_json_fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string violation =
        qv::fuzz::exactJsonViolation(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!violation.empty()) {
        std::fprintf(stderr, "exact JSON reader: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
