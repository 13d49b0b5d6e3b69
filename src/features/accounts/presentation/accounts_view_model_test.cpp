/*
 * Checks the presentation logic of accounts, the account form, portfolios and platforms by calling
 * plain functions with small in-memory records and comparing exact results. The save test is the
 * exception: it sends form input through AccountRepository into a database in a temporary
 * directory and reads the row back. Expected texts come from the English catalog, so a changed
 * wording there can fail tests here. The record builders fill in only the fields these tests need.
 */
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "features/accounts/presentation/account_form_model.h"
#include "features/accounts/presentation/accounts_view_model.h"
#include "features/accounts/presentation/platforms_view_model.h"
#include "features/accounts/presentation/portfolios_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/portfolio_selection.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The defaults describe a securities account in USD with FIFO lots and transaction tracking; tests
// override single fields afterwards. The fields not set here keep the record's own defaults.
AccountRecord vmAccount(const std::string& id, const std::string& name, std::optional<std::string> platformId,
                        const std::string& type = "securities") {
    AccountRecord a;
    a.id = id;
    a.name = name;
    a.type = type;
    a.platformId = std::move(platformId);
    a.currency = "USD";
    a.costBasisMethod = "fifo";
    a.trackingMode = "transactions";
    return a;
}

// An active platform unless a test switches it off. The sort order matters to the sortPlatforms
// test only, as grouping accounts goes by name.
PlatformRecord vmPlatform(const std::string& id, const std::string& name, std::int64_t sortOrder = 0,
                          const std::string& kind = "broker") {
    PlatformRecord p;
    p.id = id;
    p.name = name;
    p.kind = kind;
    p.sortOrder = sortOrder;
    p.isActive = true;
    return p;
}

// "header:<platform or ->" and "<account name>" lines, for comparing groupings at a glance.
std::vector<std::string> shape(const std::vector<AccountListEntry>& entries) {
    std::vector<std::string> out;
    // Header entries carry no account, so the flag has to be tested before `account` is
    // dereferenced.
    for (const auto& e : entries)
        out.push_back(e.header ? "header:" + (e.platform ? e.platform->name : std::string("-")) : e.account->name);
    return out;
}

const AppLocalizations& english() {
    // Static, so the catalog outlives the call and the returned reference stays valid for later
    // tests.
    static const auto catalog = lookupAppLocalizations(l10n::Locale(u"en"));
    return *catalog;
}

// Names mix upper and lower case on purpose. By raw bytes "Cash box" (C is 0x43) would come before
// "blank" (b is 0x62); the expected order holds only when lower-cased keys are compared.
TEST(AccountsViewModel, GroupsByPlatformNameThenAccountNameIgnoringCase) {
    const std::vector<PlatformRecord> platforms = {vmPlatform("pb", "beta"), vmPlatform("pa", "Alpha")};
    // Accounts 2, 6, 7 and 8 all resolve to no platform but store four different ids: none,
    // "gone-1", "gone-2" and an empty string. That is why four "-" headers are expected below.
    const std::vector<AccountRecord> accounts = {
        vmAccount("1", "zeta", "pb"),          vmAccount("2", "Cash box", std::nullopt), vmAccount("3", "brokerage", "pa"),
        vmAccount("4", "Alpha main", "pa"),    vmAccount("5", "apple", "pb"),            vmAccount("6", "lost", "gone-1"),
        vmAccount("7", "Another lost", "gone-2"), vmAccount("8", "blank", std::string()),
    };
    EXPECT_EQ(shape(groupAccountsByPlatform(accounts, platforms)),
              (std::vector<std::string>{"header:Alpha", "Alpha main", "brokerage", "header:beta", "apple", "zeta",
                                        // Unknown and missing platforms sort last as one name, by account name;
                                        // a header opens wherever the stored id changes.
                                        "header:-", "Another lost", "header:-", "blank", "header:-", "Cash box",
                                        "header:-", "lost"}));
    // Without any platform there are no headers at all, and names still sort.
    EXPECT_EQ(shape(groupAccountsByPlatform(accounts, {})),
              (std::vector<std::string>{"Alpha main", "Another lost", "apple", "blank", "brokerage", "Cash box", "lost",
                                        "zeta"}));
    // Platforms exist but no account has one: a single "No platform" header.
    EXPECT_EQ(shape(groupAccountsByPlatform({vmAccount("a", "B", std::nullopt), vmAccount("b", "a", std::nullopt)},
                                            platforms)),
              (std::vector<std::string>{"header:-", "a", "B"}));
}

// The first UTF-16 units decide the order: "z" is 0x7A, "é" is 0xE9, the emoji's high surrogate is
// 0xD83D, and the fullwidth letter is 0xFF21 or, lower-cased, 0xFF41. Comparing code points would
// put the emoji (U+1F600) last instead.
TEST(AccountsViewModel, SortComparesLowerCasedUtf16CodeUnits) {
    // U+FF21 (fullwidth A) is above every surrogate pair in UTF-16 order, though below it in code points;
    // "É" lower-cases to "é", which sorts after "z".
    const std::vector<PlatformRecord> platforms = {vmPlatform("p1", "\xEF\xBC\xA1"), vmPlatform("p2", "\xF0\x9F\x98\x80"),
                                                   vmPlatform("p3", "\xC3\x89tat"), vmPlatform("p4", "zed")};
    const std::vector<AccountRecord> accounts = {vmAccount("1", "one", "p1"), vmAccount("2", "two", "p2"),
                                                 vmAccount("3", "three", "p3"), vmAccount("4", "four", "p4")};
    EXPECT_EQ(shape(groupAccountsByPlatform(accounts, platforms)),
              (std::vector<std::string>{"header:zed", "four", "header:\xC3\x89tat", "three", "header:\xF0\x9F\x98\x80",
                                        "two", "header:\xEF\xBC\xA1", "one"}));
}

// The whole string is compared, so the order of the parts and the separators between them are
// checked along with the texts.
TEST(AccountsViewModel, SubtitleListsWhatAppliesInOrder) {
    const auto& l10n = english();
    AccountRecord a = vmAccount("1", "Main", "p1");
    // A number of two spaces must vanish completely, leaving "Alpha" directly followed by the
    // type.
    a.accountNumber = "  ";
    a.groupName = std::string("Family");
    const auto platform = std::optional(vmPlatform("p1", "Alpha"));
    EXPECT_EQ(accountSubtitle(l10n, a, platform), "Alpha · Securities · USD · FIFO · Family");
    a.accountNumber = "U-123";
    a.isArchived = true;
    a.costBasisMethod = "nonsense";  // reads as FIFO
    // The platform comes from the argument alone: `a` still stores "p1", yet passing nullopt
    // leaves the name out.
    EXPECT_EQ(accountSubtitle(l10n, a, std::nullopt), "U-123 · Securities · USD · FIFO · Family · Archived");
    for (const char* type : {"cash", "credit_card"}) {
        AccountRecord c = vmAccount("2", "Wallet", std::nullopt, type);
        // A method that would be shown as "Weighted average" is stored on purpose, so a count of 0
        // proves that the type suppresses it, not that the value is missing.
        c.costBasisMethod = "wac";
        EXPECT_EQ(accountSubtitle(l10n, c, std::nullopt).count("Weighted average"), 0) << type;
    }
    AccountRecord crypto = vmAccount("3", "Coins", std::nullopt, "crypto");
    crypto.costBasisMethod = "wac";
    // With no platform, number or group, the line starts at the type and has no leading separator.
    EXPECT_EQ(accountSubtitle(l10n, crypto, std::nullopt), "Crypto · USD · Weighted average");
}

// Both validators return the message to show, and an empty string means the input is accepted.
TEST(AccountFormModel, ValidatesTheNameAndTheHistoricalAmounts) {
    const auto& l10n = english();
    EXPECT_EQ(validateAccountName(l10n, ""), "Enter an account name.");
    EXPECT_EQ(validateAccountName(l10n, "   "), "Enter an account name.");
    EXPECT_EQ(validateAccountName(l10n, " Main "), "");
    // Blank text is valid because the amount is optional. Commas pass as thousands separators, as
    // in " 1,200.50 ", but "12,5" is refused, so a decimal comma cannot slip through as 125.
    const std::vector<std::pair<QString, bool>> amounts = {
        {"", true},       {"   ", true},   {"0", true},    {"1200.5", true}, {" 1,200.50 ", true},
        {"-5", false},    {"abc", false},  {"1.2.3", false}, {"12,5", false}, {"-0.01", false},
    };
    for (const auto& [text, valid] : amounts)
        EXPECT_EQ(validateHistoricalAmount(l10n, text).isEmpty(), valid) << text.toStdString();
    EXPECT_EQ(validateHistoricalAmount(l10n, "-5"), "Enter a valid non-negative amount.");
}

// Each side is parsed on its own, so one bad field does not void the total: "abc" against "300"
// gives 0 - 300 = -300.
TEST(AccountFormModel, TotalIsProfitMinusLossWithUnreadableAmountsAsZero) {
    EXPECT_EQ(historicalPnlTotal("1200.5", "300"), Decimal("900.5"));
    EXPECT_EQ(historicalPnlTotal("100", "300"), Decimal("-200"));
    EXPECT_EQ(historicalPnlTotal("abc", "300"), Decimal("-300"));
    EXPECT_EQ(historicalPnlTotal("", ""), Decimal(0));
    // Blank input gives no value here, which keeps "nothing entered" apart from an entered zero;
    // only the total treats the two alike.
    EXPECT_EQ(parseOptionalAmount("  "), std::nullopt);
    EXPECT_EQ(parseOptionalAmount(" 1,234.5 "), Decimal("1234.5"));
}

// Covers the way from a stored record to form fields and from the form back to repository input,
// including values the form cannot display.
TEST(AccountFormModel, PrefillsAndChoices) {
    // Without a suggested currency a new form falls back to USD; the HKD case below shows that a
    // suggestion wins.
    const AccountFormState fresh = AccountFormState::forNew(std::nullopt);
    EXPECT_FALSE(fresh.isEditing());
    EXPECT_EQ(fresh.currency, "USD");
    EXPECT_EQ(fresh.type, AccountType::securities);
    EXPECT_EQ(fresh.method, CostBasisMethod::wac);
    EXPECT_EQ(fresh.trackingMode, "transactions");
    EXPECT_EQ(AccountFormState::forNew(std::string("HKD")).currency, "HKD");

    AccountRecord stored = vmAccount("a1", "Swiss", "p-missing", "crypto");
    stored.currency = "CHF";
    stored.costBasisMethod = "hifo";
    stored.trackingMode = "holdings";
    // The profit has a trailing zero that the form drops, showing "1200.5". The negative loss and
    // the unrelated "other" key check that odd content does not upset the prefill.
    stored.metaJson = R"({"historicalPnl":{"profit":"1200.50","loss":"-3"},"other":1})";
    const AccountFormState edit = AccountFormState::forEdit(stored);
    EXPECT_EQ(edit.historicalProfit, "1200.5");
    EXPECT_EQ(edit.historicalLoss, "");  // a negative stored amount reads as none
    EXPECT_EQ(edit.type, AccountType::crypto);
    EXPECT_EQ(edit.method, CostBasisMethod::hifo);
    // CHF is not among the 11 standard choices, so it is appended as a twelfth and the account's
    // own currency stays selectable. EUR is already listed and adds nothing.
    const auto currencies = accountCurrencyChoices(edit.currency);
    ASSERT_EQ(currencies.size(), 12u);
    EXPECT_EQ(currencies.front(), "USD");
    EXPECT_EQ(currencies.back(), "CHF");
    EXPECT_EQ(accountCurrencyChoices("EUR").size(), 11u);
    // A platform that is not listed shows as none but is saved unchanged.
    EXPECT_EQ(shownPlatformId(edit.platformId, {vmPlatform("p1", "Alpha")}), "");
    EXPECT_EQ(accountInputOf(edit).platformId, std::optional<std::string>("p-missing"));
    // An empty choice clears an edited account's links and means none for a new one.
    AccountFormState cleared = edit;
    cleared.platformId.clear();
    cleared.portfolioId.clear();
    // The two kinds of "none" differ: an empty string tells an edit to remove the link, while
    // nullopt on a new account says there is none to set.
    EXPECT_EQ(accountInputOf(cleared).platformId, std::optional<std::string>(""));
    EXPECT_EQ(accountInputOf(cleared).portfolioId, std::optional<std::string>(""));
    EXPECT_EQ(accountInputOf(fresh).platformId, std::nullopt);
    EXPECT_EQ(accountInputOf(fresh).portfolioId, std::nullopt);
}

// What the form's save writes into meta_json, through the repository.
TEST(AccountFormModel, SaveKeepsTheMethodAndTheHistoricalPnlInMetaJson) {
    // Locals are destroyed in reverse order, so the repository goes before the clock and database
    // it was built on, and the directory goes last. Keep the declarations in this order.
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("form.sqlite"));
    testing::FakeClock clock;
    AccountRepository repo(*database, clock);

    AccountFormState form = AccountFormState::forNew(std::string("USD"));
    // The padding is removed somewhere between the form and the stored row; the created name is
    // expected to be "Main".
    form.name = "  Main  ";
    form.method = CostBasisMethod::fifo;
    form.historicalProfit = "1200.5";
    form.historicalLoss = "300";
    const AccountRecord created = db::testing::await(repo.create(accountInputOf(form)));
    EXPECT_EQ(created.name, "Main");
    // The JSON is compared as text, so key order and the exact spelling of the amounts are part of
    // the expectation.
    EXPECT_EQ(created.metaJson,
              std::optional<std::string>(
                  R"({"accounting":{"costBasisMethod":"fifo"},"historicalPnl":{"profit":"1200.5","loss":"300"}})"));

    // An edit with a zero profit and a blank loss drops "historicalPnl"; other keys stay.
    AccountRecord stored = created;
    // This changes only the copy in memory; the database row still holds what create wrote. "keep"
    // and "x" can therefore reach the reread row only through the record given to forEdit and
    // update.
    stored.metaJson = R"({"keep":true,"accounting":{"costBasisMethod":"fifo","x":1},"historicalPnl":{"profit":"1"}})";
    AccountFormState edit = AccountFormState::forEdit(stored);
    edit.method = CostBasisMethod::wac;
    edit.historicalProfit = "0";
    edit.historicalLoss = " ";
    db::testing::await(repo.update(stored, accountInputOf(edit)));
    // Reading the row again checks what was persisted, not what the update returned.
    const auto reread = db::testing::await(repo.getById(created.id));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->metaJson,
              std::optional<std::string>(R"({"keep":true,"accounting":{"costBasisMethod":"wac","x":1}})"));
}

// The text is trimmed, a leading hash is optional, and the low 24 bits of the hex number give the
// colour. "#80FF0000" thus becomes FF0000, and "#fff" is read as 000FFF with no shorthand
// expansion, giving red 0, green 0x0F and blue 0xFF.
TEST(PortfoliosViewModel, ColoursReadSixHexDigitsWithOrWithoutTheHash) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<QColor>>> cases = {
        {std::string("#334155"), QColor(0x33, 0x41, 0x55)},
        {std::string("334155"), QColor(0x33, 0x41, 0x55)},
        {std::string("  #334155 "), QColor(0x33, 0x41, 0x55)},
        {std::string("#80FF0000"), QColor(0xFF, 0, 0)},  // an alpha byte is ignored: fully opaque
        {std::string("#fff"), QColor(0, 0x0F, 0xFF)},
        {std::string("#33415G"), std::nullopt},
        {std::string("blue"), std::nullopt},
        {std::string("#"), std::nullopt},
        {std::string("   "), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, colour] : cases) {
        const auto got = portfolioColorOf(text);
        EXPECT_EQ(got.has_value(), colour.has_value()) << text.value_or("<none>");
        // EXPECT_EQ does not stop the test, so both optionals are checked again before they are
        // dereferenced.
        if (got && colour) {
            EXPECT_EQ(got->rgb(), colour->rgb()) << *text;
            EXPECT_EQ(got->alpha(), 255);
        }
    }
}

TEST(PortfoliosViewModel, PromptGivesTrimmedTextsAndNothingForABlankName) {
    EXPECT_EQ(portfolioPromptResult("   ", "d", "c"), std::nullopt);
    // The arguments start with the name and end with the colour, while the result's braces list
    // the colour first and the name last. A blank middle text becomes an empty string and does not
    // reject the prompt.
    EXPECT_EQ(portfolioPromptResult(" Growth ", "  ", " #334155 "),
              (std::optional<PortfolioPromptResult>(PortfolioPromptResult{"#334155", "", "Growth"})));
}

// The list argument has three states: known with entries, known but empty, and not known yet. An
// empty list makes a selection stale, whereas nullopt leaves it in force.
TEST(PortfolioSelection, AnUnknownSelectionCountsAsAllAndIsStale) {
    PortfolioRecord main;
    main.id = "p-main";
    const std::vector<PortfolioRecord> live = {main};
    EXPECT_EQ(effectivePortfolioSelection(std::string("p-main"), live), std::optional<std::string>("p-main"));
    EXPECT_FALSE(isStalePortfolioSelection(std::string("p-main"), live));
    EXPECT_EQ(effectivePortfolioSelection(std::string("p-gone"), live), std::nullopt);
    EXPECT_TRUE(isStalePortfolioSelection(std::string("p-gone"), live));
    EXPECT_TRUE(isStalePortfolioSelection(std::string("p-gone"), std::vector<PortfolioRecord>{}));
    // Nothing selected is never stale; while the list is not known the selection stands.
    EXPECT_FALSE(isStalePortfolioSelection(std::nullopt, live));
    EXPECT_EQ(effectivePortfolioSelection(std::string("p-gone"), std::nullopt), std::optional<std::string>("p-gone"));
    EXPECT_FALSE(isStalePortfolioSelection(std::string("p-gone"), std::nullopt));
}

// A negative order sorts ahead of the others: -1 gives "a", the tie at 1 is settled by name as "A"
// then "c", and 2 puts "b" last.
TEST(PlatformsViewModel, OrderedBySortOrderThenNameIgnoringCase) {
    const auto sorted = sortPlatforms({vmPlatform("1", "b", 2), vmPlatform("2", "A", 1), vmPlatform("3", "c", 1),
                                       vmPlatform("4", "a", -1)});
    std::vector<std::string> names;
    for (const auto& p : sorted) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "c", "b"}));
}

TEST(PlatformsViewModel, SortOrderKindsCountsAndSubtitle) {
    // Only a whole integer, with surrounding blanks allowed, is accepted. "1.5" and "1e3" yield 0,
    // not 1 or 1000, so a partly numeric text is never cut short.
    const std::vector<std::pair<QString, std::int64_t>> orders = {
        {"7", 7}, {"  12 ", 12}, {"-3", -3}, {"", 0}, {"abc", 0}, {"1.5", 0}, {"1e3", 0}};
    for (const auto& [text, value] : orders) EXPECT_EQ(parseSortOrder(text), value) << text.toStdString();

    const auto& l10n = english();
    EXPECT_EQ(platformKindLabel(l10n, "bank"), "Bank");
    EXPECT_EQ(platformKindLabel(l10n, "manual"), l10n.platformsKindManual());
    // An unrecognised kind is shown as a broker, in its label and in its icon.
    EXPECT_EQ(platformKindLabel(l10n, "exchange"), l10n.platformsKindBroker());
    EXPECT_EQ(platformKindIcon("exchange"), platformKindIcon("broker"));
    // Without this, the equality above would also pass if every kind shared one icon.
    EXPECT_NE(platformKindIcon("manual"), platformKindIcon("broker"));

    AccountRecord archived = vmAccount("3", "Old", "p1");
    archived.isArchived = true;
    // Accounts 1 and 3 both count for "p1", giving 2. The account without a platform creates no
    // entry, so the map has size 1.
    const auto counts =
        platformAccountCounts({vmAccount("1", "A", "p1"), vmAccount("2", "B", std::nullopt), archived});
    EXPECT_EQ(counts.at("p1"), 2);  // archived accounts count
    EXPECT_EQ(counts.size(), 1u);

    PlatformRecord p = vmPlatform("p1", "Alpha", 0, "manual");
    p.provider = std::string(" ");
    p.website = std::string("alpha.example");
    p.isActive = false;
    // The blank provider is left out, but a count of zero is still printed; the inactive mark
    // comes at the end.
    EXPECT_EQ(platformSubtitle(l10n, p, 0),
              l10n.platformsKindManual() + " · alpha.example · 0 Accounts · " + l10n.platformsInactive());
}

}  // namespace
}  // namespace qv
