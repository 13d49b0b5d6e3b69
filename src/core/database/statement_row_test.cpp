/*
 * Checks that quote rows built in place from a statement match the rows built through generic
 * result rows, for exact decimals, oddly typed columns and rejected values, and that large values
 * read whole. The fixture opens a database file in a temporary directory and seeds one asset, to
 * which the tests add quotes. Writes go through exec, which waits for the transaction, while run
 * also hands back its result. readBothWays does both reads inside one transaction, so they see the
 * same data.
 */
#include "core/database/statement_row.h"

#include "core/database/database_error.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

using testing::openDatabase;

// The start of the n-th day after the Unix epoch: day(2) is second 172800.
DateTime day(std::int64_t n) {
    return DateTime::fromUnixSeconds(n * 86400, true);
}

struct StatementRowTest : ::testing::Test {
    StatementRowTest() {
        // The quotes in the tests below name this asset in asset_id.
        exec([](Executor& ex) { ex.insert(AssetRecordsCompanion::insert("a", "A", "A", "USD", day(0), day(0))); });
    }
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }
    template <class Fn>
    auto run(Fn fn) {
        // result() blocks until the transaction ends and rethrows what it threw, which lets the
        // bad-value test catch the exception on its own thread.
        return db->transaction(fn).result();
    }
    // The rows read in place and the rows read through generic result rows, which must agree.
    std::pair<std::vector<QuoteRecord>, std::vector<QuoteRecord>> readBothWays(
        const std::string& tail = "ORDER BY id") {
        return run([&](Executor& ex) {
            std::vector<QuoteRecord> generic;
            ex.forEachRow(QuoteRecordsTable::info(), tail, {},
                          [&](const ResultRow& r) { generic.push_back(QuoteRecord::fromSelect(r)); });
            return std::pair(ex.selectRows<QuoteRecord>(tail), generic);
        });
    }

    // Declared before db, whose initialiser needs it; members are destroyed in reverse order, so
    // db is released before the directory object goes.
    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("rows.sqlite"));
};

TEST_F(StatementRowTest, DecimalsAndNullsRoundTripExactly) {
    const char* texts[] = {
        "0",
        "-0.5",
        "12345678901234567890",                                         // past the 19-digit head
        "99999999999999999999999999999999999999",                       // the most digits held inline
        "170141183460469231731687303715884105727",                      // 2^127 - 1
        "-170141183460469231731687303715884105728",                     // -2^127
        "123456789012345678901234567890123456789.123456789012345678",   // many digits
        "-98765432109876543210987654321098765432.0000000000000000001",  // negative, many digits
        "100000000000000000000000000000000000000000000",                // large, written without exponent
        "0.000000000000000000000000000000000001",
        "1.5000",  // trailing zeros
    };
    std::vector<QuoteRecordsCompanion> rows;
    // The index decides which optional columns are filled: row 0 has a note and an update time,
    // row 1 only an open, row 2 none of the three, row 3 an open and a note.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        QuoteRecordsCompanion rest;
        if (i % 2) rest.open = Decimal::fromText(texts[i]);  // the others stay NULL
        rest.adjustmentNote = i % 3 ? Value<std::string>::null() : Value<std::string>(std::string("note ") + texts[i]);
        rest.updatedAt = i % 4 ? Value<DateTime>::null() : Value<DateTime>(day(static_cast<std::int64_t>(i)));
        // Numbering from 100 keeps the ids equally long, so ORDER BY id returns rows in the order
        // of texts. With bare numbers q10 would sort before q2 and the index checks below would
        // compare the wrong rows.
        rows.push_back(QuoteRecordsCompanion::insert("q" + intText(100 + i), "a", day(i),
                                                     Decimal::fromText(texts[i]), "USD", day(1), rest));
    }
    exec([&](Executor& ex) { ex.insertAll(rows); });

    const auto [inPlace, generic] = readBothWays();
    ASSERT_EQ(inPlace.size(), std::size(texts));
    EXPECT_EQ(inPlace, generic);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        const QuoteRecord& q = inPlace[i];
        EXPECT_EQ(q.close, Decimal::fromText(texts[i]));
        // The expected text passes through Decimal as well, because printing drops trailing zeros
        // and 1.5000 does not come back as written.
        EXPECT_EQ(q.close.toString(), Decimal::fromText(texts[i]).toString());
        EXPECT_EQ(q.open.has_value(), i % 2 == 1);
        if (q.open) {
            EXPECT_EQ(*q.open, q.close);
        }
        // No row was given these columns, so they must read as empty.
        EXPECT_FALSE(q.high || q.low || q.volume || q.adjClose);
        EXPECT_EQ(q.adjustmentNote.has_value(), i % 3 == 0);
        EXPECT_EQ(q.updatedAt.has_value(), i % 4 == 0);
        EXPECT_FALSE(q.deletedAt);
        // The day comes back in local form, so the expected one is converted before the
        // comparison.
        EXPECT_EQ(q.day, day(static_cast<std::int64_t>(i)).toLocal());
        // Neither the source nor the adjusted flag was given on insert; these are the defaults.
        EXPECT_EQ(q.source, "manual");
        EXPECT_FALSE(q.isAdjusted);
    }
}

TEST_F(StatementRowTest, OddStoredShapesReadAsGenericRowsReadThem) {
    // Texts as other writers leave them, numbers in text columns, a blob id, a fractional day.
    exec([](Executor& ex) {
        // Written as raw SQL because the companions would store each value in its regular form.
        ex.execute(
            "INSERT INTO quote_records (id, asset_id, day, close, open, high, low, currency, is_adjusted, "
            "created_at) VALUES "
            "('s1', 'a', 86400, '1.2300', '1e3', '-0', '+0.10', 'USD', 1, 0), "
            "('s2', 'a', 86400.75, 7, 2.5, -4, NULL, 42, 0, 1), "
            "(X'7333', 'a', 0, '000123.4500', '1E-3', NULL, NULL, 'EUR', 0, 2)");
    });
    const auto [inPlace, generic] = readBothWays();
    ASSERT_EQ(inPlace.size(), 3u);
    EXPECT_EQ(inPlace, generic);
    // Parsing normalises what was stored: 1e3 prints as 1000, -0 loses its sign, and +0.10 loses
    // its plus and its trailing zero.
    EXPECT_EQ(inPlace[0].close.toString(), "1.23");
    EXPECT_EQ(inPlace[0].open->toString(), "1000");
    EXPECT_EQ(inPlace[0].high->toString(), "0");
    EXPECT_EQ(inPlace[0].low->toString(), "0.1");
    EXPECT_TRUE(inPlace[0].isAdjusted);
    EXPECT_EQ(inPlace[1].close.toString(), "7");
    EXPECT_EQ(inPlace[1].open->toString(), "2.5");
    EXPECT_EQ(inPlace[1].high->toString(), "-4");
    EXPECT_EQ(inPlace[1].currency, "42");
    // A fractional number of seconds is cut, not rounded: 86400.75 reads as 86400, where rounding
    // would give 86401.
    EXPECT_EQ(inPlace[1].day.toUnixSeconds(), 86400);
    // The blob X'7333' holds the bytes of "s3". SQLite sorts blobs after texts, so this row comes
    // last.
    EXPECT_EQ(inPlace[2].id, "s3");
    EXPECT_EQ(inPlace[2].close.toString(), "123.45");
    EXPECT_EQ(inPlace[2].open->toString(), "0.001");
}

TEST_F(StatementRowTest, BadStoredValuesFailWithTheGenericMessages) {
    // The values follow the column list of the INSERT below: the first two cases spoil close, the
    // third spoils day.
    const struct {
        const char* values;
        const char* message;
    } cases[] = {
        {"('b1', 'a', 0, 'abc', 'USD', 0)", "abc is not a valid format"},
        {"('b2', 'a', 0, '1.5.', 'USD', 0)", "1.5. is not a valid format"},
        {"('b3', 'a', 'soon', '1', 'USD', 0)", "Expected Unix seconds but the column holds \"soon\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        exec([&](Executor& ex) {
            // Leaves the bad row alone in the table, so the error can only come from this case.
            // The last case's row also stays behind for the check after the loop.
            ex.execute("DELETE FROM quote_records");
            ex.execute(
                std::string("INSERT INTO quote_records (id, asset_id, day, close, currency, created_at) VALUES ") +
                c.values);
        });
        for (bool inPlace : {true, false}) {
            try {
                run([&](Executor& ex) {
                    if (inPlace)
                        ex.selectRows<QuoteRecord>();
                    else
                        ex.forEachRow(QuoteRecordsTable::info(), {}, {},
                                      [](const ResultRow& r) { QuoteRecord::fromSelect(r); });
                    // run calls result(), which a future of void does not have, so the lambda must
                    // return something.
                    return 0;
                });
                // Reached only when the read threw nothing.
                ADD_FAILURE() << "no error";
            } catch (const RowFormatException& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // What was stored stays readable as it is.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectValue("SELECT day FROM quote_records")->toText(); }), "soon");
}

// A large value read straight into its buffer is the value a statement gives; a missing row or a null
// value gives nothing.
TEST_F(StatementRowTest, LargeValuesReadWholeOrNotAtAll) {
    std::string big(3'000'000, 'x');
    // A letter every 4093 bytes breaks up the run of x: a at 0, l at 4093, w at 8186. A lost or
    // shifted piece then changes the comparison.
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    // Two characters of three UTF-8 bytes each: a length counted in characters would cut the end
    // off.
    big += "末尾";
    const auto read = run([&](Executor& ex) {
        ex.execute("CREATE TABLE t (v TEXT)");
        ex.execute("INSERT INTO t (rowid, v) VALUES (1, ?), (2, ''), (3, NULL)", {big});
        std::vector<std::optional<std::string>> out;
        // Row 4 does not exist. Results 0 to 3 belong to rowids 1 to 4, and result 4 is the same
        // large text read by a plain SELECT.
        for (std::int64_t rowid : {1, 2, 3, 4}) out.push_back(ex.readLargeValue("t", "v", rowid));
        out.push_back(ex.selectValue("SELECT v FROM t WHERE rowid = 1")->toText());
        return out;
    });
    ASSERT_TRUE(read[0]);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(*read[0] == big);
    EXPECT_TRUE(*read[0] == *read[4]);
    // An empty text is a value and must stay distinct from the NULL of row 3.
    EXPECT_EQ(read[1], std::optional<std::string>(""));
    EXPECT_EQ(read[2], std::nullopt);
    EXPECT_EQ(read[3], std::nullopt);
}

}  // namespace
}  // namespace qv::db
