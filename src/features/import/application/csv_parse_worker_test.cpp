/*
 * Parses one small CSV text through parseCsvOnWorker and again directly, and expects equal
 * results.
 */
#include "features/import/application/csv_parse_worker.h"

#include "features/import/data/csv_parser.h"
#include "support/database_fixture.h"

#include <QThread>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CsvParseWorkerTest, ReadsAwayFromTheCallingThreadWithTheSameResult) {
    const std::string text = "date,type,amount,currency\n2024-01-02,deposit,5,USD\n2024-01-03,gift,5,USD\n";
    auto future = parseCsvOnWorker(text, CsvImportConfig{}, CsvParser::advancedFields());
    // An assertion, because takeResult would block on a future that never finishes.
    ASSERT_TRUE(db::testing::waitUntil([&] { return future.isFinished(); }));
    const ImportParseResult result = future.takeResult();
    EXPECT_EQ(result, CsvParser::parse(text, CsvImportConfig{}, CsvParser::advancedFields()));
    // The header is not a row, so three lines give two.
    EXPECT_EQ(result.rows.size(), 2u);
}

}  // namespace
}  // namespace qv
