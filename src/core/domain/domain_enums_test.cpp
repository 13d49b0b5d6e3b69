/*
 * Tests the domain enums against their stored texts, their fallbacks and the rules built on them.
 * The round trip walks whole vocabularies through writer and reader, while the tests after it pin
 * particular texts, near misses and normalised spellings. The last ones check subtype pairings,
 * the asset and cash predicates, and the log labels and levels. No test depends on another, as
 * each builds its own data.
 */
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/domain/instrument_type.h"
#include "core/domain/log_verbosity.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace qv {
namespace {

// Every member's stored string reads back as that member, and the stored strings are distinct.
template <typename E, std::size_t N, typename Parse>
void expectRoundTrip(const std::array<E, N>& all, Parse parse) {
    // Look-up returns the first entry with a matching text, so if two members shared one, the
    // later could not be read back; the set catches such duplicates.
    std::set<std::string> seen;
    for (E member : all) {
        const std::string stored(storageValue(member));
        EXPECT_TRUE(seen.insert(stored).second) << stored;
        // `parse` may return the enum or an optional of it; an empty optional compares unequal to
        // a member, so a failed parse fails here too.
        EXPECT_EQ(parse(stored), member) << stored;
    }
}

TEST(DomainEnums, StoredStringsRoundTrip) {
    // Each lambda picks the reader for its vocabulary. Members added to a list are covered without
    // a change here, because the arrays come from the same tables.
    expectRoundTrip(allActivityTypes(), [](const std::string& s) { return activityTypeFromStorage(s); });
    expectRoundTrip(allActivitySubtypes(), [](const std::string& s) { return activitySubtypeTryParse(s); });
    expectRoundTrip(allAccountTypes(), [](const std::string& s) { return accountTypeFromStorage(s); });
    expectRoundTrip(allInstrumentTypes(), [](const std::string& s) { return instrumentTypeFromStorage(s); });
    expectRoundTrip(allCostBasisMethods(), [](const std::string& s) { return costBasisMethodFromStorage(s); });
    expectRoundTrip(allLogVerbosities(), [](const std::string& s) { return logVerbosityFromStorage(s); });
}

TEST(DomainEnums, StoredStringsAreThePersistedTexts) {
    // These texts are in every database and sync payload: a change here loses data.
    EXPECT_EQ(storageValue(ActivityType::transferIn), "transfer_in");
    // Most of the members picked here have a stored text that differs from the member name, so
    // storing the name by mistake would show.
    EXPECT_EQ(storageValue(ActivityType::transferOut), "transfer_out");
    EXPECT_EQ(storageValue(ActivitySubtype::stakingReward), "STAKING_REWARD");
    EXPECT_EQ(storageValue(ActivitySubtype::notionalDistribution), "NOTIONAL_DISTRIBUTION");
    EXPECT_EQ(storageValue(AccountType::creditCard), "credit_card");
    EXPECT_EQ(storageValue(InstrumentType::privateEquity), "private_equity");
    EXPECT_EQ(storageValue(InstrumentType::preciousMetal), "precious_metal");
    EXPECT_EQ(storageValue(CostBasisMethod::wac), "wac");
    EXPECT_EQ(storageValue(LogVerbosity::verbose), "verbose");
    // The debug form uses the member name, not the stored text: "transferIn" here against
    // "transfer_in" above.
    EXPECT_EQ(toString(ActivityType::transferIn), "ActivityType.transferIn");
    EXPECT_EQ(toString(InstrumentType::preciousMetal), "InstrumentType.preciousMetal");
}

TEST(DomainEnums, UnknownStoredValuesFallBack) {
    struct Case {
        std::optional<std::string> text;
        ActivityType expected;
    };
    // Type look-up neither trims nor folds case, so "Buy" and " buy" miss. The member name
    // "transferIn" misses as well, since only the stored "transfer_in" counts.
    for (const Case& c : {Case{"Buy", ActivityType::unknown}, Case{" buy", ActivityType::unknown},
                          Case{std::nullopt, ActivityType::unknown}, Case{"", ActivityType::unknown},
                          Case{"transfer_in", ActivityType::transferIn}, Case{"transferIn", ActivityType::unknown}})
        EXPECT_EQ(activityTypeFromStorage(c.text), c.expected) << c.text.value_or("<absent>");

    // The member name falls back to `securities`, while the stored spelling on the next line finds
    // the real member.
    EXPECT_EQ(accountTypeFromStorage("creditCard"), AccountType::securities);
    EXPECT_EQ(accountTypeFromStorage("credit_card"), AccountType::creditCard);
    EXPECT_EQ(accountTypeFromStorage(std::nullopt), AccountType::securities);
    // "ETF" differs from the stored "etf" by case alone, and that is enough to fall back to
    // `equity`.
    EXPECT_EQ(instrumentTypeFromStorage("ETF"), InstrumentType::equity);
    EXPECT_EQ(instrumentTypeFromStorage("privateEquity"), InstrumentType::equity);
    EXPECT_EQ(instrumentTypeFromStorage(std::nullopt), InstrumentType::equity);
    // The same text goes through both readers: the first reports no match, the second turns that
    // into `fifo`.
    EXPECT_EQ(costBasisMethodTryFromStorage("LIFO"), std::nullopt);
    EXPECT_EQ(costBasisMethodFromStorage("LIFO"), CostBasisMethod::fifo);
    EXPECT_EQ(costBasisMethodTryFromStorage(" lifo"), std::nullopt);
    EXPECT_EQ(costBasisMethodTryFromStorage(std::nullopt), std::nullopt);
    // "WARN" is no stored text and yields `warning` only as the fallback; "error" shows that a
    // real match takes precedence.
    EXPECT_EQ(logVerbosityFromStorage("WARN"), LogVerbosity::warning);
    EXPECT_EQ(logVerbosityFromStorage("error"), LogVerbosity::error);
    EXPECT_EQ(logVerbosityFromStorage(std::nullopt), LogVerbosity::warning);
}

TEST(DomainEnums, SubtypeParserNormalisesAndKnowsAliases) {
    struct Case {
        std::optional<std::string> text;
        std::optional<ActivitySubtype> expected;
    };
    // Inner separators become underscores rather than vanish, so "dr ip" turns into "DR_IP" and
    // matches nothing, while "position open" reaches the stored "POSITION_OPEN". The whole key
    // must match, which rules out "DRIP_BONUS". The NBSP literal is split before "drip" because
    // 'd' is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {" sell-to-open ", ActivitySubtype::positionOpen},
        {"sto", ActivitySubtype::positionOpen},
        {"BTO", ActivitySubtype::positionOpen},
        {"sell short", ActivitySubtype::positionOpen},
        {"buy to cover", ActivitySubtype::positionClose},
        {"Stc", ActivitySubtype::positionClose},
        {"Dividend in kind", ActivitySubtype::dividendInKind},
        {"return-of-capital", ActivitySubtype::returnOfCapital},
        {"drip", ActivitySubtype::drip},
        {"\tDRIP\n", ActivitySubtype::drip},
        {"\xC2\xA0"
         "drip"
         "\xE3\x80\x80",
         ActivitySubtype::drip},  // NBSP and ideographic space
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"DRIP_BONUS", std::nullopt},
        {"dr ip", std::nullopt},
        {"position open", ActivitySubtype::positionOpen},
        {"dr\xC4\xB1p", ActivitySubtype::drip},  // dotless i upper-cases to I
    };
    // Both sides are optionals, so an expected `nullopt` demands an absent result rather than some
    // default member.
    for (const Case& c : cases) EXPECT_EQ(activitySubtypeTryParse(c.text), c.expected) << c.text.value_or("<absent>");
}

TEST(DomainEnums, AllowedSubtypesPerType) {
    // `returnOfCapital` is the one subtype allowed for two separate groups of types, so both are
    // checked, along with one that refuses it.
    EXPECT_TRUE(isAllowedFor(ActivitySubtype::returnOfCapital, ActivityType::dividend));
    EXPECT_TRUE(isAllowedFor(ActivitySubtype::returnOfCapital, ActivityType::adjustment));
    EXPECT_FALSE(isAllowedFor(ActivitySubtype::returnOfCapital, ActivityType::credit));
    EXPECT_FALSE(isAllowedFor(ActivitySubtype::drip, ActivityType::deposit));
    // Vectors compare by position, so this pins the declared order as well as the choice of
    // subtypes. The parentheses around the vector keep the macro from splitting it at the commas
    // inside the braces.
    EXPECT_EQ(activitySubtypesForType(ActivityType::adjustment),
              (std::vector<ActivitySubtype>{ActivitySubtype::optionExpiry, ActivitySubtype::returnOfCapital,
                                            ActivitySubtype::notionalDistribution, ActivitySubtype::conversionOut,
                                            ActivitySubtype::conversionIn}));
    EXPECT_EQ(activitySubtypesForType(ActivityType::dividend),
              (std::vector<ActivitySubtype>{ActivitySubtype::drip, ActivitySubtype::dividendInKind,
                                            ActivitySubtype::returnOfCapital}));
    EXPECT_EQ(activitySubtypesForType(ActivityType::credit),
              (std::vector<ActivitySubtype>{ActivitySubtype::bonus, ActivitySubtype::rebate, ActivitySubtype::refund,
                                            ActivitySubtype::reimbursement}));
    // Interest accepts a single subtype, so the list must hold that one and nothing else.
    EXPECT_EQ(activitySubtypesForType(ActivityType::interest),
              (std::vector<ActivitySubtype>{ActivitySubtype::stakingReward}));
    // Both trade directions take the same two subtypes, because opening and closing apply to
    // either.
    for (ActivityType t : {ActivityType::buy, ActivityType::sell})
        EXPECT_EQ(activitySubtypesForType(t),
                  (std::vector<ActivitySubtype>{ActivitySubtype::positionOpen, ActivitySubtype::positionClose}));
    // These eight types have no case in `isAllowedFor` and reach its default. With the six checked
    // above, all fourteen types are covered.
    for (ActivityType t :
         {ActivityType::deposit, ActivityType::withdrawal, ActivityType::transferIn, ActivityType::transferOut,
          ActivityType::fee, ActivityType::tax, ActivityType::split, ActivityType::unknown})
        EXPECT_TRUE(activitySubtypesForType(t).empty()) << toString(t);
}

TEST(DomainEnums, Predicates) {
    // Collecting over all types makes the comparison catch a type wrongly included as well as one
    // left out.
    std::set<ActivityType> withAsset;
    for (ActivityType t : allActivityTypes())
        if (supportsAsset(t)) withAsset.insert(t);
    EXPECT_EQ(withAsset, (std::set<ActivityType>{ActivityType::buy, ActivityType::sell, ActivityType::split,
                                                 ActivityType::dividend, ActivityType::interest,
                                                 ActivityType::transferIn, ActivityType::transferOut}));

    // Built the same way, so `privateEquity` and `other` must stay outside the alternative assets.
    std::set<InstrumentType> alternative;
    for (InstrumentType t : allInstrumentTypes())
        if (isAlternativeAsset(t)) alternative.insert(t);
    EXPECT_EQ(alternative,
              (std::set<InstrumentType>{InstrumentType::property, InstrumentType::vehicle, InstrumentType::collectible,
                                        InstrumentType::preciousMetal, InstrumentType::liability}));

    // The expected value is computed per member, so a new account type is expected to support cash
    // adjustment.
    for (AccountType t : allAccountTypes())
        EXPECT_EQ(AccountCapabilities(t).supportsCashAdjustment(), t != AccountType::creditCard) << toString(t);
}

TEST(DomainEnums, LogVerbosityLabelsAndLevels) {
    EXPECT_EQ(label(LogVerbosity::verbose), "追踪");
    EXPECT_EQ(label(LogVerbosity::warning), "警告");
    EXPECT_EQ(label(LogVerbosity::error), "错误");
    // All five thresholds are checked, since they come from an array matched to the enum by
    // position alone.
    EXPECT_EQ(lowestAdmittedLevel(LogVerbosity::verbose), 0);
    EXPECT_EQ(lowestAdmittedLevel(LogVerbosity::debug), 500);
    EXPECT_EQ(lowestAdmittedLevel(LogVerbosity::info), 800);
    EXPECT_EQ(lowestAdmittedLevel(LogVerbosity::warning), 900);
    EXPECT_EQ(lowestAdmittedLevel(LogVerbosity::error), 1000);
}

}  // namespace
}  // namespace qv
