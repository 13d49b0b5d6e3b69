/*
 * Checks the bundle reader, the bundle writer and the single-value helpers. One test runs a table
 * of refused and accepted documents through readFailure and then looks at the defaults of a small
 * valid one. Another writes a bundle, compares key order and date texts, and reads it back. The
 * last covers value readers, currency pairs and file stamps. Expectations that depend on local
 * time come after a ScopedTimeZone, because they would otherwise change with the machine's zone.
 */
#include "features/export/domain/export_models.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Json = nlohmann::ordered_json;
// A fixed clock, so that fallback dates can be compared exactly.
const DateTime kNow = DateTime::utc(2025, 6, 1, 12);

// Folds both outcomes into one string, the message or "<read>", so a single table can hold refused
// and accepted inputs. An exception of another type is not caught here and fails the test.
std::string readFailure(const std::string& text) {
    try {
        ExportBundle::fromJsonString(text, kNow);
    } catch (const BundleValidationException& e) {
        return e.message();
    }
    return "<read>";
}

TEST(ExportModelsTest, TheReaderRejectsWithItsSixMessagesAndToleratesTheRest) {
    struct Case {
        std::string text;
        std::string failure;  // a prefix for the parser's own message
    } cases[] = {
        {"{\"schemaVersion\": 1", "JSON 无法解析："},
        {"[1, 2]", "JSON 根节点必须是对象。"},
        {"null", "JSON 根节点必须是对象。"},
        {"{}", "缺少 schemaVersion。"},
        {R"({"schemaVersion": null})", "缺少 schemaVersion。"},
        // There, but not a number: said so, not called missing.
        {R"({"schemaVersion": "one"})", "schemaVersion 不是数字。"},
        {R"({"schemaVersion": ""})", "schemaVersion 不是数字。"},
        {R"({"schemaVersion": true})", "schemaVersion 不是数字。"},
        {R"({"schemaVersion": [1]})", "schemaVersion 不是数字。"},
        {R"({"schemaVersion": {"v": 1}})", "schemaVersion 不是数字。"},
        {R"({"schemaVersion": 2})", "不支持的 schemaVersion：2（当前仅支持 1）。"},
        {R"({"schemaVersion": 1, "quotes": {}})", "quotes 必须是数组。"},
        {R"({"schemaVersion": 1, "quotes": "x"})", "quotes 必须是数组。"},
        {R"({"schemaVersion": 1, "quotes": [1]})", "quotes 中包含非对象行。"},
        {R"({"schemaVersion": 1, "importTemplates": [{}, null]})", "importTemplates 中包含非对象行。"},
        {R"({"schemaVersion": 1})", "<read>"},
        {R"({"schemaVersion": "1"})", "<read>"},
        {R"({"schemaVersion": 1.0})", "<read>"},
        {R"({"schemaVersion": 1, "quotes": null, "exportedAt": 5})", "<read>"},
        {std::string(300, '[') + std::string(300, ']'), "JSON 无法解析："},  // nesting does not crash
        // A text beyond the bound is refused with its place, a key with its object's.
        {R"({"schemaVersion": 1, "activities": [{}, {"id": "a", "notes": ")" + std::string(kMaxBundleTextBytes + 1, 'n') +
             R"("}]})",
         "activities[1].notes 的文本过长（超过 4194304 字节）。"},
        {R"({"schemaVersion": 1, "settings": {"appKv": {"k": ")" + std::string(kMaxBundleTextBytes + 1, 'v') + R"("}}})",
         "settings.appKv.k 的文本过长（超过 4194304 字节）。"},
        {R"({"schemaVersion": 1, "quotes": [{")" + std::string(kMaxBundleTextBytes + 1, 'k') + R"(": 1}]})",
         "quotes[0] 的文本过长（超过 4194304 字节）。"},
        {"\"" + std::string(kMaxBundleTextBytes + 1, 't') + "\"", "JSON 的文本过长（超过 4194304 字节）。"},
        {R"({"schemaVersion": 1, "activities": [{"notes": ")" + std::string(kMaxBundleTextBytes, 'n') + R"("}]})",
         "<read>"},
    };
    for (const auto& c : cases) {
        const std::string got = readFailure(c.text);
        // Compares only as many bytes as the expected text has, so "JSON 无法解析：" matches whatever
        // reason follows it. The output is cut to 60 bytes because some inputs are over four
        // million bytes long.
        EXPECT_EQ(got.substr(0, c.failure.size()), c.failure) << c.text.substr(0, 60);
    }

    // The document leaves out currency, app name and date, so the checks below see the defaults.
    const ExportBundle b = ExportBundle::fromJsonString(
        R"({"schemaVersion": 1, "settings": {"appKv": {"n": 5, "t": "x"}, "preferences": {"themeMode": "dark"}},
            "quotes": [{"id": "q1", "close": 0.1}]})",
        kNow);
    EXPECT_EQ(b.baseCurrency, "CNY");
    EXPECT_EQ(b.appName, "Quenvale");
    // The number 5 arrives as the text "5", since the map holds only strings.
    EXPECT_EQ(b.appKv, (std::map<std::string, std::string>{{"n", "5"}, {"t", "x"}}));
    EXPECT_EQ(b.preferences.at("themeMode"), "dark");
    // A number with a fraction keeps its exact text for the decimal reader.
    EXPECT_EQ(stringOrNull(b.quotes.at(0).at("close")), "0.1");
    EXPECT_EQ(b.exportedAt, kNow.toLocal());
}

TEST(ExportModelsTest, TheDocumentKeepsItsKeyOrderAndDateFormsAndReadsBackTheSame) {
    // Shanghai is eight hours ahead of UTC, which is what turns the local 09:30 below into 01:30
    // in the document.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    ExportBundle b;
    b.exportedAt = DateTime::local(2024, 3, 5, 9, 30);
    b.baseCurrency = "USD";
    b.appVersion = "1.2.0+7";
    b.accounts.push_back(Json{{"id", "a1"}, {"name", "Main"}});
    b.appKv = {{"finance.base_currency", "USD"}};
    b.preferences = Json{{"themeMode", "system"}};
    const Json doc = b.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    // Only accounts has a row, yet all lists must appear: an empty one is written as an empty
    // array and not dropped.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "schemaVersion", "appName", "appVersion", "exportedAt", "baseCurrency", "platforms",
                        "portfolios", "accounts", "assets", "activities", "quotes", "fxRates", "holdingsSnapshots",
                        "snapshotPositions", "snapshotBalances", "taxonomies", "taxonomyCategories",
                        "assetTaxonomyAssignments", "settings", "importTemplates"}));
    EXPECT_EQ(doc["exportedAt"], "2024-03-05T01:30:00.000Z");
    EXPECT_EQ(doc["settings"].dump(), R"({"appKv":{"finance.base_currency":"USD"},"preferences":{"themeMode":"system"}})");
    // The first 24 characters are the brace, the first key and two line ends, enough to prove the
    // two-space indent.
    EXPECT_EQ(b.toJsonText().substr(0, 24), "{\n  \"schemaVersion\": 1,\n");

    // Row dates: local time, milliseconds always, microseconds only when present.
    EXPECT_EQ(exportDateText(DateTime::local(2024, 3, 5, 9, 30)), "2024-03-05T09:30:00.000");
    // 1500 microseconds are 1 millisecond and 500 microseconds, hence ".001500" with six digits.
    EXPECT_EQ(exportDateText(DateTime::utc(2024, 3, 5, 1, 30).addMicroseconds(1500)), "2024-03-05T09:30:00.001500");
    // A text without an offset is taken as local time.
    EXPECT_EQ(parseExportDate(Json("2024-03-05T09:30:00.000")), DateTime::local(2024, 3, 5, 9, 30));

    const ExportBundle back = ExportBundle::fromJsonString(b.toJsonText(), kNow);
    EXPECT_EQ(back.toJson(), doc);
    // Compares instants, because b was set in local time while the document carries UTC.
    EXPECT_EQ(back.exportedAt.microsecondsSinceEpoch(), b.exportedAt.microsecondsSinceEpoch());
    EXPECT_EQ(back.counts().accounts, 1);
}

TEST(ExportModelsTest, ValueReadersPairsAndStamps) {
    EXPECT_EQ(stringOrNull(Json(42)), "42");
    // Spaces alone are still a value; only the empty text on the next line is none.
    EXPECT_EQ(stringOrNull(Json("  ")), "  ");
    EXPECT_EQ(stringOrNull(Json("")), std::nullopt);
    EXPECT_EQ(stringOrNull(Json(true)), "true");
    EXPECT_EQ(stringOrNull(Json()), std::nullopt);
    // The same input with both fallbacks shows that 1 is not read as a boolean.
    EXPECT_TRUE(boolOrDefault(Json(1), true));
    EXPECT_FALSE(boolOrDefault(Json(1), false));
    EXPECT_TRUE(boolOrDefault(Json("True"), true));
    EXPECT_FALSE(boolOrDefault(Json("false"), true));
    EXPECT_EQ(exportDateOrDefault(Json("not a date"), kNow), kNow);

    using Pair = std::optional<std::pair<std::string, std::string>>;
    // "USDCNYXX" has eight characters and no slash, so it cannot be cut into two codes, while
    // "A/B" passes because a slash lifts the length rule.
    const std::pair<const char*, Pair> pairs[] = {
        {" usd/cny ", Pair({"USD", "CNY"})}, {"USDCNY", Pair({"USD", "CNY"})}, {"USD/", std::nullopt},
        {"USD/CNY/X", std::nullopt},         {"USDCNYXX", std::nullopt},       {"A/B", Pair({"A", "B"})},
    };
    for (const auto& [symbol, expected] : pairs) EXPECT_EQ(parseFxPair(symbol), expected) << symbol;

    testing::ScopedTimeZone tz{"Europe/Berlin"};
    EXPECT_EQ(exportStamp(DateTime::local(2024, 12, 31, 23, 59, 59)), "20241231-235959");
    // One second past the end of the year moves every field of the stamp.
    EXPECT_EQ(exportStamp(DateTime::local(2024, 12, 31, 23, 59, 59).addSeconds(1)), "20250101-000000");
    // Berlin is one hour ahead of UTC in early March, so 08:15:05 is stamped as 091505.
    EXPECT_EQ(exportStamp(DateTime::utc(2024, 3, 7, 8, 15, 5)), "20240307-091505");
}

}  // namespace
}  // namespace qv
