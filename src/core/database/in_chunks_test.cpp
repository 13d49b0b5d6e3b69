/*
 * Checks the chunking twice: first alone, by recording the size of each chunk the callback
 * receives, then through a DAO read on a real database, by counting the statements that run. Both
 * tests build their input with the same id generator, so the expected sizes and counts follow from
 * the number of ids asked for.
 */
#include "core/database/in_chunks.h"

#include "core/database/daos/asset_dao.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

std::vector<std::string> ids(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("id-" + intText(i));
    return out;
}

TEST(InChunks, ChunksOfFourHundredDistinctValues) {
    struct Case {
        std::vector<std::string> values;
        std::vector<std::size_t> sizes;
    };
    // Five values with three distinct ones, so a single chunk of 3 is expected.
    std::vector<std::string> repeated = ids(3);
    repeated.insert(repeated.end(), {"id-1", "id-0"});
    const Case cases[] = {
        {{}, {}},       {ids(1), {1}}, {ids(400), {400}}, {ids(401), {400, 1}}, {ids(1001), {400, 400, 201}},
        {repeated, {3}}};
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes;
        SqlArgs all;
        forEachInChunk(c.values, [&](const std::string& placeholders, const SqlArgs& args) {
            sizes.push_back(args.size());
            EXPECT_EQ(std::count(placeholders.begin(), placeholders.end(), '?'), static_cast<long>(args.size()));
            all.insert(all.end(), args.begin(), args.end());
        });
        EXPECT_EQ(sizes, c.sizes) << c.values.size() << " values";
        if (!all.empty()) {
            EXPECT_EQ(all.front(), SqlValue(c.values.front()));
        }
    }
}

TEST(InChunks, AThousandAndOneIdsTakeThreeStatementsAndNoneTakeNone) {
    qv::testing::TempDir dir;
    auto db = testing::openDatabase(dir.file("in.sqlite"));
    AssetDao dao(*db);
    const auto result = db->run([&](Executor& ex) {
                              // The step of 250 stores five rows, while the lookup below asks for
                              // 1001 ids; most ids match nothing.
                              for (int i = 0; i < 1001; i += 250)
                                  ex.insert(AssetRecordsCompanion::insert(
                                      "id-" + intText(i), "S" + intText(i), "Asset", "USD",
                                      DateTime::fromUnixSeconds(0, true), DateTime::fromUnixSeconds(0, true)));
                              int statements = 0;
                              // Counting starts after the inserts, so the total holds the two
                              // lookups alone: 0 statements for the empty list, then 400 + 400 +
                              // 201 ids in 3.
                              ex.observeStatements([&](std::string_view) { ++statements; });
                              const auto none = dao.getByIds(ex, {});
                              // The counter is copied here because the next lookup goes on adding
                              // to it.
                              const int afterEmpty = statements;
                              const auto found = dao.getByIds(ex, ids(1001));
                              ex.observeStatements({});
                              return std::tuple(none.size(), afterEmpty, found.size(), statements);
                          }).result();
    EXPECT_EQ(std::get<0>(result), 0u);
    EXPECT_EQ(std::get<1>(result), 0);
    EXPECT_EQ(std::get<2>(result), 5u);  // id-0, id-250, id-500, id-750, id-1000
    EXPECT_EQ(std::get<3>(result), 3);
}

}  // namespace
}  // namespace qv::db
