/*
 * Pins down the visibility rules and the JSON form of the exposure state. The first tests build
 * states directly and check defaults, the fixed core and the dependence of flags on their
 * category. The later ones go through text: a round trip, input that is no JSON object, and
 * objects with some entries of the wrong type.
 */
#include "core/exposure/feature_exposure.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using State = FeatureExposureState;

TEST(FeatureExposureState, DefaultShowsOnlyTheCore) {
    const State s = State::fromJsonString(std::nullopt);
    EXPECT_EQ(s, State());
    EXPECT_FALSE(s.developerUnlocked());
    EXPECT_TRUE(s.isCategoryVisible(FeatureCategory::core));
    EXPECT_FALSE(s.isCategoryVisible(FeatureCategory::developerTools));
    EXPECT_FALSE(s.isCategoryVisible(FeatureCategory::experimental));
    // Missing flags count as on, so it is the hidden experimental category alone that refuses
    // these keys.
    for (const char* key : feature_keys::all()) EXPECT_FALSE(AccessPolicy(s).canSeeFeature(key)) << key;
    EXPECT_EQ(toString(FeatureCategory::developerTools), "FeatureCategory.developerTools");
}

TEST(FeatureExposureState, CoreCannotBeHiddenByAnOverride) {
    // The constructor takes the override as given; it is isCategoryVisible that ignores it.
    const State s(false, {{FeatureCategory::core, false}}, {});
    EXPECT_TRUE(s.isCategoryVisible(FeatureCategory::core));
}

TEST(FeatureExposureState, ExperimentalFlagsCountOnlyWhileTheCategoryIsVisible) {
    const State visible(false, {{FeatureCategory::experimental, true}}, {{feature_keys::kDataExport, false}});
    EXPECT_FALSE(visible.isExperimentalFeatureEnabled(feature_keys::kDataExport));
    EXPECT_TRUE(visible.isExperimentalFeatureEnabled(feature_keys::kTaxonomyManagement));  // missing key: on
    // copyWith replaces the overrides and keeps the flags, so only the category differs between
    // the two states.
    const State hidden =
        visible.copyWith(std::nullopt, State::CategoryOverrides{{FeatureCategory::experimental, false}});
    EXPECT_FALSE(hidden.isExperimentalFeatureEnabled(feature_keys::kTaxonomyManagement));
}

TEST(FeatureExposureState, JsonRoundTripKeepsOrderAndValues) {
    // Neither list is in alphabetical or enum order, so a sorting container anywhere on the way
    // would fail the comparison.
    const State s(true, {{FeatureCategory::experimental, true}, {FeatureCategory::developerTools, false}},
                  {{"experimental.b", false}, {"experimental.a", true}});
    EXPECT_EQ(
        s.toJsonString(),
        R"({"version":1,"developerUnlocked":true,"categoryOverrides":{"experimental":true,"developerTools":false},)"
        R"("featureFlags":{"experimental.b":false,"experimental.a":true}})");
    EXPECT_EQ(State::fromJsonString(s.toJsonString()), s);
}

TEST(FeatureExposureState, DamagedOrForeignTextGivesTheDefaultState) {
    // The last five are valid JSON but not objects, so they get past the parser and are turned
    // away by the is_object() check.
    for (const std::string text : {"", "   \n\t", "{not json", "[1,2]", "\"text\"", "42", "null", "true"})
        EXPECT_EQ(State::fromJsonString(text), State()) << text;
}

TEST(FeatureExposureState, BadTypesAreSkippedEntryByEntry) {
    // One override and one flag are well formed here. "beta" names no category, and the strings,
    // numbers, null and array are not booleans; "version" is not read at all.
    const std::string text = R"({
        "version": "eleven",
        "developerUnlocked": 1,
        "categoryOverrides": {"experimental": "true", "developerTools": true, "beta": true, "core": null},
        "featureFlags": {"experimental.dataExport": false, "experimental.mailRotateAddress": "no",
                         "experimental.taxonomyManagement": 0, "x": [true]}
    })";
    const State s = State::fromJsonString(text);
    EXPECT_FALSE(s.developerUnlocked());
    EXPECT_TRUE(s.isCategoryVisible(FeatureCategory::developerTools));
    EXPECT_FALSE(s.isCategoryVisible(FeatureCategory::experimental));
    ASSERT_EQ(s.categoryOverrides().size(), 1u);
    ASSERT_EQ(s.featureFlags().size(), 1u);
    EXPECT_EQ(s.featureFlags()[0], (std::pair<std::string, bool>{"experimental.dataExport", false}));

    // Members of the wrong kind are ignored as a whole.
    const State wrongKinds =
        State::fromJsonString(R"({"developerUnlocked": "true", "categoryOverrides": [], "featureFlags": "x"})");
    EXPECT_EQ(wrongKinds, State());
    EXPECT_TRUE(State::fromJsonString(R"({"developerUnlocked": true})").developerUnlocked());
}

}  // namespace
}  // namespace qv
