/*
 * Pins down how CSV bytes become import drafts and issues, by feeding small literal files to the
 * parser and comparing what comes back. A file passes through decoding, delimiter detection,
 * splitting, row dropping and column mapping before its cells are converted, and the tests follow
 * roughly that path. Problems of the whole file are expected in the result's own issues, problems
 * of one row in that row's issues, and a row may carry both issues and a draft. Later tests call
 * the number, date and time readers and the draft check directly, without a file around them.
 * Tests that compare local dates hold a scoped time zone while they run, so they do not depend on
 * the machine's setting.
 */
#include "features/import/data/csv_parser.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace qv {
namespace {

using Code = ImportIssueCode;
using F = ActivityField;

// Keeps the order and the duplicates, so comparing the result with a list checks how many issues
// there are and in which sequence, but not their rows or fields.
std::vector<Code> codes(const std::vector<ImportIssue>& issues) {
    std::vector<Code> out;
    for (const auto& i : issues) out.push_back(i.code);
    return out;
}

// Passes no mapping, so the columns of the text are mapped from its headers, or by position when
// the config says there is no header.
ImportParseResult read(std::string_view text, CsvImportConfig config = {}, const std::set<ActivityField>& excluded = {}) {
    return CsvParser::parse(text, config, excluded);
}

class CsvParserTest : public ::testing::Test {
protected:
    // Set up anew for each test of the fixture and undone after it, because googletest builds one
    // fixture object per test. Dates are read as local midnight, so the zone has to be in place
    // before the first parse.
    testing::ScopedTimeZone tz{"America/New_York"};
};

TEST_F(CsvParserTest, FileLevelProblemsGiveOneIssueAndNoRows) {
    struct Case {
        const char* name;
        std::string bytes;
        CsvImportConfig config;
        Code code;
        // Stays at its default in each case below: even an empty file and one refused for its
        // UTF-16 mark report UTF-8 as their encoding.
        std::string encoding = "UTF-8";
    };
    CsvImportConfig skipAll;
    // More than the two rows of the file that uses it, so skipping past the end must leave no rows
    // rather than fail.
    skipAll.skipTopRows = 5;
    // The UTF-16 text is built with an explicit length, 2 bytes of mark plus 4 letters of 2 bytes
    // each, because it contains NUL bytes at which a plain literal would be cut off.
    const std::vector<Case> cases{
        {"empty file", "", {}, Code::emptyFile},
        {"one byte over the limit", std::string(CsvParser::kMaxBytes + 1, 'a'), {}, Code::fileTooLarge},
        {"a quoted cell that never ends", "date,type,currency\n2024-01-02,\"deposit,USD\n", {}, Code::malformedCsv},
        {"UTF-16 with its byte order mark", std::string("\xFF\xFE" "d\0a\0t\0e\0", 10), {}, Code::unsupportedEncoding},
        {"header only", "date,type,currency\n", {}, Code::noRows},
        {"every row skipped", "date,type,currency\n2024-01-02,deposit,USD\n", skipAll, Code::noRows},
        {"comments only", "# nothing\n// here\n", {}, Code::noRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = CsvParser::parse(c.bytes, c.config);
        // Compares the whole list, so a problem of the file must not bring a second issue with it,
        // such as a column complaint after an encoding one.
        EXPECT_EQ(codes(r.issues), std::vector<Code>{c.code});
        EXPECT_TRUE(r.rows.empty());
        EXPECT_EQ(r.totalRows, 0);
        EXPECT_EQ(r.encoding, c.encoding);
        EXPECT_TRUE(r.hasBlockingErrors());
    }
    // The fingerprint is filled in even when the file is refused. With no bytes to mix in, FNV-1a
    // returns its starting value, so this checks the start and the next line checks the mixing.
    EXPECT_EQ(CsvParser::parse("", {}).fingerprint, "811c9dc5");
    EXPECT_EQ(importFingerprint("abc"), "1a47e90b");
}

TEST_F(CsvParserTest, ReadsAFileOfExactlyTheSizeLimit) {
    std::string text = "date,type,amount,currency,notes\n2024-01-02,deposit,100,USD,";
    // The notes cell takes up the rest of the limit; the 1 subtracted leaves room for the line
    // break. Together with the case of one byte over, this fixes the limit as inclusive.
    text += std::string(CsvParser::kMaxBytes - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), CsvParser::kMaxBytes);
    const auto r = read(text);
    EXPECT_TRUE(r.issues.empty());
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_TRUE(r.rows[0].isValid());
}

TEST_F(CsvParserTest, DecodesUtf8WithoutItsMarkAndFallsBackToGbk) {
    // The literal is split after the mark because D is a hexadecimal digit and would otherwise be
    // read as part of the last escape. A mark left in the text would become part of the first
    // header, which then could not equal "Date".
    const auto utf8 = read("\xEF\xBB\xBF" "Date,Type,Amount,Currency\n2024-01-02,deposit,5,usd\n");
    EXPECT_EQ(utf8.encoding, "UTF-8");
    EXPECT_EQ(utf8.headers.front(), "Date");
    EXPECT_EQ(utf8.mapping[F::date], 0);

    // These bytes cannot be UTF-8: C8 opens a two-byte sequence whose second byte must lie between
    // 80 and BF, but D5 follows. That is what makes the parser turn to GBK.
    const std::string gbk =
        "\xc8\xd5\xc6\xda,\xc0\xe0\xd0\xcd,\xb4\xfa\xc2\xeb,\xc3\xfb\xb3\xc6,\xca\xfd\xc1\xbf,\xb5\xa5\xbc\xdb,"
        "\xb1\xd2\xd6\xd6\n2024-01-02,\xc2\xf2\xc8\xeb,600519,\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8,1,10,CNY\n";
    const auto r = read(gbk);
    EXPECT_EQ(r.encoding, "GBK");
    EXPECT_EQ(r.headers, (std::vector<std::string>{"日期", "类型", "代码", "名称", "数量", "单价", "币种"}));
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_TRUE(r.rows[0].isValid()) << ::testing::PrintToString(codes(r.rows[0].issues));
    const auto& d = *r.rows[0].draft;
    EXPECT_EQ(d.type, ActivityType::buy);
    EXPECT_EQ(d.name, "贵州茅台");
    EXPECT_EQ(d.exchangeMic, "XSHG");  // guessed from CNY and the six-digit code
    // The file has no amount column; the figure comes from quantity 1 times price 10.
    EXPECT_EQ(d.amount, Decimal(10));
}

TEST_F(CsvParserTest, DetectsTheDelimiterOutsideQuotes) {
    struct Case {
        const char* text;
        const char* delimiter;
    };
    // Delimiters inside quotes do not count: the second text has three semicolons, all quoted, and
    // one comma outside, so the comma wins. In the last text each line has one comma and two
    // semicolons, so the more frequent one wins. A text without any candidate falls back to the
    // comma. The tab is reported by name, not as the character.
    for (const auto& c : std::vector<Case>{
             {"date;type;currency\n", ";"},
             {"\"a;b;c\",\"d;e\"\nx,y\n", ","},
             {"date\ttype\tcurrency\n", "Tab"},
             {"date|type|currency\n", "|"},
             {"date\n", ","},
             {"a,b;c;d\n1,2;3;4\n", ";"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read(c.text).delimiter, c.delimiter);
    }
    // A delimiter set in the config is taken as it is, even though this text contains semicolons
    // and no pipe.
    CsvImportConfig fixed;
    fixed.delimiter = CsvDelimiter::pipe;
    EXPECT_EQ(read("date;type;currency\n", fixed).delimiter, "|");
}

TEST_F(CsvParserTest, SplitsQuotedCellsAndRaggedRows) {
    // The text mixes both kinds of line break. A line break inside quotes belongs to the cell, and
    // a doubled quote there stands for one quote. In the last row the quotes around hi are
    // followed by neither a delimiter nor the end, so they do not close the cell.
    const auto r = read(
        "date,type,amount,currency,notes\r\n"
        "2024-01-02,deposit,\"1,000.50\",USD,\"line one\nline \"\"two\"\"\"\r\n"
        "2024-01-03,deposit,7,USD\n"                       // a short row: the notes cell is missing
        "2024-01-04,deposit,8,USD,note,extra,x\"y\"\n"     // a long row, quotes inside an unquoted cell
        "\"2024-01-05\",deposit,9,USD,\"say \"hi\" now\"");  // no final line break; quotes not before a delimiter
    ASSERT_TRUE(r.issues.empty());
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].draft->amount, Decimal("1000.5"));
    EXPECT_EQ(r.rows[0].draft->notes, "line one\nline \"two\"");
    // A short row keeps its four cells and is not padded to the five headers; the absent notes
    // cell then reads as no value instead of an issue.
    EXPECT_EQ(r.rows[1].values.size(), 4u);
    EXPECT_EQ(r.rows[1].draft->notes, std::nullopt);
    // Cells beyond the last header stay in the row's values, and the row is still valid.
    EXPECT_EQ(r.rows[2].values, (std::vector<std::string>{"2024-01-04", "deposit", "8", "USD", "note", "extra", "x\"y\""}));
    EXPECT_EQ(r.rows[3].draft->notes, "say \"hi\" now");
    for (const auto& row : r.rows) EXPECT_TRUE(row.isValid());
}

TEST_F(CsvParserTest, DropsBlankAndCommentRowsAndNumbersTheRest) {
    const std::string text =
        "title line\n"
        "exported by someone\n"
        "date,type,amount,currency\n"
        ",,,\n"
        "  # a comment\n"
        "// another\n"
        "2024-01-02,deposit,1,USD\n"
        "2024-01-03,deposit,2,USD\n"
        "total,,,\n";
    CsvImportConfig config;
    // The two title lines and the total line are cut by position, not recognised by their content.
    config.skipTopRows = 2;
    config.skipBottomRows = 1;
    const auto r = read(text, config);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].row, 4);
    EXPECT_EQ(r.rows[1].row, 5);
    EXPECT_EQ(r.totalRows, 2);

    // The skip settings stay in force, so the four rows are the two comments and the two deposits.
    // The cell keeps its leading blanks, which do not stop it from being recognised as a comment
    // when comments are ignored.
    config.ignoreCommentRows = false;
    const auto kept = read(text, config);
    ASSERT_EQ(kept.rows.size(), 4u);  // the comment rows stay (and fail), the row of delimiters does not
    EXPECT_EQ(kept.rows[0].values.front(), "  # a comment");
    EXPECT_FALSE(kept.rows[0].isValid());
}

TEST_F(CsvParserTest, LimitsTheNumberOfRows) {
    std::string text = "date,type,amount,currency\n";
    // Starts at 1 because the header counts towards the limit: one header and 49,999 deposits make
    // exactly 50,000 rows. The comment added afterwards must not push the file over.
    for (int i = 1; i < CsvParser::kMaxRows; ++i) text += "2024-01-02,deposit,1,USD\n";
    text += "# comments do not count\n";
    const auto atLimit = read(text);
    EXPECT_TRUE(atLimit.issues.empty());
    EXPECT_EQ(atLimit.totalRows, CsvParser::kMaxRows - 1);

    // One more deposit makes 50,001 rows and the whole file is refused, not cut off at the limit.
    // The issue carries the limit so that a message can name it.
    const auto over = read(text + "2024-01-02,deposit,1,USD\n");
    ASSERT_EQ(codes(over.issues), std::vector<Code>{Code::tooManyRows});
    EXPECT_EQ(over.issues[0].maxRows, CsvParser::kMaxRows);
}

TEST_F(CsvParserTest, NamesAndMapsTheColumnsOfAFileWithoutHeader) {
    CsvImportConfig config;
    config.hasHeader = false;
    std::string row = "2024-01-02,buy,aapl,Apple,2,10";
    // Adds cells 6 to 24, empty except for the currency at index 10, which makes 25 columns. That
    // is two more than the positions with a name of their own.
    for (int i = 6; i < 25; ++i) row += i == 10 ? ",USD" : ",";
    const auto r = read(row + "\n", config);
    ASSERT_EQ(r.headers.size(), 25u);
    EXPECT_EQ(r.headers[0], "date");
    EXPECT_EQ(r.headers[22], "time");
    // Positions without a known field get a name that counts from 1, so index 23 becomes
    // column_24.
    EXPECT_EQ(r.headers[23], "column_24");
    EXPECT_EQ(r.headers[24], "column_25");
    EXPECT_EQ(r.mapping[F::status], 16);
    // Status is found by position, but subtype has no position and stays unmapped.
    EXPECT_EQ(r.mapping[F::subtype], std::nullopt);
    ASSERT_EQ(r.rows.size(), 1u);
    // Without a header the first row is data and gets number 1; under a header the first data row
    // gets 2.
    EXPECT_EQ(r.rows[0].row, 1);
    ASSERT_TRUE(r.rows[0].isValid());
    EXPECT_EQ(r.rows[0].draft->symbol, "AAPL");
    EXPECT_EQ(r.rows[0].draft->amount, Decimal(20));

    const auto hidden = read(row + "\n", config, CsvParser::advancedFields());
    EXPECT_EQ(hidden.mapping[F::status], std::nullopt);
    // Excluding fields removes their mapping but does not shift the others: currency is still read
    // from index 10.
    EXPECT_EQ(hidden.mapping[F::currency], 10);
}

TEST_F(CsvParserTest, RequiresDateTypeAndCurrencyColumns) {
    const auto r = read("Date,Type,Amount\n2024-01-02,deposit,1\n2024-01-03,deposit,2\n");
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].code, Code::noMapping);
    // The absent column is reported once for the file, not once for each of its two rows. The
    // headers and the row count are still filled in although no row is converted.
    EXPECT_EQ(r.issues[0].field, F::currency);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.totalRows, 2);
    EXPECT_EQ(r.headers.size(), 3u);

    const auto blankHeader = read("date,,type,currency\n2024-01-02,x,deposit,USD\n");
    // A blank header gets a name from its position, counted from 1, and does not prevent the named
    // columns from being mapped.
    EXPECT_EQ(blankHeader.headers[1], "column_2");
}

// One data row under a wide header; the row's issues and draft.
struct RowCase {
    const char* name;
    std::string cells;  // date,type,symbol,quantity,unit_price,amount,fee,tax,currency,status,charges,time,split_ratio
    // Expected in this order, each code with the field it points at.
    std::vector<std::pair<Code, std::optional<ActivityField>>> issues;
    // False where the date, type or currency cannot be read, since then there is no draft at all.
    // Wrong figures leave a draft behind together with the issues.
    bool hasDraft = true;
    // Runs only when the row has a draft; the presence of the draft is compared separately.
    std::function<void(const ActivityDraft&)> check = nullptr;
};

TEST_F(CsvParserTest, ConvertsRowsIntoDraftsAndIssues) {
    const std::string header =
        "date,type,symbol,quantity,unit_price,amount,fee,tax,currency,status,charges,time,split_ratio\n";
    // Amounts of trades are worked out when the cell is empty. A sell of 1 at 1 with a fee of 5
    // would bring 1 - 5 = -4, which is an invalid amount. An unreadable figure counts as absent in
    // the later checks, so an amount of "x" gives two issues: invalid, then required. Charge lines
    // must add up to the fee and tax columns: a commission of 1.5 against a fee of 2 is refused
    // and the lines are dropped.
    const std::vector<RowCase> cases{
        {"a buy's amount is its cost", "2024-03-01,buy,aapl,10,2,,1,,usd,,,,", {}, true,
         [](const ActivityDraft& d) {
             // 10 × 2 plus the fee of 1. The sell below subtracts the fee instead and gives 19.
             EXPECT_EQ(d.amount, Decimal(21));
             EXPECT_EQ(d.currency, "USD");
             EXPECT_EQ(d.name, "AAPL");
             EXPECT_EQ(d.fee, Decimal(1));
             // An empty tax cell becomes zero, while the time of a row without one stays empty.
             EXPECT_EQ(d.tax, Decimal(0));
             // The default for an empty status cell; an unknown status also falls back to it, but
             // with an issue.
             EXPECT_EQ(d.status, "posted");
             EXPECT_EQ(d.exchangeMic, "XNAS");
             EXPECT_EQ(d.date, DateTime::local(2024, 3, 1));
         }},
        {"a sell's amount is its proceeds", "2024-03-01,sell,aapl,10,2,,1,,USD,,,,", {}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.amount, Decimal(19)); }},
        {"a sell that costs more than it brings", "2024-03-01,sell,aapl,1,1,,5,,USD,,,,",
         {{Code::invalidNumber, F::amount}}},
        {"a dividend below zero", "2024-03-01,dividend,,,,-5,,,USD,,,,", {{Code::amountRequired, F::amount}}},
        {"a buy's negative amount turns positive", "2024-03-01,buy,X,1,5,-5,,,USD,,,,", {}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.amount, Decimal(5)); }},
        {"a trade without symbol, quantity or price", "2024-03-01,buy,,0,,,,,USD,,,,",
         {{Code::missingField, F::symbol}, {Code::quantityRequired, F::quantity}, {Code::priceRequired, F::unitPrice}}},
        {"a cash transfer needs an amount", "2024-03-01,transfer_in,,,,,,,USD,,,,", {{Code::amountRequired, F::amount}}},
        {"a security transfer needs quantity and price", "2024-03-01,Transfer In,X,2,,,,,USD,,,,",
         {{Code::priceRequired, F::unitPrice}}},
        {"a split needs a ratio", "2024-03-01,split,X,,,,,,USD,,,,0", {{Code::invalidSplitRatio, F::splitRatio}}},
        {"the unknown type", "2024-03-01,unknown,,,,,,,USD,,,,", {{Code::invalidType, F::type}}},
        {"an unrecognised type", "2024-03-01,gift,,,,,,,USD,,,,", {{Code::invalidType, F::type}}, false},
        {"a negative fee", "2024-03-01,deposit,,,,5,-1,,USD,,,,", {{Code::invalidNumber, F::fee}}},
        {"charge lines that add up", "2024-03-01,deposit,,,,5,1.5,0.5,USD,,fee:commission:1.5|tax:stamp:0.5,,", {},
         true,
         [](const ActivityDraft& d) {
             ASSERT_EQ(d.charges.size(), 2u);
             EXPECT_EQ(d.charges[0], (ImportChargeLine{"fee", "commission", Decimal("1.5")}));
             EXPECT_EQ(d.charges[1], (ImportChargeLine{"tax", "stamp", Decimal("0.5")}));
         }},
        {"charge lines that do not add up", "2024-03-01,deposit,,,,5,2,0.5,USD,,fee:commission:1.5;tax:stamp:0.5,,",
         {{Code::invalidNumber, F::charges}}, true, [](const ActivityDraft& d) { EXPECT_TRUE(d.charges.empty()); }},
        {"a charge line without amount", "2024-03-01,deposit,,,,5,,,USD,,fee:commission,,",
         {{Code::invalidNumber, F::charges}}},
        {"a status with a trailing blank", "2024-03-01,deposit,,,,5,,,USD,VOID ,,,", {}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.status, "void"); }},
        {"an unknown status", "2024-03-01,deposit,,,,5,,,USD,settled,,,", {{Code::invalidType, F::status}}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.status, "posted"); }},
        {"an impossible date keeps its other issues", "2024-02-30,deposit,,,,x,,,USD,,,,",
         {{Code::invalidDate, F::date}, {Code::invalidNumber, F::amount}, {Code::amountRequired, F::amount}}, false},
        {"a missing date", ",deposit,,,,5,,,USD,,,,", {{Code::missingField, F::date}}, false},
        {"a currency that is not three letters", "2024-03-01,deposit,,,,5,,,us dollar,,,,",
         {{Code::invalidCurrency, F::currency}}, false},
        {"a compact leap day", "20240229,deposit,,,,5,,,USD,,,,", {}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.date, DateTime::local(2024, 2, 29)); }},
        {"a date-time without a time column", "2024-01-05T10:00:00Z,deposit,,,,5,,,USD,,,,", {}, true,
         [](const ActivityDraft& d) {
             // The day is taken from the date as written, without converting the UTC time. That
             // time is not used either: a timestamp needs a time column.
             EXPECT_EQ(d.date, DateTime::local(2024, 1, 5));
             EXPECT_EQ(d.timestamp, std::nullopt);
         }},
        {"an afternoon time", "2024-01-05,deposit,,,,5,,,USD,,,9:30 PM,", {}, true,
         [](const ActivityDraft& d) { EXPECT_EQ(d.timestamp, DateTime::local(2024, 1, 5, 21, 30)); }},
        {"a time out of range", "2024-01-05,deposit,,,,5,,,USD,,,24:00,", {{Code::invalidDate, F::time}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(header + c.cells + "\n");
        ASSERT_TRUE(r.issues.empty());
        ASSERT_EQ(r.rows.size(), 1u);
        const ImportRow& row = r.rows[0];
        std::vector<std::pair<Code, std::optional<ActivityField>>> got;
        for (const auto& i : row.issues) {
            got.emplace_back(i.code, i.field);
            // The header is row 1, so the single data row is row 2.
            EXPECT_EQ(i.row, 2);
        }
        EXPECT_EQ(got, c.issues);
        EXPECT_EQ(row.draft.has_value(), c.hasDraft);
        if (c.check && row.draft) c.check(*row.draft);
    }
}

TEST_F(CsvParserTest, ReadsTheAdvancedColumnsOnlyWhenShown) {
    // The first row leaves the exchange empty and has a rate of 0; the second names an exchange
    // and has two words that are not known. The header "price" is accepted for the unit price.
    const std::string text =
        "date,type,symbol,quantity,price,currency,exchange,fx_rate,override,instrument_type,account\n"
        "2024-03-01,buy,600519,1,10,CNY,,0,sell,Private Equity, Main \n"
        "2024-03-01,buy,00700,1,10,HKD,hk,1.1,bogus,gadget,\n";
    const auto all = read(text);
    ASSERT_EQ(all.rows.size(), 2u);
    const auto& first = all.rows[0];
    EXPECT_EQ(codes(first.issues), std::vector<Code>{Code::invalidNumber});  // a rate of 0
    // The empty exchange is filled by a guess from CNY and the six-digit code. In the second row
    // "hk" is given and is turned into its market code.
    EXPECT_EQ(first.draft->exchangeMic, "XSHG");
    EXPECT_EQ(first.draft->activityTypeOverride, "sell");
    EXPECT_EQ(first.draft->instrumentType, InstrumentType::privateEquity);
    EXPECT_EQ(first.draft->accountName, "Main");
    const auto& second = all.rows[1];
    // One issue for the override and one for the instrument type. Both fields are optional, so the
    // draft is kept with the unknown override left empty.
    EXPECT_EQ(codes(second.issues), (std::vector<Code>{Code::invalidType, Code::invalidType}));
    EXPECT_EQ(second.draft->exchangeMic, "XHKG");
    EXPECT_EQ(second.draft->fxRate, Decimal("1.1"));
    EXPECT_EQ(second.draft->activityTypeOverride, std::nullopt);

    // The same text with the fields hidden: the cells that caused issues are not read, so both
    // rows become valid.
    const auto hidden = read(text, {}, CsvParser::advancedFields());
    for (const auto& row : hidden.rows) {
        EXPECT_TRUE(row.isValid());
        EXPECT_EQ(row.draft->exchangeMic, std::nullopt);  // no guess while the exchange is hidden
        EXPECT_EQ(row.draft->accountName, std::nullopt);
    }
}

TEST_F(CsvParserTest, SurvivesMangledFiles) {
    const std::vector<std::string> seeds{
        "date,type,symbol,quantity,price,amount,fee,tax,currency,status,charges,time\n"
        "2024-03-01,buy,AAPL,10,2,,1,0,USD,posted,fee:c:1|tax:s:0,9:30 PM\n"
        "\"2024-03-02\",sell,\"A,B\",1,\"1,000.5\",(5),,,usd,VOID ,,\n",
        "\xc8\xd5\xc6\xda;\xc0\xe0\xd0\xcd;\xb1\xd2\xd6\xd6\n20240229;\xc2\xf2\xc8\xeb;CNY\n",
        "03/04/2024\tdeposit\t\t\t\t\t100\t\t\t\tHKD\n",
    };
    // Characters that steer the parser: delimiters, quotes, line breaks, comment and number marks,
    // the bytes of the UTF-8 mark and bytes that break UTF-8. Random letters alone would seldom
    // reach those branches.
    const std::string specials = ",;\t|\"\r\n#/()-.:$ \xEF\xBB\xBF\xC8\xFF";
    // A fixed seed repeats the same inputs from run to run of one build. The order in which the
    // arguments of a call are evaluated is up to the compiler, so another build may see other
    // inputs; the failing text is therefore printed with the assertion.
    std::mt19937 rng(20241217);
    // Returns 0 for n = 0 instead of dividing by zero, which happens when the edits have emptied
    // the string.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[pick(seeds.size())];
        for (std::size_t edits = 1 + pick(8); edits > 0; --edits) {
            // May equal the size, which is a valid place to insert but not to overwrite, hence the
            // guards in the cases below.
            const std::size_t at = pick(s.size() + 1);
            switch (pick(4)) {
                case 0:
                    s.insert(at, 1, specials[pick(specials.size())]);
                    break;
                case 1:
                    if (at < s.size()) s.erase(at, 1 + pick(4));
                    break;
                case 2:
                    if (at < s.size()) s[at] = static_cast<char>(rng());
                    break;
                default:
                    s.insert(at, s.substr(pick(s.size()), pick(16)));
            }
        }
        CsvImportConfig config;
        config.hasHeader = rng() % 2;
        // The casts yield 0 to 4 here and 0 to 7 for the date format, so an enumerator with a
        // higher value would not be tried.
        config.delimiter = static_cast<CsvDelimiter>(pick(5));
        config.dateFormat = static_cast<CsvDateFormat>(pick(8));
        config.decimalSeparator = rng() % 2 ? CsvDecimalSeparator::comma : CsvDecimalSeparator::dot;
        // Gives -1, 0 or 1, so a negative number of rows to skip has to be tolerated as well.
        config.skipTopRows = static_cast<int>(pick(3)) - 1;
        const auto r = CsvParser::parse(s, config, rng() % 2 ? CsvParser::advancedFields() : std::set<ActivityField>{});
        // A problem of the whole file and converted rows exclude each other, whatever the input.
        ASSERT_TRUE(r.issues.empty() || r.rows.empty()) << ::testing::PrintToString(s);
        int previous = 0;
        for (const auto& row : r.rows) {
            // Starting from 0, this demands that row numbers are positive and strictly rising, so
            // a number identifies one row.
            ASSERT_GT(row.row, previous);
            previous = row.row;
            if (row.draft) {
                // A currency that is not three letters prevents the draft, so a draft can rely on
                // its length.
                ASSERT_EQ(row.draft->currency.size(), 3u) << ::testing::PrintToString(s);
            }
        }
    }
}

struct NumberCell {
    const char* text;
    CsvDecimalSeparator separator;
    // No value means that the cell must be refused. Otherwise the text is compared as a Decimal,
    // so 1234.5 matches a cell of 1,234.50.
    std::optional<const char*> value;
};

void expectNumberCells(const std::vector<NumberCell>& cells) {
    for (const auto& c : cells) {
        // Names the separator too, because the same text appears with both settings and different
        // results.
        SCOPED_TRACE(std::string(c.text) + (c.separator == CsvDecimalSeparator::dot ? " (dot)" : " (comma)"));
        const auto got = CsvParser::parseDecimal(c.text, c.separator);
        // Ends the helper at the first mismatch, so the cells after it are not checked in that
        // run.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << (got ? got->toString() : "");
        if (got) {
            EXPECT_EQ(*got, Decimal(*c.value));
        }
    }
}

TEST(CsvParserNumbers, ReadsNumberCells) {
    using S = CsvDecimalSeparator;
    // Brackets and a minus do not cancel out: "(-5)" is -5. A number needs digits on both sides of
    // its separator, so ".5" and "5." are refused, as are exponents and a currency code with
    // nothing beside it. The literal with the no-break space is split because the 0 after it would
    // extend the escape.
    expectNumberCells({
        {"(1,234.50)", S::dot, "-1234.5"},
        {"1.234,5", S::comma, "1234.5"},
        {"(-5)", S::dot, "-5"},
        {"+3", S::dot, "3"},
        {" $ 1 000\xC2\xA0"
         "000 ",
         S::dot, "1000000"},
        {"HK$12.5", S::dot, "12.5"},
        {"¥-7", S::dot, "-7"},
        {"1e3", S::dot, std::nullopt},
        {".5", S::dot, std::nullopt},
        {"5.", S::dot, std::nullopt},
        {"--5", S::dot, std::nullopt},
        {"USD", S::dot, std::nullopt},
        {"", S::dot, std::nullopt},
    });
}

// A grouping mark is dropped only where it groups thousands; a cell written in the other convention is
// unreadable rather than read a hundred or a thousand times off.
TEST(CsvParserNumbers, ReadsGroupingOnlyWhereItGroupsThousands) {
    using S = CsvDecimalSeparator;
    // Each group after a mark has exactly three digits, which refuses "1,2345" and "12,34,567",
    // and digits must stand on both sides, which refuses ",500" and "1,000,". No grouping mark may
    // follow the decimal separator, so "1.500,000" is unreadable with the dot. With the comma,
    // "1.5" fails because one digit is not a group, while "0,25" is a plain fraction.
    expectNumberCells({
        {"1,806.50", S::dot, "1806.5"},
        {"10,000", S::dot, "10000"},
        {"1,234,567.891", S::dot, "1234567.891"},
        {"-1,000", S::dot, "-1000"},
        {"(1,000.25)", S::dot, "-1000.25"},
        {"1.806,50", S::dot, std::nullopt},
        {"10.000,00", S::dot, std::nullopt},
        {"1,5", S::dot, std::nullopt},
        {"1,2345", S::dot, std::nullopt},
        {"12,34,567", S::dot, std::nullopt},
        {",500", S::dot, std::nullopt},
        {"1,000,", S::dot, std::nullopt},
        {"1.500,000", S::dot, std::nullopt},
        {"1.806,50", S::comma, "1806.5"},
        {"10.000,00", S::comma, "10000"},
        {"1.234.567,8", S::comma, "1234567.8"},
        {"0,25", S::comma, "0.25"},
        {"1,806.50", S::comma, std::nullopt},
        {"10,000.00", S::comma, std::nullopt},
        {"1.5", S::comma, std::nullopt},
        {"1.50", S::comma, std::nullopt},
        {"1,500.000", S::comma, std::nullopt},
        {".500", S::comma, std::nullopt},
    });
}

TEST_F(CsvParserTest, AEuropeanFileReadWithTheDefaultSettingFlagsItsFigures) {
    const auto r = read(
        "date,type,symbol,quantity,unit_price,fee,currency\n"
        "2024-03-01,buy,SAP,\"10.000,00\",\"1.806,50\",\"1,5\",EUR\n");
    ASSERT_EQ(r.rows.size(), 1u);
    std::vector<std::pair<Code, std::optional<ActivityField>>> got;
    for (const auto& i : r.rows[0].issues) got.emplace_back(i.code, i.field);
    // Cells are read first, then the figures are checked for the type. The refused quantity and
    // price stay empty and are reported a second time as required; a fee is optional, so it
    // appears once.
    const std::vector<std::pair<Code, std::optional<ActivityField>>> want{{Code::invalidNumber, F::quantity},
                                                                          {Code::invalidNumber, F::unitPrice},
                                                                          {Code::invalidNumber, F::fee},
                                                                          {Code::quantityRequired, F::quantity},
                                                                          {Code::priceRequired, F::unitPrice}};
    EXPECT_EQ(got, want);
    // The issue carries the cell as it was written, so the user can find it in the file.
    EXPECT_EQ(r.rows[0].issues.at(0).value, "10.000,00");
    EXPECT_FALSE(r.rows[0].isValid());
}

TEST_F(CsvParserTest, ControlCharactersInIdentifierCellsAreIssuesOfTheirRow) {
    using namespace std::string_literals;
    const std::string header = "date,type,symbol,quantity,unit_price,currency,account,source_group_id,provider_symbol\n";
    struct Case {
        const char* name;
        std::string row;
        std::vector<std::pair<Code, std::optional<ActivityField>>> issues;
    };
    // Rows with a NUL use string literals with the s suffix, since a plain literal would end at
    // that byte. C2 85 is a control character beyond ASCII, so looking at single bytes below 20
    // would overlook it. A bad currency is reported as a currency issue, not as text, and a tab
    // around the symbol is trimmed before the check.
    const std::vector<Case> cases{
        {"a NUL in the symbol", "2024-03-01,buy,AA\0PL,1,2,USD,,,\n"s,
         {{Code::invalidText, F::symbol}}},
        {"a line break inside a quoted symbol", "2024-03-01,buy,\"AA\nPL\",1,2,USD,,,\n",
         {{Code::invalidText, F::symbol}}},
        {"a tab in the account", "2024-03-01,buy,AAPL,1,2,USD,\"Main\tCash\",,,\n", {{Code::invalidText, F::account}}},
        {"a C1 control in the group id", "2024-03-01,buy,AAPL,1,2,USD,,g\xC2\x85" "1,\n",
         {{Code::invalidText, F::sourceGroupId}}},
        {"an escape in the provider symbol", "2024-03-01,buy,AAPL,1,2,USD,,,us\x1B" "AAPL\n",
         {{Code::invalidText, F::providerSymbol}}},
        {"a NUL in the currency", "2024-03-01,buy,AAPL,1,2,US\0,,,\n"s,
         {{Code::invalidCurrency, F::currency}}},
        {"white space around is trimmed, not an issue", "2024-03-01,buy,\t AAPL \t,1,2,USD,,,\n", {}},
        {"letters beyond ASCII are text", "2024-03-01,buy,N\xC3\x96K,1,2,USD,,,\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(header + c.row);
        ASSERT_EQ(r.rows.size(), 1u);
        std::vector<std::pair<Code, std::optional<ActivityField>>> got;
        for (const auto& i : r.rows[0].issues) got.emplace_back(i.code, i.field);
        EXPECT_EQ(got, c.issues);
        EXPECT_EQ(r.rows[0].isValid(), c.issues.empty());
    }
    // The message shows a mark where the control stood, never the control itself.
    const auto nul = read(header + "2024-03-01,buy,AA\0PL,1,2,USD,,,\n"s);
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(nul.rows[0].issues.at(0).value, "AA\xEF\xBF\xBDPL");

    // An edited draft that still carries one is refused before a retry commits it.
    ActivityDraft d = nul.rows[0].draft.value();
    // The draft still holds the control character itself, only the issue shows the mark. Checking
    // the draft again therefore finds it, and replacing the symbol alone is enough to clear it.
    EXPECT_EQ(codes(CsvParser::checkDraft(d, 3)), std::vector<Code>{Code::invalidText});
    d.symbol = "AAPL";
    EXPECT_TRUE(CsvParser::checkDraft(d, 3).empty());
}

TEST(CsvParserDates, ReadsDateAndTimeCells) {
    testing::ScopedTimeZone tz{"Europe/Berlin"};
    using D = CsvDateFormat;
    struct Case {
        const char* text;
        D format;
        std::optional<std::array<int, 3>> day;
    };
    // A date that starts with the year is read that way whatever the format says, and text after
    // it is ignored. Otherwise the automatic format tries the month first: 03/04 is 4 March, but
    // 13/04 can only be 13 April. Days that do not exist, such as 29 February 2023, are refused
    // instead of rolling over into March. 1899-12-31 does exist, so its refusal shows a lower
    // bound on the year.
    for (const auto& c : std::vector<Case>{
             {"2024-03-05", D::auto_, std::array{2024, 3, 5}},
             {"2024/03/05 10:00", D::compact, std::array{2024, 3, 5}},  // the prefix rule holds for every format
             {"2024.3.5", D::auto_, std::array{2024, 3, 5}},
             {"2024-3-5", D::auto_, std::array{2024, 3, 5}},
             {"03/04/2024", D::auto_, std::array{2024, 3, 4}},
             {"13/04/2024", D::auto_, std::array{2024, 4, 13}},
             {"03/04/2024", D::dayMonthYear, std::array{2024, 4, 3}},
             {"3-4-2024", D::monthDayYear, std::array{2024, 3, 4}},
             {"20240229", D::auto_, std::array{2024, 2, 29}},
             {"20230229", D::auto_, std::nullopt},
             {"2024-02-30", D::auto_, std::nullopt},
             {"1899-12-31", D::auto_, std::nullopt},
             {"2024-03-05x", D::yearSlashMonthDay, std::array{2024, 3, 5}},
             {"05.03.2024", D::auto_, std::nullopt},
             {"2024/03/05", D::monthDayYear, std::array{2024, 3, 5}},
             {"", D::auto_, std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        const auto got = CsvParser::parseDate(c.text, c.format);
        ASSERT_EQ(got.has_value(), c.day.has_value());
        if (got) {
            EXPECT_EQ(*got, DateTime::local((*c.day)[0], (*c.day)[1], (*c.day)[2]));
        }
    }

    struct TimeCase {
        const char* text;
        std::optional<TimeOfDay> time;
    };
    // Noon and midnight are the special cases: 12:05 am is 0:05 and 12:05 PM stays 12:05, while
    // other PM hours gain 12. An hour of 13 with PM is refused. The marker must be a word of its
    // own, so "pmx" is ignored like other trailing text and 9:30 stays in the morning. Minutes
    // need two digits, so "9:5" is refused.
    for (const auto& c : std::vector<TimeCase>{
             {"9:30", TimeOfDay{9, 30, 0}},
             {" 09:30:15 ", TimeOfDay{9, 30, 15}},
             {"9:30 PM", TimeOfDay{21, 30, 0}},
             {"9:30pm", TimeOfDay{21, 30, 0}},
             {"12:05 am", TimeOfDay{0, 5, 0}},
             {"12:05 PM", TimeOfDay{12, 5, 0}},
             {"9:30:00 Pm EST", TimeOfDay{21, 30, 0}},
             {"9:30 pmx", TimeOfDay{9, 30, 0}},
             {"10:00:00.123Z", TimeOfDay{10, 0, 0}},
             {"13:00 PM", std::nullopt},
             {"24:00", std::nullopt},
             {"9:5", std::nullopt},
             {"9:60", std::nullopt},
             {"930", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvParser::parseTime(c.text), c.time);
    }
}

TEST(CsvParserDraftChecks, AnEditedDraftMeetsTheSameFigureRulesAsARowReadFromTheFile) {
    testing::ScopedTimeZone tz{"UTC"};
    // Fills in just the date, type and currency, so each check below fails on the figures its type
    // needs and on nothing else.
    auto draftOf = [](ActivityType type) {
        ActivityDraft d;
        d.date = DateTime::local(2024, 5, 2);
        d.type = type;
        d.currency = "USD";
        return d;
    };
    ActivityDraft buy = draftOf(ActivityType::buy);
    buy.symbol = "AAPL";
    buy.unitPrice = Decimal(10);
    auto codes = [](const std::vector<ImportIssue>& issues) {
        std::vector<Code> out;
        for (const auto& i : issues) out.push_back(i.code);
        return out;
    };
    EXPECT_EQ(codes(CsvParser::checkDraft(buy, 3)), std::vector<Code>{Code::quantityRequired});
    // The row passed in is copied to the issue, as the draft itself is given without one.
    EXPECT_EQ(CsvParser::checkDraft(buy, 3).front().row, std::optional<int>(3));
    buy.quantity = Decimal(2);
    EXPECT_TRUE(CsvParser::checkDraft(buy, 3).empty());
    buy.fee = Decimal(-1);
    EXPECT_EQ(codes(CsvParser::checkDraft(buy, 3)), std::vector<Code>{Code::invalidNumber});

    // Copies the quantity of 2 and the price of 10. A fee of 30 makes the proceeds 20 - 30 = -10,
    // which is refused just as in a row from the file; the copied fee of -1 is overwritten first.
    ActivityDraft sell = buy;
    sell.type = ActivityType::sell;
    sell.fee = Decimal(30);
    EXPECT_EQ(codes(CsvParser::checkDraft(sell, 3)), std::vector<Code>{Code::invalidNumber});

    ActivityDraft dividend = draftOf(ActivityType::dividend);
    EXPECT_EQ(codes(CsvParser::checkDraft(dividend, 1)), std::vector<Code>{Code::amountRequired});
    dividend.amount = Decimal(4);
    // The draft has no symbol, so a dividend needs an amount but no symbol.
    EXPECT_TRUE(CsvParser::checkDraft(dividend, 1).empty());

    ActivityDraft split = draftOf(ActivityType::split);
    // A split needs a symbol as well as a ratio, and both gaps are reported in one pass, the
    // symbol first.
    EXPECT_EQ(codes(CsvParser::checkDraft(split, 1)), (std::vector<Code>{Code::missingField, Code::invalidSplitRatio}));
}

}  // namespace
}  // namespace qv
