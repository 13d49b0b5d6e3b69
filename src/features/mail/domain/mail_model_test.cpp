/*
 * These tests pin down how models are stored and what the built-in models contain. The JSON tests
 * encode and decode a filled sample and the system models, compare the exact text, and feed
 * wrongly typed, malformed and too deeply nested input. The last test checks the order, identity
 * and rules of the system models, on which the parser's choice of model and field lookup depend.
 */
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/models/system_models.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>

namespace qv {
namespace {

// Each member except isSystem differs from its default, so one that encode or fromJson forgets
// makes the comparison fail.
MailModel fullMailModelSample() {
    MailModel m;
    m.id = "mdl_1";
    m.name = "My broker";
    m.keywords = {"acme", "艾克米"};
    m.senderPatterns = {"acme.example"};
    m.defaultCurrency = "HKD";
    m.timezone = "Asia/Hong_Kong";
    m.fallbackToEmailTime = false;
    // Quantity stands before action, the reverse of mailFieldKeys, so the round trip also shows
    // that insertion order survives. The empty lists of the action rule check that omitted members
    // return as empty.
    m.fields = {{"quantity", {{"Qty", "數量"}, {"Outstanding Qty"}, {R"(\d+)"}}}, {"action", {{"Side"}, {}, {}}}};
    m.actionMap = {{"Bought", "buy"}, {"Sold", "sell"}};
    m.accountMap = {{"8899", "acc-1"}};
    return m;
}

TEST(MailModelJson, EncodingAndDecodingKeepsEveryFieldButIsSystem) {
    MailModel m = fullMailModelSample();
    auto decoded = MailModel::tryDecode(m.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, m);

    m.isSystem = true;
    m.timezone.reset();
    decoded = MailModel::tryDecode(m.encode());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->isSystem);
    EXPECT_FALSE(decoded->timezone);

    // Equality includes isSystem, which decoding clears, so the expected copy has it cleared as
    // well.
    for (const auto& system : systemMailModels()) {
        auto copy = MailModel::tryDecode(system.encode());
        ASSERT_TRUE(copy) << system.id;
        MailModel expected = system;
        expected.isSystem = false;
        EXPECT_EQ(*copy, expected) << system.id;
    }
}

TEST(MailModelJson, WritesMembersInSchemaOrderAndOmitsEmptyRuleLists) {
    MailModel m = fullMailModelSample();
    m.timezone.reset();
    m.fields = {{"price", {{"Price"}, {}, {}}}};
    m.actionMap.clear();
    m.accountMap.clear();
    // The whole text is compared, so reordering the assignments in encode fails here even though
    // the decoded model would be equal.
    EXPECT_EQ(m.encode(),
              R"({"schemaVersion":1,"id":"mdl_1","name":"My broker","keywords":["acme","艾克米"],)"
              R"("senderPatterns":["acme.example"],"defaultCurrency":"HKD","fallbackToEmailTime":false,)"
              R"("fields":{"price":{"labels":["Price"]}},"actionMap":{},"accountMap":{}})");
}

TEST(MailModelJson, ReadsLeniently) {
    // Each member breaks one rule: 3 and null are no strings, " " is blank after trimming, 0 is no
    // boolean, and "bad" and "tax" are no rule objects. Only the usable parts may remain.
    auto m = MailModel::tryDecode(
        R"({"keywords":[3," ","  acme  ",null],"fallbackToEmailTime":0,"timezone":"",)"
        R"("fields":{"fee":{"labels":["Fee",1]},"bad":[1],"tax":"x"},"actionMap":{"a":"buy","b":2},"senderPatterns":"x"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "未命名模型");
    EXPECT_EQ(m->id, "");
    EXPECT_EQ(m->defaultCurrency, "USD");
    EXPECT_TRUE(m->fallbackToEmailTime);
    EXPECT_FALSE(m->timezone);
    EXPECT_EQ(m->keywords, std::vector<std::string>{"acme"});
    EXPECT_TRUE(m->senderPatterns.empty());
    ASSERT_EQ(m->fields.size(), 1u);
    EXPECT_EQ(m->fields[0].first, "fee");
    EXPECT_EQ(m->fields[0].second.labels, std::vector<std::string>{"Fee"});
    EXPECT_EQ(m->actionMap, (MailTextMap{{"a", "buy"}}));

    // "null", "42" and the arrays are valid JSON but no objects; "{broken" and the empty text do
    // not parse at all. Both kinds must give no model.
    for (const char* bad : {"[]", "[1,2]", "\"text\"", "{broken", "", "null", "42"}) {
        EXPECT_FALSE(MailModel::tryDecode(bad)) << bad;
    }
    // Nesting far beyond any model is refused without walking it.
    EXPECT_FALSE(MailModel::tryDecode(std::string(100000, '[') + std::string(100000, ']')));
    // The depth count stops at the 33rd open brace, so the missing closing braces are never
    // reached.
    EXPECT_FALSE(MailModel::tryDecode("{\"a\":" + std::string(50000, '{')));
}

TEST(MailModelSystem, FiveModelsInOrderWithTheirIdentity) {
    const auto& models = systemMailModels();
    ASSERT_EQ(models.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> identity = {
        {"system_hsbc", "USD"},       {"system_chief", "HKD"},      {"system_generic_zh", "CNY"},
        {"system_generic_zh_tw", "HKD"}, {"system_generic_en", "USD"},
    };
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& m = models[i];
        EXPECT_EQ(m.id, identity[i].first);
        EXPECT_EQ(m.defaultCurrency, identity[i].second);
        EXPECT_TRUE(m.isSystem);
        EXPECT_TRUE(m.fallbackToEmailTime);
        EXPECT_FALSE(m.timezone);
        EXPECT_TRUE(m.accountMap.empty());
        EXPECT_EQ(m.actionMap.size(), 17u);
        // With no amount rule, parseBlock gets no amount from a label and works it out from
        // quantity and price.
        EXPECT_EQ(m.field("amount"), nullptr);
        ASSERT_NE(m.field("symbol"), nullptr);
        EXPECT_EQ(m.field("symbol")->patterns, std::vector<std::string>{R"(\(([A-Z0-9.\-]{1,20})\))"});
        for (const auto& [key, rule] : m.fields) {
            if (key != "symbol") {
                EXPECT_TRUE(rule.patterns.empty()) << m.id << " " << key;
            }
            // parseBlock asks for a fixed set of keys, so a rule under another key would never be
            // read.
            EXPECT_NE(std::find(mailFieldKeys().begin(), mailFieldKeys().end(), key), mailFieldKeys().end());
        }
    }
    EXPECT_EQ(models[0].keywords.size(), 5u);
    EXPECT_EQ(models[0].senderPatterns.size(), 2u);
    EXPECT_EQ(models[1].senderPatterns.size(), 2u);
    // Without keywords this model is passed over when system models are scored; it is reached
    // through its id as the fallback for Chinese text.
    EXPECT_TRUE(models[2].keywords.empty());
    EXPECT_EQ(models[3].field("price")->labels.size(), 6u);
    // Labels are tried from front to back, so the last one is used only when the others find no
    // value.
    EXPECT_EQ(models[0].field("orderId")->labels.back(), "Reference");
    EXPECT_EQ(models[1].field("orderId")->labels.front(), "網上訂單");
    EXPECT_EQ(models[4].field("quantity")->excludeLabels,
              (std::vector<std::string>{"Outstanding Qty", "Remaining Qty", "Order Qty", "Pending Qty"}));
}

}  // namespace
}  // namespace qv
