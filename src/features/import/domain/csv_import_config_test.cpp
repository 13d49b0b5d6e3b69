/*
 * Pins the behaviour of the CSV import settings: the presets, the readers that turn stored texts
 * into enum values, and the JSON form of a saved template. The first test takes a preset,
 * overrides part of it and feeds the readers known and unknown texts. The second writes a template
 * to JSON, reads it back, then loads sparse and damaged input, where a bad value has to give way
 * to a default instead of failing the load.
 */
#include "features/import/domain/csv_import_config.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CsvImportConfigTest, PresetsAndCopies) {
    const auto futu = CsvImportConfig::forPreset(CsvFormatPreset::futu);
    EXPECT_EQ(futu.delimiter, CsvDelimiter::comma);
    EXPECT_EQ(futu.dateFormat, CsvDateFormat::yearMonthDay);
    EXPECT_TRUE(futu.hasHeader && futu.ignoreCommentRows);
    EXPECT_EQ(CsvImportConfig::forPreset(CsvFormatPreset::quenval).dateFormat, CsvDateFormat::iso8601);
    EXPECT_EQ(CsvImportConfig::forPreset(CsvFormatPreset::custom).delimiter, CsvDelimiter::auto_);

    // Overrides two members; the checks on preset and dateFormat below show that the others carry
    // over, so a changed copy still reports futu.
    const auto changed = futu.copyWith({.skipTopRows = 2, .delimiter = CsvDelimiter::tab});
    EXPECT_EQ(changed.skipTopRows, 2);
    EXPECT_EQ(changed.delimiter, CsvDelimiter::tab);
    EXPECT_EQ(changed.preset, CsvFormatPreset::futu);
    EXPECT_EQ(changed.dateFormat, CsvDateFormat::yearMonthDay);

    EXPECT_EQ(csvDelimiterFromStorage("semicolon"), CsvDelimiter::semicolon);
    // Stored texts are matched case-sensitively. An unknown one falls back to a default, auto_ for
    // the delimiter and dot for the decimal separator.
    EXPECT_EQ(csvDelimiterFromStorage("Semicolon"), CsvDelimiter::auto_);
    EXPECT_EQ(csvDateFormatFromStorage("year_slash_month_day"), CsvDateFormat::yearSlashMonthDay);
    EXPECT_EQ(csvDecimalSeparatorFromStorage("x"), CsvDecimalSeparator::dot);
    EXPECT_EQ(dateFormatPattern(CsvDateFormat::compact), "yyyyMMdd");
    EXPECT_EQ(dateFormatPattern(CsvDateFormat::auto_), std::nullopt);
}

TEST(CsvImportConfigTest, TemplateJsonRoundTripsAndForgives) {
    ImportTemplateConfig t;
    t.config = CsvImportConfig::forPreset(CsvFormatPreset::futu);
    t.config.skipBottomRows = 1;
    t.mapping = ColumnMapping({{ActivityField::date, 0}, {ActivityField::unitPrice, 4}});
    t.columnsFingerprint = ImportTemplateConfig::fingerprintColumns({"Date", "Type", "Symbol "});
    EXPECT_EQ(t.columnsFingerprint, "date|type|symbol");
    const auto json = t.toJson();
    // Comparing the whole text fixes key order and spelling: mapping keys are member names such as
    // unitPrice, and the preset is not written.
    EXPECT_EQ(json.dump(),
              R"({"columnsFingerprint":"date|type|symbol","hasHeader":true,"skipTopRows":0,"skipBottomRows":1,)"
              R"("delimiter":"comma","dateFormat":"year_month_day","decimalSeparator":"dot",)"
              R"("ignoreCommentRows":true,"mapping":{"date":0,"unitPrice":4}})");
    const auto back = ImportTemplateConfig::fromJson(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back.config.preset, CsvFormatPreset::custom);
    // With no preset in the JSON, the reloaded template comes back as custom and differs from t in
    // that one member.
    auto expected = t;
    expected.config.preset = CsvFormatPreset::custom;
    EXPECT_EQ(back, expected);

    const auto empty = ImportTemplateConfig::fromJson(nlohmann::json::object());
    EXPECT_EQ(empty.config, CsvImportConfig::forPreset(CsvFormatPreset::custom));
    EXPECT_TRUE(empty.mapping.empty());
    EXPECT_EQ(empty.columnsFingerprint, "");

    const auto odd = ImportTemplateConfig::fromJson(nlohmann::json::parse(
        R"({"skipTopRows":"2","hasHeader":false,"ignoreCommentRows":0,"delimiter":7,
            "mapping":{"amount":"3","fee":"x","tax":2.5,"nothing":1,"currency":5}})"));
    // Numeric text counts as a number, so "2" gives 2. In the mapping "3" gives 3, while "x", 2.5
    // and the unknown key are dropped.
    EXPECT_EQ(odd.config.skipTopRows, 2);
    EXPECT_FALSE(odd.config.hasHeader);
    EXPECT_TRUE(odd.config.ignoreCommentRows);  // only false turns it off
    EXPECT_EQ(odd.config.delimiter, CsvDelimiter::auto_);
    EXPECT_EQ(odd.mapping.columns(), (std::map<ActivityField, int>{{ActivityField::amount, 3}, {ActivityField::currency, 5}}));
    EXPECT_TRUE(ImportTemplateConfig::fromJson(nlohmann::json::array()).mapping.empty());
    EXPECT_EQ(ImportTemplateConfig::fingerprintColumns({}), "");
}

}  // namespace
}  // namespace qv
