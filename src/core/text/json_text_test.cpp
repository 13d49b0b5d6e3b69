#include "core/text/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qv {
namespace {

// Byte for byte what the library dumps: quotes, backslashes, every control character, DEL, UTF-8
// and a NUL inside; what is not UTF-8 is refused the same way.
TEST(JsonText, StringsAreWhatTheLibraryDumps) {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const std::vector<std::string> texts = {
        "",         "plain",          "q\"uo\"te", "back\\slash\\", controls,
        "del\x7f",  "\xE8\x8C\x85\xE5\x8F\xB0 \"x\"\n", std::string("nul\0in", 6), "\"", "a\\",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(nlohmann::json(text).dump());
        std::string out = "x";
        appendJsonString(out, text);
        EXPECT_EQ(out, "x" + nlohmann::json(text).dump());
    }
    std::string out;
    EXPECT_THROW(appendJsonString(out, "GBK \xC3\xA9\xCC"), nlohmann::json::type_error);
}

}  // namespace
}  // namespace qv
