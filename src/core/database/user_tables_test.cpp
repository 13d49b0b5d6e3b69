// The key-value, portfolio, platform and account tables: defaults, validation messages, reads, writes.
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/database_test.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include "support/test_values.h"

namespace qv::db {
namespace {

using test_values::at;

// Opens the database in a fixed time zone for each test. Tests reach it through the inherited run,
// which hands back what the lambda returns, or through failure, which turns a refusal into text
// that can be compared.
class UserTablesTest : public testing::DatabaseFileTest {
protected:
    void SetUp() override {
        // The zone is set before the database opens, so local times read back don't depend on the
        // machine. tzset makes the C library read TZ again. In this zone at(100), 00:01:40 UTC on
        // 1 January 1970, reads as 08:01:40, so a value left in UTC is easy to tell from a local
        // one.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        open("u.sqlite");
    }
    // Runs fn, waits for it so that its exception surfaces here, and gives the outcome as text. An
    // InvalidDataException yields its bare message, while any other std::exception gets the prefix
    // "other: ", so a test that compares a whole validation message can't pass on an SQLite error.
    // Success yields "no failure", never an empty string.
    template <class Fn>
    std::string failure(Fn&& fn) {
        try {
            db->run(std::forward<Fn>(fn)).waitForFinished();
        } catch (const InvalidDataException& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "no failure";
    }
};

TEST_F(UserTablesTest, RequiredValuesOnlyGiveTheDefaults) {
    run([](Executor& ex) {
        // These rows give only the arguments insert() demands. Every other value checked below
        // must come from a column default or be NULL.
        ex.insert(PortfolioRecordsCompanion::insert("p", "Main", at(100), at(200)));
        ex.insert(PlatformRecordsCompanion::insert("pl", "Broker", at(100), at(200)));
        ex.insert(AccountRecordsCompanion::insert("a", "Cash", "cash", "usd", at(100), at(200)));
        ex.insert(AppKvCompanion::insert("finance.timezone", "Asia/Shanghai"));
    });
    const auto p = run([](Executor& ex) { return ex.selectRows<PortfolioRecord>(); }).at(0);
    EXPECT_FALSE(p.isDefault);
    EXPECT_EQ(p.sortOrder, 0);
    EXPECT_EQ(p.description, std::nullopt);
    EXPECT_EQ(p.color, std::nullopt);
    EXPECT_EQ(p.deletedAt, std::nullopt);

    const auto pl = run([](Executor& ex) { return ex.selectRows<PlatformRecord>(); }).at(0);
    EXPECT_EQ(pl.kind, "broker");
    EXPECT_TRUE(pl.isActive);
    EXPECT_EQ(pl.sortOrder, 0);
    EXPECT_EQ(pl.website, std::nullopt);
    EXPECT_EQ(pl.logoKey, std::nullopt);

    const auto a = run([](Executor& ex) { return ex.selectRows<AccountRecord>(); }).at(0);
    EXPECT_FALSE(a.isDefault);
    EXPECT_TRUE(a.isActive);
    EXPECT_FALSE(a.isArchived);
    EXPECT_EQ(a.costBasisMethod, "fifo");
    EXPECT_EQ(a.trackingMode, "transactions");
    EXPECT_EQ(a.currency, "usd");  // upper-casing is the repository's work
    EXPECT_EQ(a.portfolioId, std::nullopt);
    EXPECT_EQ(a.metaJson, std::nullopt);
    // Read back as the same instant in local time.
    EXPECT_EQ(a.createdAt, at(100).toLocal());
    // The zone flag is asserted by itself, so the test doesn't depend on whether equality of two
    // times looks at it.
    EXPECT_FALSE(a.createdAt.isUtc());

    const auto kv = run([](Executor& ex) { return ex.selectRows<AppKvData>(); }).at(0);
    // The row gave no updatedAt, so the time was taken from the clock at insertion. Five seconds
    // of slack cover a slow run and the fraction of a second that storage drops.
    EXPECT_NEAR(double(kv.updatedAt.toUnixSeconds()), double(std::time(nullptr)), 5);
}

TEST_F(UserTablesTest, MissingRequiredColumnsAreRefusedWithTheFullMessage) {
    // The empty companion has every column absent. The message prints the whole row first, then
    // one bullet for each missing column that has neither a default nor permission to be NULL:
    // isDefault, sortOrder and description are absent too, yet draw no bullet. The comparison is
    // exact, down to the closing newline, so a new column in the table changes this text.
    const auto message = failure([](Executor& ex) { ex.insert(PortfolioRecordsCompanion{}); });
    EXPECT_EQ(message,
              "Sorry, PortfolioRecordsCompanion(id: Value.absent(), name: Value.absent(), isDefault: Value.absent(), "
              "description: Value.absent(), color: Value.absent(), sortOrder: Value.absent(), createdAt: "
              "Value.absent(), updatedAt: Value.absent(), deletedAt: Value.absent(), rowid: Value.absent()) cannot be "
              "used for that because: \n"
              "\u2022 id: This value was required, but isn't present\n"
              "\u2022 name: This value was required, but isn't present\n"
              "\u2022 createdAt: This value was required, but isn't present\n"
              "\u2022 updatedAt: This value was required, but isn't present\n");
    // The same partial row passes as an update: absent columns keep their values.
    EXPECT_EQ(failure([](Executor& ex) { ex.update(PortfolioRecordsCompanion{}, "id = ?", {"x"}); }), "no failure");
    // The insert was refused and an update never adds a row, so the table is still empty.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }), 0u);
}

TEST_F(UserTablesTest, LengthBoundsCountUtf16UnitsOnInsertAndUpdate) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    std::string name32;
    // 32 emoji make exactly 64 UTF-16 units, the upper bound for a name, though they are only 32
    // characters and already 128 bytes. One more "x" gives 65 units and must be refused.
    for (int i = 0; i < 32; ++i) name32 += emoji;
    struct Case {
        std::string name, currency, failure;
    };
    const Case cases[] = {
        {std::string(64, 'n'), "USD", ""},
        {name32, "USD", ""},
        {std::string(65, 'n'), "USD", "name: Must at most be 64 characters long."},
        {name32 + "x", "USD", "name: Must at most be 64 characters long."},
        {"", "USD", "name: Must at least be 1 characters long."},
        {"ok", "US", "currency: Must at least be 3 characters long."},
        {"ok", "USDT", "currency: Must at most be 3 characters long."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each case keeps a row stored by an earlier case from causing a key
        // conflict, which would hide the length check.
        const std::string id = "a" + intText(n++);
        const auto insert = failure([&](Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert(id, c.name, "cash", c.currency, at(1), at(1)));
        });
        AccountRecordsCompanion change;
        change.name = c.name;
        change.currency = c.currency;
        // For a refused case the insert stored nothing, so this update has no row to match. It
        // must fail all the same, which shows that the check looks at the given values and not at
        // the rows they would reach.
        const auto update = failure([&](Executor& ex) { ex.update(change, "id = ?", {id}); });
        if (c.failure.empty()) {
            EXPECT_EQ(insert, "no failure") << c.name;
            EXPECT_EQ(update, "no failure") << c.name;
        } else {
            // Insert and update print different rows at the head of the message, so only the
            // complaint is searched for. The bullet before it and the newline after it pin a whole
            // line, so a longer complaint that merely contains the text doesn't match.
            EXPECT_NE(insert.find("\u2022 " + c.failure + "\n"), std::string::npos) << insert;
            EXPECT_NE(update.find("\u2022 " + c.failure + "\n"), std::string::npos) << update;
        }
    }
    // Only the first two cases are within the bounds, so two rows are stored.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<AccountRecord>().size(); }), 2u);
}

// Joins the given number of copies of text. The std::string fill constructor repeats single chars
// only, which isn't enough for characters of several bytes.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Rows that give the same columns share one check of which values to look at: each must still pass or
// fail as alone, with the same message, and a refused row leaves the next one alone.
TEST_F(UserTablesTest, EachRowOfABulkInsertIsCheckedAsAFreshInsertWould) {
    using Change = void (*)(AccountRecordsCompanion&);
    // change edits a row that is otherwise valid, so a case differs from it only in the columns
    // its lambda sets.
    struct Case {
        const char* what;
        Change change;
    };
    // A name takes 1 to 64 units and a currency exactly 3. One three-byte character is 3 bytes but
    // 1 unit, so it is too short for a currency, while three of them, 9 bytes, fit. An emoji and a
    // letter give 2 + 1 = 3 units and fit as well. For names, 32 emoji give 64 units and pass, 33
    // give 66 and fail.
    const Case cases[] = {
        {"valid", [](AccountRecordsCompanion&) {}},
        {"empty name", [](AccountRecordsCompanion& c) { c.name = std::string(); }},
        {"name of 64", [](AccountRecordsCompanion& c) { c.name = std::string(64, 'n'); }},
        {"name of 65", [](AccountRecordsCompanion& c) { c.name = std::string(65, 'n'); }},
        {"short currency", [](AccountRecordsCompanion& c) { c.currency = std::string("US"); }},
        {"long currency", [](AccountRecordsCompanion& c) { c.currency = std::string("USDT"); }},
        // Lengths count UTF-16 units, not bytes: three bytes may be one unit, four bytes two.
        {"name of 64 three-byte characters", [](AccountRecordsCompanion& c) { c.name = repeat("\xE5\x85\x83", 64); }},
        {"name of 32 emoji", [](AccountRecordsCompanion& c) { c.name = repeat("\xF0\x9F\x92\xB6", 32); }},
        {"name of 33 emoji", [](AccountRecordsCompanion& c) { c.name = repeat("\xF0\x9F\x92\xB6", 33); }},
        {"name of one emoji", [](AccountRecordsCompanion& c) { c.name = repeat("\xF0\x9F\x92\xB6", 1); }},
        {"currency of one three-byte character", [](AccountRecordsCompanion& c) { c.currency = repeat("\xE5\x85\x83", 1); }},
        {"currency of three three-byte characters",
         [](AccountRecordsCompanion& c) { c.currency = repeat("\xE5\x85\x83", 3); }},
        {"currency of one emoji and a letter", [](AccountRecordsCompanion& c) { c.currency = repeat("\xF0\x9F\x92\xB6", 1) + "U"; }},
        {"null id", [](AccountRecordsCompanion& c) { c.id = std::nullopt; }},
        {"null name", [](AccountRecordsCompanion& c) { c.name = std::nullopt; }},
        {"null type", [](AccountRecordsCompanion& c) { c.type = std::nullopt; }},
        {"null created", [](AccountRecordsCompanion& c) { c.createdAt = std::nullopt; }},
        {"null group", [](AccountRecordsCompanion& c) { c.groupName = std::nullopt; }},
        {"null meta", [](AccountRecordsCompanion& c) { c.metaJson = std::nullopt; }},
        {"null name, long currency",
         [](AccountRecordsCompanion& c) {
             // Two faults in one row: the bulk path must give the same complaints in the same
             // order as the full check, not stop at another point.
             c.name = std::nullopt;
             c.currency = std::string("USDT");
         }},
    };
    // Builds a valid row with id "a" and the number. groupName and metaJson are filled although
    // they are optional, so the cases that set them to null change a value and not the set of
    // columns given, and all rows here can share one check.
    const auto row = [](int i) {
        AccountRecordsCompanion rest;
        rest.groupName = std::string("g");
        rest.metaJson = std::string("{}");
        return AccountRecordsCompanion::insert("a" + intText(i), "Name", "cash", "USD", at(1), at(1), rest);
    };
    const TableInfo& t = AccountRecordsTable::info();
    std::size_t stored = 0;
    int n = 0;
    for (const auto& c : cases) {
        auto bad = row(++n);
        c.change(bad);
        const ColumnValues values = bad.toColumns();
        // The full check, run by itself without an insert, gives the reference message that the
        // insert below has to reproduce.
        std::string expected = "no failure";
        try {
            t.validateOrThrow(values, true, bad.toString());
        } catch (const InvalidDataException& e) {
            expected = e.what();
        }
        // The comparison adds 0 or 1, so stored counts the cases that should reach the table.
        stored += expected == "no failure";
        // The same row checked by the shared check of its columns and of a valid row's columns.
        EXPECT_EQ(t.passes(t.rowCheck(values, true), values), t.validate(values, true).empty()) << c.what;
        // Row 0 is never inserted and only lends its columns. A check built from its valid values
        // must judge the changed row correctly, so it may depend on which columns are given but
        // not on what they held.
        EXPECT_EQ(t.passes(t.rowCheck(row(0).toColumns(), true), values), t.validate(values, true).empty()) << c.what;
        // The changed row goes between two valid ones in a single run: the first sets up what
        // later inserts may reuse, the last shows that a refusal leaves nothing behind. The
        // exception is caught inside the lambda, so the run itself succeeds. Ids from 1000 + n and
        // 2000 + n stay clear of the cases' own 1 to 20.
        const auto got = run([&](Executor& ex) {
            ex.insert(row(1000 + n));  // the columns of every case
            std::string message = "no failure";
            try {
                ex.insert(bad);
            } catch (const InvalidDataException& e) {
                message = e.what();
            }
            ex.insert(row(2000 + n));
            return message;
        });
        EXPECT_EQ(got, expected) << c.what;
    }
    // Each case stores its two valid neighbours, and itself when it passes: 20 cases give 40 rows
    // plus stored.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<AccountRecord>().size(); }), 2 * std::size(cases) + stored);

    // Columns out of table order or given twice get no shared check, only the full one.
    const ColumnValues unordered{{1, SqlValue("")}, {0, SqlValue("x")}};
    // Column 0 appears twice with different values, so a check that goes by column position alone
    // couldn't tell which one counts.
    const ColumnValues twice{{0, SqlValue("x")}, {0, SqlValue("y")}};
    for (const ColumnValues& v : {unordered, twice}) {
        EXPECT_FALSE(t.rowCheck(v, true).usable);
        // Even with an unusable check, passes must agree with the full validation, so a caller
        // that doesn't look at usable still gets the right answer.
        EXPECT_EQ(t.passes(t.rowCheck(v, true), v), t.validate(v, true).empty());
    }
}

// A bulk insert binds again only the values that moved: rows built in one partial row, whose texts keep
// their place and size, must each store their own values, also after the same statement was bound some
// other way, after a present NULL, and after a row SQLite refused.
TEST_F(UserTablesTest, RowsBoundWhereTheLastOnesLayStoreTheirOwnValues) {
    const auto& info = AccountRecordsTable::info();
    // Pads to four digits, 7 becoming "0007", so that ids sort as text in numeric order and texts
    // built from them keep one length. i must stay below 10000: with a longer number the unsigned
    // 4 - s.size() would wrap round.
    const auto pad = [](int i) {
        std::string s = intText(i);
        return std::string(4 - s.size(), '0') + s;
    };
    std::vector<AccountRecord> expected;
    run([&](Executor& ex) {
        ex.transaction([&] {
            // One companion serves all 40 rows, so its strings can keep their storage from row to
            // row while the contents change. A fresh companion in each round would not set up what
            // this test is after.
            auto c = AccountRecordsCompanion::insert("", "", "cash", "USD", at(1), at(2));
            c.metaJson = std::string(40, ' ');  // on the heap, kept when given a text of its size
            for (int i = 0; i < 40; ++i) {
                const std::string id = "a" + pad(i);
                c.id = id;
                // "Name 0" and "Name 7" have 6 characters, "Name 14" to "Name 98" have 7, and from
                // "Name 105" at i = 15 on there are 8.
                c.name = "Name " + intText(i * 7);  // in place, of another size now and then
                // The length is always 40, the same as the blanks set above: 6 characters of
                // opening JSON, 4 digits, 28 times x and 2 closing characters. Only the digits
                // differ between rows.
                c.metaJson = R"({"n":")" + pad(i) + std::string(40 - 12, 'x') + R"("})";
                // Every third row holds NULL, so the column keeps switching between a text and
                // NULL: a binding left over from the previous row would show up as a wrong group.
                if (i % 3 == 0)
                    c.groupName = Value<std::string>::null();
                else
                    c.groupName = "g" + pad(i % 4);
                // Integer division gives two neighbouring rows the same time, rows 0 and 1 getting
                // 100 and rows 2 and 3 getting 101, so values that stay and values that move are
                // mixed.
                c.createdAt = at(100 + i / 2);
                if (i % 5 == 4) {
                    // Every fifth row, from i = 4 on, takes this other way in, so the following
                    // insert can't assume that the last values bound were its own.
                    ex.insertValues(info, c.toColumns(), [] { return "row"; }, InsertMode::Insert);
                } else if (i % 11 == 10) {
                    c.id = "a" + pad(i - 1);  // taken: refused, and the next row stores its own
                    EXPECT_THROW(ex.insert(c), SqliteException);
                    // Rows 10, 21 and 32 end here and are left out of expected, which leaves 37 of
                    // the 40. EXPECT_THROW swallows the exception inside the transaction, so the
                    // rows around them are still committed.
                    continue;
                } else {
                    ex.insert(c);
                }
                // The expected record is built again from i, not copied from c, so a mistake in
                // the reused companion can't appear on both sides of the comparison.
                AccountRecord r;
                r.id = id;
                r.name = "Name " + intText(i * 7);
                r.type = "cash";
                r.currency = "USD";
                r.metaJson = R"({"n":")" + pad(i) + std::string(40 - 12, 'x') + R"("})";
                if (i % 3 != 0) r.groupName = "g" + pad(i % 4);
                r.createdAt = at(100 + i / 2);
                r.updatedAt = at(2);
                expected.push_back(r);
            }
        });
    });
    // The padded ids sort in the order of insertion, so stored and expected can be compared index
    // by index.
    auto stored = run([](Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); });
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(stored[i].id, expected[i].id);
        EXPECT_EQ(stored[i].name, expected[i].name);
        EXPECT_EQ(stored[i].groupName, expected[i].groupName);
        EXPECT_EQ(stored[i].metaJson, expected[i].metaJson);
        // Times are given in UTC but read back in local time, so the expected side is converted
        // first.
        EXPECT_EQ(stored[i].createdAt, expected[i].createdAt.toLocal());
        EXPECT_EQ(stored[i].updatedAt, expected[i].updatedAt.toLocal());
    }
}

TEST_F(UserTablesTest, PresentNullClearsAbsentKeepsAndNotNullRefusesNull) {
    // Both optional columns start out filled, so the update can show one cleared and the other
    // kept.
    run([](Executor& ex) {
        AccountRecordsCompanion rest;
        rest.groupName = std::string("Family");
        rest.accountNumber = std::string("123");
        ex.insert(AccountRecordsCompanion::insert("a", "Cash", "cash", "CNY", at(1), at(1), rest));
    });
    AccountRecordsCompanion change;
    change.id = "a";
    change.groupName = std::nullopt;  // present NULL
    change.updatedAt = at(1000);
    // The id in the companion picks the row, and the result is the number of rows changed.
    // accountNumber isn't given and so must still read "123" afterwards.
    EXPECT_EQ(run([&](Executor& ex) { return ex.updateByKey(change); }), 1);
    const auto a = run([](Executor& ex) { return ex.selectRows<AccountRecord>(); }).at(0);
    EXPECT_EQ(a.groupName, std::nullopt);
    EXPECT_EQ(a.accountNumber, "123");
    EXPECT_EQ(a.updatedAt, at(1000).toLocal());

    AccountRecordsCompanion bad;
    bad.name = Value<std::string>::null();
    // Absent columns are fine in an update, but a NULL that is present must be refused for a
    // required column, and the message shows it as Value(null), not Value.absent().
    const auto message = failure([&](Executor& ex) { ex.update(bad, "id = ?", {"a"}); });
    EXPECT_NE(message.find("name: Value(null)"), std::string::npos) << message;
    EXPECT_NE(message.find("\u2022 name: This column is not nullable and doesn't have a default value. Null fields "
                           "thus can't be inserted.\n"),
              std::string::npos)
        << message;
}

TEST_F(UserTablesTest, UpsertUpdatesOnlyTheGivenColumnsAndDeletesFollowForeignKeys) {
    run([](Executor& ex) {
        ex.insert(PortfolioRecordsCompanion::insert("p", "Main", at(1), at(1)));
        ex.insert(PlatformRecordsCompanion::insert("pl", "Broker", at(1), at(1)));
        AccountRecordsCompanion rest;
        rest.portfolioId = std::string("p");
        rest.platformId = std::string("pl");
        ex.insert(AccountRecordsCompanion::insert("a", "Cash", "cash", "CNY", at(1), at(1), rest));
        // It has the id of the row just stored, so the upsert must change that row and not add a
        // second one.
        PortfolioRecordsCompanion again = PortfolioRecordsCompanion::insert("p", "Renamed", at(5), at(5));
        again.color = std::string("#334155");
        ex.upsert(again);
    });
    const auto p = run([](Executor& ex) { return ex.selectRows<PortfolioRecord>(); });
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "Renamed");
    EXPECT_EQ(p[0].color, "#334155");

    // Unknown portfolio: the foreign key refuses the row.
    EXPECT_THROW(db->run([](Executor& ex) {
                       AccountRecordsCompanion rest;
                       rest.portfolioId = std::string("missing");
                       ex.insert(AccountRecordsCompanion::insert("b", "B", "cash", "CNY", at(1), at(1), rest));
                   }).waitForFinished(),
                 SqliteException);

    // The account still points at both rows when they are deleted. Only portfolio_id has a foreign
    // key, so it is cleared, while platform_id goes on naming a platform that is gone: code that
    // follows it must cope with finding no row.
    run([](Executor& ex) {
        ex.deleteWhere<PortfolioRecordsTable>("id = ?", {"p"});
        ex.deleteWhere<PlatformRecordsTable>("id = ?", {"pl"});
    });
    const auto a = run([](Executor& ex) { return ex.selectRows<AccountRecord>(); }).at(0);
    EXPECT_EQ(a.portfolioId, std::nullopt);  // ON DELETE SET NULL
    EXPECT_EQ(a.platformId, "pl");           // no constraint
}

TEST_F(UserTablesTest, BatchesAreAllOrNothingAndCanReplace) {
    // The third row lacks its required values. The two valid rows before it must not stay in the
    // table when it is refused.
    const std::vector<AppKvCompanion> rows{AppKvCompanion::insert("a", "1"), AppKvCompanion::insert("b", "2"),
                                           AppKvCompanion{}};
    EXPECT_NE(failure([&](Executor& ex) { ex.insertAll(rows); }), "no failure");
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<AppKvData>().size(); }), 0u);
    run([](Executor& ex) {
        ex.insertAll(std::vector<AppKvCompanion>{AppKvCompanion::insert("a", "1"), AppKvCompanion::insert("b", "2")});
        AppKvCompanion when;
        when.updatedAt = at(5);
        // Key "a" is already taken, which a plain insert would refuse. In SQLite a replace deletes
        // the old row and inserts the new one, so columns left out would get their defaults rather
        // than their former values.
        ex.insertAll(std::vector<AppKvCompanion>{AppKvCompanion::insert("a", "3", when)}, InsertMode::InsertOrReplace);
    });
    // KEY is an SQL keyword, hence the quotes around the column name.
    const auto kv = run([](Executor& ex) { return ex.selectRows<AppKvData>("ORDER BY \"key\""); });
    ASSERT_EQ(kv.size(), 2u);
    EXPECT_EQ(kv[0].value, "3");
    EXPECT_EQ(kv[0].updatedAt, at(5).toLocal());
}

TEST_F(UserTablesTest, BooleanChecksRefuseOtherValuesAndReadNonZeroAsTrue) {
    run([](Executor& ex) { ex.insert(PlatformRecordsCompanion::insert("pl", "Broker", at(1), at(1))); });
    try {
        // Raw SQL goes past the companion, whose bool could not hold a 2, so only the CHECK
        // constraint of the table is left to refuse it.
        db->run([](Executor& ex) { ex.execute("UPDATE platform_records SET is_active = 2"); }).waitForFinished();
        // Reached only if the update went through. FAIL records the failure and returns from the
        // test, so the handler below doesn't see it.
        FAIL();
    } catch (const SqliteException& e) {
        EXPECT_TRUE(e.isConstraint());
    }
    // The column mapper alone reads any non-zero integer as true.
    const auto row = run([](Executor& ex) {
        // The constraint keeps a 7 out of the table, so the query supplies it as a constant under
        // the column's name. The other columns are listed because the mapper looks them up by
        // name.
        return ex
            .select(
                "SELECT id, name, kind, website, logo_key, provider, sort_order, 7 AS is_active, "
                "created_at, updated_at, deleted_at FROM platform_records")
            .at(0);
    });
    EXPECT_TRUE(PlatformRecord::map(row).isActive);
}

TEST_F(UserTablesTest, TextJsonAndPrefixedMapping) {
    PortfolioRecord p;
    p.id = "p";
    p.name = "Main";
    p.sortOrder = 2;
    // Both times lie within second 1 and differ only in their milliseconds, 1000 and 1999. The
    // text and JSON forms keep that difference, storage doesn't.
    p.createdAt = DateTime::fromMillisecondsSinceEpoch(1000, true);
    p.updatedAt = DateTime::fromMillisecondsSinceEpoch(1999, true);
    EXPECT_EQ(p.toString(),
              "PortfolioRecord(id: p, name: Main, isDefault: false, description: null, color: null, sortOrder: 2, "
              "createdAt: 1970-01-01 00:00:01.000Z, updatedAt: 1970-01-01 00:00:01.999Z, deletedAt: null)");
    EXPECT_EQ(p.toJson().dump(),
              R"({"id":"p","name":"Main","isDefault":false,"description":null,"color":null,"sortOrder":2,)"
              R"("createdAt":1000,"updatedAt":1999,"deletedAt":null})");

    // Written whole, the fraction of a second is dropped; both times read back as the same second.
    run([&](Executor& ex) { ex.insertRow(p); });
    // The plain column id holds 'other' beside the prefixed "a.id", so a mapper that ignored its
    // prefix would read the wrong id.
    const auto row = run([](Executor& ex) {
        return ex
            .select(
                "SELECT 'other' AS id, a.id AS \"a.id\", a.name AS \"a.name\", a.is_default AS "
                "\"a.is_default\", a.description AS \"a.description\", a.color AS \"a.color\", "
                "a.sort_order AS \"a.sort_order\", a.created_at AS \"a.created_at\", a.updated_at AS "
                "\"a.updated_at\", a.deleted_at AS \"a.deleted_at\" FROM portfolio_records a")
            .at(0);
    });
    const auto back = PortfolioRecord::map(row, "a");
    EXPECT_EQ(back.id, "p");
    EXPECT_EQ(back.createdAt, back.updatedAt);
    EXPECT_NE(back, p);                                           // local, whole seconds
    EXPECT_THROW(PortfolioRecord::map(row), RowFormatException);  // no unprefixed columns but id

    // Given values print as Value(...) and the rest as Value.absent(), rowid included, so a
    // printed companion shows what a write would touch.
    const auto companion = PlatformRecordsCompanion::insert("pl", "B", at(1), at(1));
    EXPECT_EQ(companion.toString(),
              "PlatformRecordsCompanion(id: Value(pl), name: Value(B), kind: Value.absent(), website: Value.absent(), "
              "logoKey: Value.absent(), provider: Value.absent(), sortOrder: Value.absent(), isActive: "
              "Value.absent(), createdAt: Value(1970-01-01 00:00:01.000Z), updatedAt: Value(1970-01-01 "
              "00:00:01.000Z), deletedAt: Value.absent(), rowid: Value.absent())");
}

TEST_F(UserTablesTest, CreateStatementsCarryTypesDefaultsChecksAndReferences) {
    // The numbers are positions in the table's column list, counted from 0. Adding a column ahead
    // of portfolio_id or is_active shifts them.
    EXPECT_EQ(AccountRecordsTable::info().columns()[4].definitionSql(),
              "\"portfolio_id\" TEXT NULL REFERENCES portfolio_records (id) ON DELETE SET NULL");
    EXPECT_EQ(PlatformRecordsTable::info().columns()[7].definitionSql(),
              "\"is_active\" INTEGER NOT NULL DEFAULT 1 CHECK (\"is_active\" IN (0, 1))");
    const auto indexes = run([](Executor& ex) {
        std::vector<std::string> names;
        // Names beginning with sqlite_ belong to indexes SQLite creates itself for keys and unique
        // constraints, so they are filtered out.
        for (const auto& r : ex.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                       "'sqlite_%' ORDER BY name"))
            names.push_back(r.at(0).text());
        return names;
    });
    // Only these three names are looked for, so further indexes don't break the test.
    for (const char* name : {"account_records_name", "platform_records_name", "portfolio_records_name"})
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), name), indexes.end()) << name;
}

}  // namespace
}  // namespace qv::db
