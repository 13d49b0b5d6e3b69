/*
 * These tests pin down how the parser turns broker notices into trades, with expectations worked
 * out by hand from short mail texts. The fixture tests go through the engine: some let it choose
 * the model from subject, sender and body, while others pass one in so that only field reading,
 * splitting and derived values are under test. The reader tests then call single normalising
 * functions with tables of inputs and results, and a last test puts a time limit on very long
 * texts. Times depend on the local zone, so tests that compare them set the zone first. The
 * expected amounts include fee and tax, so a change to either reader shows up in the totals as
 * well.
 */
#include "features/mail/domain/mail_parser_engine.h"
#include "features/mail/domain/models/system_models.h"
#include "support/mail_samples.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Every mail built here arrives at this moment. It is also the expected trade time where a text
// states none, as in the TWD sample and the "Hello there" mail.
const DateTime kParserMailTime = DateTime::local(2024, 6, 1, 8, 0);

// The three strings share one type, so the compiler won't notice a swapped order: subject, sender,
// body.
MailParseInput parserMailInput(std::string subject, std::string from, std::string text) {
    return {std::move(subject), std::move(from), std::move(text), kParserMailTime};
}

// An unknown id throws with the id in the message, so a renamed system model stops the test at
// once rather than letting it parse with some other model.
const MailModel& parserSystemModel(const std::string& id) {
    for (const auto& m : systemMailModels())
        if (m.id == id) return m;
    throw std::logic_error("no model " + id);
}

// Built from text so that a value such as 320.50 is exact and never passes through a binary
// double. The optional return type matches the number fields of a trade.
std::optional<Decimal> mailDec(const char* text) { return Decimal(text); }

// GoogleTest builds a new fixture for each test, so the zone is set again before every body. As
// the first member it is also in force before the engine is built, and outlives it.
class MailParserSamples : public ::testing::Test {
protected:
    testing::ScopedTimeZone zone{"Asia/Hong_Kong"};
    MailParserEngine engine;
};

// What a sample mail's one trade must read; a field left absent is not checked.
struct ExpectedSampleTrade {
    // Not optional, unlike the rest, so the type is checked for every sample; a sample that leaves
    // it out expects unknown.
    ActivityType type = ActivityType::unknown;
    // Samples use designated initialisers, which must follow the declaration order of these
    // members. A new field therefore has to go in the same relative place in the samples that set
    // it.
    std::optional<std::string> status{};
    std::optional<std::string> currency{};
    std::optional<DateTime> time{};
    std::optional<std::string> symbol{};
    std::optional<std::string> name{};
    std::optional<Decimal> quantity{};
    std::optional<Decimal> price{};
    std::optional<Decimal> amount{};
    std::optional<Decimal> fee{};
    std::optional<Decimal> tax{};
    std::optional<std::string> account{};
    std::optional<std::string> orderId{};
};

// The actual side may be a plain value or an optional. An empty optional is unequal to any
// expected value, so a field the parser failed to read is reported. The helper can't demand that a
// field be absent, because an absent expectation skips the check.
template <class A, class E>
void expectWhenGiven(const A& actual, const std::optional<E>& expected, const char* field) {
    if (expected) {
        EXPECT_EQ(actual, *expected) << field;
    }
}

// Uses EXPECT checks throughout, so one run lists all the wrong fields of a trade, each with its
// name.
void expectSampleTrade(const ParsedTrade& t, const ExpectedSampleTrade& e) {
    EXPECT_EQ(t.type, e.type);
    expectWhenGiven(t.status, e.status, "status");
    expectWhenGiven(t.currency, e.currency, "currency");
    expectWhenGiven(t.time, e.time, "time");
    expectWhenGiven(t.symbol, e.symbol, "symbol");
    expectWhenGiven(t.name, e.name, "name");
    expectWhenGiven(t.quantity, e.quantity, "quantity");
    expectWhenGiven(t.price, e.price, "price");
    expectWhenGiven(t.amount, e.amount, "amount");
    expectWhenGiven(t.fee, e.fee, "fee");
    expectWhenGiven(t.tax, e.tax, "tax");
    expectWhenGiven(t.account, e.account, "account");
    expectWhenGiven(t.orderId, e.orderId, "order id");
}

// A broker's notification, parsed with the model the engine chooses (or, with `chosenModel`, the caller's).
struct SampleMail {
    const char* name;
    const char* subject;
    const char* from;
    std::string text;
    // Null lets the engine choose; otherwise this system model id is used directly and scoring is
    // skipped.
    const char* chosenModel;
    // Null leaves the model unchecked, which suits a sample whose model was given by the caller.
    const char* expectedModel;
    ExpectedSampleTrade trade;
};

// Covers both entry points with whole notices, including currencies and amounts that are derived
// rather than written.
TEST_F(MailParserSamples, BrokerNoticesReadAsOneTrade) {
    // Amounts are quantity times price, with costs added for a buy and taken off for a sell. HSBC:
    // 1000 × 320.50 + 50 + 321 = 320871. The TWD sell: 1000 × 600 - 20 - 1800 = 598180. English:
    // 10 × 187.25 + 1 = 1873.5. There the outstanding 5 makes the trade pending but must not
    // replace the executed 10, while the zero outstanding in the Chief notice leaves it posted.
    const SampleMail samples[] = {
        {"HSBC in traditional Chinese", "匯豐 交易通知", "notify@hsbc.com.hk", testing::kHsbcTradeNoticeText, nullptr,
         "system_hsbc",
         {.type = ActivityType::buy,
          .status = "posted",
          .currency = "HKD",
          .time = DateTime::local(2024, 3, 5, 9, 30),
          .symbol = "00700",
          .name = "騰訊控股 (00700)",
          .quantity = mailDec("1000"),
          .price = mailDec("320.50"),
          .amount = mailDec("320871"),
          .fee = mailDec("50"),
          .tax = mailDec("321"),
          .account = "123-456789-833",
          .orderId = "ABC123"}},
        {"Chief online order, a sell", "致富證券 成交通知", "trade@chiefgroup.com.hk",
         "網上訂單\n"
         "客戶編號: C12345\n"
         "網上訂單: 98765\n"
         "指示類別: 沽出\n"
         "股票名稱 / 股票編號: 小米集團 (01810)\n"
         "成交數量: 2,000\n"
         "價格: 15.20\n"
         "待成交: 0\n"
         "成交時間: 2024/03/06 10:15:30\n",
         nullptr, "system_chief",
         {.type = ActivityType::sell,
          .status = "posted",
          .currency = "HKD",
          .time = DateTime::local(2024, 3, 6, 10, 15, 30),
          .symbol = "01810",
          .quantity = mailDec("2000"),
          .amount = mailDec("30400"),
          .orderId = "98765"}},
        {"generic Chinese without keywords", "成交回报", "noreply@broker.example",
         "买入: 600519\n數量: 100\n成交价格: 1,650.00\n成交時間: 2024-03-05 14:05", nullptr, "system_generic_zh",
         {.type = ActivityType::buy,
          .status = "posted",
          .currency = "CNY",
          .time = DateTime::local(2024, 3, 5, 14, 5),
          .symbol = "600519",
          .name = "600519",
          .amount = mailDec("165000")}},
        {"generic traditional Chinese chosen by the caller", "", "",
         "交易通知\n帳戶: 8899-1\n交易類別: 賣出\n證券代號: 2330.TW\n"
         "股數: 1,000\n成交價: 600\n手續費: 20\n交易稅: 1800\n幣種: TWD",
         "system_generic_zh_tw", nullptr,
         {.type = ActivityType::sell,
          .currency = "TWD",
          .time = kParserMailTime,
          .symbol = "2330.TW",
          .amount = mailDec("598180"),
          .fee = mailDec("20"),
          .tax = mailDec("1800"),
          .account = "8899-1"}},
        {"generic English confirmation with an outstanding quantity", "Trade Confirmation", "alerts@broker.example",
         "Trade Confirmation\n"
         "Action: Buy\n"
         "Symbol: AAPL\n"
         "Outstanding Qty: 5\n"
         "Executed Qty: 10\n"
         "Executed Price: US$187.25\n"
         "Commission: 1.00\n"
         "Trade Time: 03/05/2024 15:30\n"
         "Order ID: X-1\n",
         nullptr, "system_generic_en",
         {.type = ActivityType::buy,
          .status = "pending",
          .currency = "USD",
          .time = DateTime::local(2024, 3, 5, 15, 30),
          .quantity = mailDec("10"),
          .price = mailDec("187.25"),
          .amount = mailDec("1873.5"),
          .orderId = "X-1"}},
    };
    for (const SampleMail& sample : samples) {
        // Adds the sample's name to any failure, since all samples fail on the same source lines.
        SCOPED_TRACE(sample.name);
        const MailParseInput input = parserMailInput(sample.subject, sample.from, sample.text);
        const auto result = sample.chosenModel ? engine.parseWithModel(input, parserSystemModel(sample.chosenModel))
                                               : engine.parse(input, systemMailModels(), {});
        if (sample.expectedModel) {
            EXPECT_EQ(result.model.id, sample.expectedModel);
        }
        // An ASSERT because the next line indexes the list. It leaves the whole test, so samples
        // after a failing one are not run.
        ASSERT_EQ(result.trades.size(), 1u);
        expectSampleTrade(result.trades[0], sample.trade);
    }
}

// The models differ in one signal each, so every score below can be traced to a sender pattern or
// to a keyword.
TEST_F(MailParserSamples, ModelChoiceScoresAndOrder) {
    MailModel bySender;
    bySender.id = "mdl_sender";
    bySender.senderPatterns = {"example.com"};
    MailModel byKeyword;
    byKeyword.id = "mdl_keyword";
    // The blanks and capitals are deliberate input: the keyword still has to match a plain "acme".
    byKeyword.keywords = {" ACME "};

    // Three mentions in the subject count once (12): a tie with the sender pattern (12), and the first wins.
    auto tie = engine.parse(parserMailInput("acme acme acme", "desk@example.com", "nothing"), systemMailModels(),
                            {bySender, byKeyword});
    // The sender model wins only by standing first in the user list; swapping the two would change
    // the result.
    EXPECT_EQ(tie.model.id, "mdl_sender");
    // Subject and body (16) beat the sender pattern.
    auto more = engine.parse(parserMailInput("acme", "desk@example.com", "from acme"), systemMailModels(),
                             {bySender, byKeyword});
    // The subject mention gives 12 and the body mention 4 more, so 16 beats 12 although this model
    // comes second.
    EXPECT_EQ(more.model.id, "mdl_keyword");
    // Any positive user score beats a strong system match.
    auto user = engine.parse(parserMailInput("匯豐 hsbc", "x@hsbc.com.hk", "acme"), systemMailModels(), {byKeyword});
    // The keyword is only in the body here, worth 4, while subject and sender both point to HSBC.
    // User models are settled before system scores count.
    EXPECT_EQ(user.model.id, "mdl_keyword");
    // Nothing scores: the language decides.
    EXPECT_EQ(engine.parse(parserMailInput("", "", "買入 100"), systemMailModels(), {bySender}).model.id,
              "system_generic_zh");
    // Without Chinese characters the fallback is the English model. It needs no user models; the
    // check before it passes one whose sender pattern cannot match an empty sender.
    EXPECT_EQ(engine.parse(parserMailInput("", "", "Buy 100"), systemMailModels(), {}).model.id, "system_generic_en");
}

// Each text carries a second set of labelled values after the cut, so a missed cut would put wrong
// numbers or a wrong type into the trade.
TEST_F(MailParserSamples, QuotedReplyAndSignatureAreCut) {
    const auto& en = parserSystemModel("system_generic_en");
    auto reply = engine.parseWithModel(
        parserMailInput("", "", "Action: Sell\nSymbol: MSFT\nQty: 3\n\nOn Tue, 5 Mar 2024, Jane wrote:\n> Action: Buy\n> Qty: 999"),
        en);
    ASSERT_EQ(reply.trades.size(), 1u);
    EXPECT_EQ(reply.trades[0].type, ActivityType::sell);
    EXPECT_EQ(reply.trades[0].quantity, mailDec("3"));
    // The blank line before the quote goes too: the block ends at its last line of content.
    EXPECT_EQ(reply.trades[0].blockText, "Action: Sell\nSymbol: MSFT\nQty: 3");

    // The line of two hyphens and a blank is the usual mail signature mark. The 1000 below it must
    // not be read as a quantity.
    auto signature = engine.parseWithModel(parserMailInput("", "", "Action: Buy\nQty: 7\n-- \nQty: 1000\nCall 555-0100"), en);
    EXPECT_EQ(signature.trades[0].blockText, "Action: Buy\nQty: 7");

    auto forwarded = engine.parseWithModel(
        parserMailInput("", "", "Note\n---- Original Message ----\nAction: Buy\nQty: 1"), en);
    // The labelled buy stands below the forwarding line and is dropped with it, which leaves no
    // action to read.
    EXPECT_EQ(forwarded.trades[0].type, ActivityType::unknown);
    EXPECT_EQ(forwarded.trades[0].blockText, "Note");
}

// A line with an action word and a value starts a new trade, in either language. The title line
// above the first one must not become a trade of its own.
TEST_F(MailParserSamples, TwoTradesSplitAtTheSecondHeading) {
    auto result = engine.parseWithModel(
        parserMailInput("", "", "Trade Confirmation\n買入: 00700\n成交數量: 100\n價格: 300\nSell: 00005\n成交數量: 200\n價格: 60"),
        parserSystemModel("system_hsbc"));
    ASSERT_EQ(result.trades.size(), 2u);
    EXPECT_EQ(result.trades[0].type, ActivityType::buy);
    EXPECT_EQ(result.trades[0].symbol, "00700");
    // 100 × 300, using only the numbers of the first block; the 200 and 60 belong to the second.
    EXPECT_EQ(result.trades[0].amount, mailDec("30000"));
    EXPECT_EQ(result.trades[1].type, ActivityType::sell);
    EXPECT_EQ(result.trades[1].symbol, "00005");
    EXPECT_EQ(result.trades[1].quantity, mailDec("200"));

    // A ruled line between trades must not add an empty block, so the count stays at two.
    auto separated = engine.parseWithModel(parserMailInput("", "", "Buy: AAPL\nQty: 1\n=====\nSell: MSFT\nQty: 2"),
                                           parserSystemModel("system_hsbc"));
    ASSERT_EQ(separated.trades.size(), 2u);
    EXPECT_EQ(separated.trades[1].symbol, "MSFT");
}

TEST_F(MailParserSamples, StatusesAndDerivedNumbers) {
    const auto& en = parserSystemModel("system_generic_en");
    auto cancelled = engine.parseWithModel(
        parserMailInput("", "", "Action: Buy\nQty: 100\nPrice: 10\nStatus: Cancelled"), en);
    EXPECT_EQ(cancelled.trades[0].status, "draft");
    // Being cancelled changes only the status; the amount is still derived as 100 × 10.
    EXPECT_EQ(cancelled.trades[0].amount, mailDec("1000"));

    auto sell = engine.parseWithModel(parserMailInput("", "", "Action: Sold\nQty: 100\nPrice: 10\nFee: 5"), en);
    // A sell brings in its gross value less the fee: 100 × 10 - 5 = 995.
    EXPECT_EQ(sell.trades[0].amount, mailDec("995"));
    EXPECT_EQ(sell.trades[0].status, "posted");

    // A copy, because the system model is held by const reference and must stay unchanged for
    // other tests.
    MailModel withAmount = en;
    withAmount.fields.emplace_back("amount", MailFieldRule{{"Amount"}, {}, {}});
    auto derived = engine.parseWithModel(parserMailInput("", "", "Action: Buy\nAmount: 1,000\nPrice: 3"), withAmount);
    // With amount and price but no quantity, the quantity is derived as 1000 / 3 and kept to eight
    // decimals.
    EXPECT_EQ(derived.trades[0].quantity, mailDec("333.33333333"));
    auto negative = engine.parseWithModel(parserMailInput("", "", "Amount: (1,250.50)"), withAmount);
    // Accounting brackets mean a negative number, and the sign survives into the trade.
    EXPECT_EQ(negative.trades[0].amount, mailDec("-1250.50"));

    auto pending = engine.parseWithModel(parserMailInput("", "", "Buy: AAPL\n餘下數量: 100"),
                                         parserSystemModel("system_generic_zh"));
    // A remaining quantity above zero marks the trade as pending.
    EXPECT_EQ(pending.trades[0].status, "pending");

    // Text with no trade in it still yields one draft that holds the whole text. Its currency and
    // time are fallbacks: HKD under this model, and the mail's own time.
    auto nothing = engine.parseWithModel(parserMailInput("", "", "Hello there,\nsee you soon."),
                                         parserSystemModel("system_generic_zh_tw"));
    ASSERT_EQ(nothing.trades.size(), 1u);
    EXPECT_EQ(nothing.trades[0].type, ActivityType::unknown);
    EXPECT_EQ(nothing.trades[0].status, "draft");
    EXPECT_EQ(nothing.trades[0].currency, "HKD");
    EXPECT_EQ(nothing.trades[0].time, kParserMailTime);
    EXPECT_EQ(nothing.trades[0].blockText, "Hello there,\nsee you soon.");
}

TEST_F(MailParserSamples, ActionLabelsAndSymbolFallbacks) {
    // Under the English model "Buy" is itself an action label: its value is taken as the action text, which maps
    // to no type; the symbol comes from the trade line.
    auto en = engine.parseWithModel(parserMailInput("", "", "Buy: AAPL\nQty: 1"), parserSystemModel("system_generic_en"));
    EXPECT_EQ(en.trades[0].type, ActivityType::unknown);
    EXPECT_EQ(en.trades[0].symbol, "AAPL");
    EXPECT_EQ(en.trades[0].status, "draft");

    MailModel bare;
    bare.id = "mdl_bare";
    // Only the quantity has a rule, so type, symbol and name must come from the "Bought:" line
    // itself.
    bare.fields = {{"quantity", {{"Qty"}, {}, {}}}};
    auto candidate = engine.parseWithModel(parserMailInput("", "", "Bought: Tencent (0700.HK)\nQty: 1"), bare);
    EXPECT_EQ(candidate.trades[0].type, ActivityType::buy);
    EXPECT_EQ(candidate.trades[0].symbol, "0700.HK");
    // The bracketed part becomes the symbol and is left out of the name.
    EXPECT_EQ(candidate.trades[0].name, "Tencent");
    EXPECT_EQ(candidate.trades[0].currency, "HKD");

    auto company = engine.parseWithModel(parserMailInput("", "", "Symbol: Apple Inc\nQty: 2"),
                                         parserSystemModel("system_generic_en"));
    EXPECT_EQ(company.trades[0].symbol, "A");
}

TEST(MailParserReaders, Decimals) {
    // Commas are always grouping marks, so "1,5" reads as 15, not one and a half. A minus may
    // follow the currency sign, but hyphens inside a date make the text no number at all.
    const std::vector<std::pair<const char*, std::optional<Decimal>>> cases = {
        {"1,000股", Decimal("1000")},      {"US$12.50", Decimal("12.50")}, {"(1,250.50)", Decimal("-1250.50")},
        {"HK$ 0.335", Decimal("0.335")},   {"100 shares", Decimal("100")}, {"  ", std::nullopt},
        {"-", std::nullopt},               {"2024-03-05", std::nullopt},   {"N/A", std::nullopt},
        {"1,5", Decimal("15")},            {"¥-3", Decimal("-3")},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(mail_readers::readDecimal(std::string(text)), expected) << text;
    }
    EXPECT_EQ(mail_readers::readDecimal(std::nullopt), std::nullopt);
}

TEST(MailParserReaders, CurrencyCodes) {
    // A code must stand as a word of its own: "USDT" gives none, while the full stop in "chf."
    // does no harm. With two codes in one text the earlier one does not automatically win, as "HKD
    // and USD" gives USD.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"us$1", "USD"}, {"HK$ 3", "HKD"}, {"in rmb", "CNY"}, {"EUR", "EUR"}, {"USDT", std::nullopt},
        {"chf.", "CHF"}, {"港幣", std::nullopt}, {"HKD and USD", "USD"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(mail_readers::findCurrencyCode(text), expected) << text;
    }
}

TEST(MailParserReaders, DatesInTheirWrittenForms) {
    // This test has no fixture, so it sets the zone itself, and does so before the first local
    // time is built.
    testing::ScopedTimeZone zone("Asia/Hong_Kong");
    const DateTime mail = DateTime::local(2024, 6, 1, 8, 0);
    // Slashed dates are read month first, so "03/05/2024" is 5 March; 25 cannot be a month, so
    // "25/12/2024" is read day first. A day past the month's end rolls over: February 2024 has 29
    // days, so day 31 becomes 2 March. A bare time takes the mail's day, and 01:00 UTC becomes
    // 09:00 in Hong Kong. Malformed parts, such as one-digit seconds, give no time rather than a
    // partial one.
    const std::vector<std::pair<const char*, std::optional<DateTime>>> cases = {
        {"2024/3/5 9:30", DateTime::local(2024, 3, 5, 9, 30)},
        {"2024年3月5日 09:30", DateTime::local(2024, 3, 5, 9, 30)},
        {"03/05/2024", DateTime::local(2024, 3, 5)},
        {"25/12/2024", DateTime::local(2024, 12, 25)},
        {"14:05", DateTime::local(2024, 6, 1, 14, 5)},
        {"2024-03-05T01:00:00Z", DateTime::utc(2024, 3, 5, 1).toLocal()},
        {"on 2024-2-31", DateTime::local(2024, 3, 2)},
        {"2024-123-5", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {"14:05:3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(mail_readers::readDate(std::string(text), mail), expected) << text;
    }
}

TEST(MailParserReaders, SymbolsAndLabels) {
    // A code in brackets wins over the name before it, and a leading bullet is dropped. Letter
    // case is kept, and a purely Chinese name comes back whole because it holds no code to
    // extract.
    const std::vector<std::pair<const char*, std::optional<std::string>>> symbols = {
        {"騰訊控股 (00700)", "00700"}, {"• aapl", "aapl"}, {"0700.HK", "0700.HK"}, {"  ", std::nullopt},
        {"騰訊控股", "騰訊控股"},       {"Apple Inc", "A"},   {"(BRK.B)", "BRK.B"},
    };
    for (const auto& [text, expected] : symbols) {
        EXPECT_EQ(mail_readers::cleanSymbol(std::string(text)), expected) << text;
    }
    // The full-width colon is dropped like the plain one, along with both kinds of bracketed part.
    EXPECT_EQ(mail_readers::normaliseLabel("Executed Qty (Shares) [A]："), "executedqty");
    // The slash stays and only the blanks around it go, so a combined label is still matched as
    // one.
    EXPECT_EQ(mail_readers::normaliseLabel("股票名稱 / 股票編號"), "股票名稱/股票編號");
}

// Each text repeats a beginning whose expected end never comes, which is costly for a reader that
// rescans from every position.
TEST(MailParserHostile, LongAdversarialTextsParseQuickly) {
    // Each line opens like a reply header but never reaches "wrote:". The loop stops once the text
    // has at least 256 KiB.
    std::string onLines;
    while (onLines.size() < 256 * 1024) onLines += "\nOn Monday the market opened and someone said something";
    // About 1.7 million characters of action words and numbers, with no colon to complete a label
    // and no closing bracket.
    std::string noColon;
    for (int i = 0; i < 100000; ++i) noColon += "Buy Sell 1 2 3 (\n";
    std::string parens(200000, '(');
    // A long run of blank lines leading up to an unfinished reply header.
    std::string blanks = "x" + std::string(100000, '\n') + "On ";
    MailParserEngine engine;
    // Pointers, because a list of the strings themselves would copy these large texts.
    for (const std::string* text : {&onLines, &noColon, &parens, &blanks}) {
        // A steady clock, so an adjustment of the system time cannot distort the measurement.
        const auto start = std::chrono::steady_clock::now();
        auto result = engine.parse(parserMailInput("", "", *text), systemMailModels(), {});
        EXPECT_FALSE(result.trades.empty());
        // The limit is per text and covers model choice as well as parsing. It leaves ample room
        // for linear work, whereas rescanning 200,000 brackets from each position would take about
        // 20 billion steps.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

}  // namespace
}  // namespace qv
