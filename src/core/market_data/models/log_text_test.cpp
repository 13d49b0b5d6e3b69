/*
 * Checks the log text helpers on literal inputs: which characters are dropped, which multi-byte
 * ones survive, and how a date-time prints.
 */
#include "core/market_data/models/log_text.h"

#include "core/time/date_time.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LogText, OutsideTextCannotBreakALogLine) {
    // Each pair is input and expected output. The text with a NUL passes its length, as a plain
    // literal would end there, and "end" is a separate literal so that its e is not read as a hex
    // digit.
    const std::pair<std::string, std::string> cases[] = {
        {"Apple Inc.", "Apple Inc."},
        {"a\nb\r\nc\td", "abcd"},
        {std::string("nul\0here", 8), "nulhere"},
        {"esc\x1b[2Jdel\x7f", "esc[2Jdel"},
        {"c1\xc2\x85next\xc2\x9f"
         "end",
         "c1nextend"},  // NEL and APC
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "linepara"},
        {"\xc2\xa0nbsp and \xc2\xa9 stay", "\xc2\xa0nbsp and \xc2\xa9 stay"},
        {"贵州茅台 \xe2\x80\x94 ok", "贵州茅台 \xe2\x80\x94 ok"},
        {"cut\xc2", "cut\xc2"},  // a lone lead byte at the end is left alone
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(singleLineForLog(in), out) << in;
}

TEST(LogText, DateTimesPrintWithASpace) {
    EXPECT_EQ(logDateTime(DateTime::utc(2024, 3, 5)), "2024-03-05 00:00:00.000Z");
}

}  // namespace
}  // namespace qv
