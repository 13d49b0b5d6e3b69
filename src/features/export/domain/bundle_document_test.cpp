#include "features/export/domain/bundle_document.h"

#include "features/export/domain/bundle_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

const DateTime kDocumentNow = DateTime::utc(2025, 1, 10, 8);

std::string documentFailure(const std::string& text) {
    try {
        BundleDocument::read(text, kDocumentNow);
    } catch (const BundleValidationException& e) {
        return e.message();
    }
    return "<ok>";
}

std::string wholeReaderFailure(const std::string& text) {
    try {
        ExportBundle::fromJsonString(text, kDocumentNow);
    } catch (const BundleValidationException& e) {
        return e.message();
    }
    return "<ok>";
}

// Every list's rows as the document gives them back, as text.
std::vector<std::string> documentRows(const BundleDocument& doc) {
    std::vector<std::string> out;
    for (const auto& [key, rows] : ExportBundle().lists()) {
        doc.forEachRow(key, [&, key = key](std::size_t i, const BundleRow& row) {
            out.push_back(std::string(key) + "[" + std::to_string(i) + "]=" + row.dump());
        });
    }
    return out;
}

std::vector<std::string> bundleRows(const ExportBundle& bundle) {
    std::vector<std::string> out;
    for (const auto& [key, rows] : bundle.lists())
        for (std::size_t i = 0; i < rows->size(); ++i)
            out.push_back(std::string(key) + "[" + std::to_string(i) + "]=" + (*rows)[i].dump());
    return out;
}

// The document gives what the whole-document reader gives for `text`: the same message when it refuses
// it, else the same rows, values and names read past.
void expectReadAsTheWholeReaderReads(const std::string& text) {
    const std::string shown = text.substr(0, 120);
    const std::string expected = wholeReaderFailure(text);
    ASSERT_EQ(documentFailure(text), expected) << shown;
    if (expected != "<ok>") return;
    const ExportBundle whole = ExportBundle::fromJsonString(text, kDocumentNow);
    const auto doc = BundleDocument::read(text, kDocumentNow);
    EXPECT_EQ(doc->counts(), whole.counts()) << shown;
    EXPECT_EQ(documentRows(*doc), bundleRows(whole)) << shown;
    EXPECT_EQ(doc->ignoredNames(), ignoredBundleNames(whole)) << shown;
    const ExportBundle& h = doc->header();
    EXPECT_EQ(h.appName, whole.appName) << shown;
    EXPECT_EQ(h.appKv, whole.appKv) << shown;
    EXPECT_EQ(h.preferences, whole.preferences) << shown;
    EXPECT_EQ(h.exportedAt, whole.exportedAt) << shown;
    EXPECT_EQ(h.ignoredKeys, whole.ignoredKeys) << shown;
    EXPECT_EQ(h.counts(), ExportRowCounts{}) << shown;  // the header holds no rows
}

// The document read list by list gives what the whole-document reader gives: the same rows, values,
// names read past, and the same message for a text it refuses.
TEST(BundleDocumentTest, ReadsWhatTheWholeDocumentReaderReads) {
    const std::string longText(kMaxBundleTextBytes + 1, 'x');
    const std::string cases[] = {
        // Rows with fractions, big and negative numbers, escapes, nested values, a repeated key (the last
        // value counts) and keys outside the format.
        R"({"schemaVersion": 1, "appName": "Other", "exportedAt": "2024-03-05T09:30:00.000", "zeta": 1, "alpha": [1],
            "quotes": [{"id": "q1", "close": 12.50, "volume": 1e3, "open": -0.0, "big": 18446744073709551616,
                        "neg": -42, "assetId": "a\u00e9\ud83d\ude00\"\n", "id": "q1-last", "mood": {"b": [1, {"c": null}], "a": true}},
                       {"zz": false, "aa": "x", "id": "q2"}],
            "accounts": [], "fxRates": [{"extra": 1}],
            "settings": {"appKv": {"k": "v", "n": 2}, "preferences": {"themeMode": "dark"}, "other": 1},
            "activities": [ {"id": "a1", "notes": "   spaced   ", "tags": []} ] })",
        // A list given twice: the last one counts; a null list is absent.
        R"({"schemaVersion": "1", "assets": [{"id": "first"}], "portfolios": null, "assets": [{"id": "second"}, {"id": "third"}]})",
        R"({"schemaVersion": 1.0, "platforms": [{"id": "p", "sortOrder": 7.5}]})",
        // Refusals.
        R"({"schemaVersion": 1, "quotes": {"id": "q"}})",
        R"({"schemaVersion": 1, "quotes": [{"id": "q"}, 3]})",
        R"({"schemaVersion": 1, "quotes": [[]]})",
        R"({"schemaVersion": 1, "quotes": "none", "accounts": [1]})",
        R"({"schemaVersion": 2, "quotes": [1]})",
        R"({"quotes": []})",
        R"({"schemaVersion": "one"})",
        R"([{"schemaVersion": 1}])",
        R"({"schemaVersion": 1, "quotes": [{"id": "q"})",
        R"({"schemaVersion": 1, "quotes": [{"id": "q"}]} trailing)",
        "",
        R"({"schemaVersion": 1, "activities": [{"id": "a"}, {"id": "b", "notes": ")" + longText + R"("}]})",
        R"({"schemaVersion": 1, "activities": [{"id": "a", ")" + longText + R"(": 1}]})",
        R"({"schemaVersion": 1, "settings": {"appKv": {"k": ")" + longText + R"("}}})",
        R"({"schemaVersion": 1, "activities": [{"id": "a", "deep": )" + std::string(300, '[') + std::string(300, ']') + "}]}",
    };
    for (const std::string& text : cases) expectReadAsTheWholeReaderReads(text);
    // The long text is named by its place, as the whole reader names it.
    EXPECT_EQ(documentFailure(cases[14]).substr(0, 20), "activities[1].notes ");
}

// The text's own rules, at their edges: each text is read, or refused with the whole reader's message.
TEST(BundleDocumentTest, TakesAndRefusesTextsAsTheWholeReaderDoes) {
    const auto inRow = [](const std::string& value) {
        return R"({"schemaVersion": 1, "activities": [{"id": "a", "notes": )" + value + "}]}";
    };
    const std::string max(kMaxBundleTextBytes, 'x');
    std::vector<std::string> cases = {
        // Strings: UTF-8 of every length, and what is not UTF-8; escapes, good and bad; raw control bytes.
        inRow("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F\""),
        inRow("\"\xC0\x80\""), inRow("\"\xED\xA0\x80\""), inRow("\"\xF4\x90\x80\x80\""), inRow("\"\xE2\x82\""),
        inRow("\"\x80\""), inRow("\"\xF5\x80\x80\x80\""), inRow("\"a\x01\""), inRow("\"a\tb\""),
        inRow(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00")"), inRow(R"("\udc00")"), inRow(R"("\ud800\u0041")"),
        inRow(R"("\ud800")"), inRow(R"("\x")"), inRow(R"("\u12G4")"), inRow(R"("unterminated)"),
        // Numbers.
        inRow("0"), inRow("-0"), inRow("01"), inRow("1."), inRow(".5"), inRow("-"), inRow("1e"), inRow("1e+"),
        inRow("1E5"), inRow("2.5e-3"), inRow("9223372036854775808"), inRow("-9223372036854775808"),
        inRow("-9223372036854775809"), inRow("18446744073709551615"), inRow("18446744073709551616"), inRow("+1"),
        // Words.
        inRow("true"), inRow("false"), inRow("null"), inRow("tru"), inRow("nul"), inRow("True"),
        // Structure: trailing commas, missing colons, keys that are not texts, blanks the text does not allow.
        R"({"schemaVersion": 1, "activities": [{"id": "a",}]})",
        R"({"schemaVersion": 1, "activities": [{"id": "a"},]})",
        R"({"schemaVersion": 1, "activities": [{"id" "a"}]})",
        R"({"schemaVersion": 1, "activities": [{id: "a"}]})",
        R"({"schemaVersion": 1, "activities": [{"id": "a"} {"id": "b"}]})",
        R"({"schemaVersion": 1,})",
        "{\"schemaVersion\":1,\n\t\"activities\" :\r\n[ {} , {\"id\":\"a\"}\n]\n}\n",
        "{\"schemaVersion\": 1, \"activities\": [\f]}",
        // Rows whose keys change from row to row, repeat, or are escaped; a list named with an escape.
        R"({"schemaVersion": 1, "activities": [{"id": "a", "notes": "n"}, {"notes": "m", "id": "b"},
            {"id": "c"}, {"id": "d", "notes": "x", "id": "e"}, {"id": "f", "odd": 1}, {"\u0069d": "g", "o\u0064d": 2},
            {"id": "h", "notes": "n"}]})",
        R"({"schemaVersion": 1, "quot\u0065s": [{"id": "q", "close": "1"}], "app\u004eame": "X"})",
        // Nesting at the limit and one past it, in a row and in the document's own values.
        inRow(std::string(253, '[') + std::string(253, ']')),
        inRow(std::string(254, '[') + std::string(254, ']')),
        R"({"schemaVersion": 1, "settings": )" + std::string(255, '[') + std::string(255, ']') + "}",
        R"({"schemaVersion": 1, "settings": )" + std::string(256, '[') + std::string(256, ']') + "}",
        // Texts at the length limit: exactly at it, and over it only before the escapes are read.
        inRow("\"" + max + "\""),
        inRow("\"" + max.substr(1) + R"(\n")"),
        inRow("\"" + max + "y\""),
    };
    for (const std::string& text : cases) expectReadAsTheWholeReaderReads(text);
}

TEST(BundleDocumentTest, ABundleInMemoryReadsBackThroughItsText) {
    ExportBundle b;
    b.appKv["finance.base_currency"] = "USD";
    b.accounts.push_back(BundleRow{{"id", "a1"}, {"name", "Main"}, {"currency", "USD"}});
    b.activities.push_back(BundleRow{{"id", "x"}, {"amount", "10.50"}, {"isExternal", true}});
    b.activities.push_back(BundleRow{{"id", "y"}, {"amount", nullptr}});
    const auto doc = BundleDocument::of(b, kDocumentNow);
    EXPECT_EQ(doc->counts(), b.counts());
    EXPECT_EQ(doc->header().appKv, b.appKv);
    std::vector<std::string> ids;
    doc->forEachRow("activities", [&](std::size_t i, const BundleRow& row) {
        EXPECT_EQ(i, ids.size());
        ids.push_back(row.at("id").get<std::string>());
    });
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "y"}));
    // Lists that are absent or unknown have no rows.
    int seen = 0;
    doc->forEachRow("quotes", [&](std::size_t, const BundleRow&) { ++seen; });
    doc->forEachRow("budgets", [&](std::size_t, const BundleRow&) { ++seen; });
    EXPECT_EQ(seen, 0);
}

// Runs of a list read side by side give its rows exactly as one read of the whole list does: every row
// once, each with its index, rows with nested values and escapes included; no more runs than asked for,
// nor than the rows' marks give.
TEST(BundleDocumentTest, RunsOfAListGiveItsRowsAsOneReadDoes) {
    ExportBundle b;
    for (int i = 0; i < 5000; ++i) {
        BundleRow row{{"id", "q" + std::to_string(i)}, {"close", "1." + std::to_string(i)}};
        if (i % 997 == 0) row["meta"] = BundleRow{{"nested", {1, 2}}};  // read by the library's reader
        if (i % 1500 == 0) row["note"] = "a \"quoted\" text";
        b.quotes.push_back(std::move(row));
    }
    b.activities.push_back(BundleRow{{"id", "only"}});
    const auto doc = BundleDocument::of(b, kDocumentNow);
    std::vector<std::string> whole;
    doc->forEachRow("quotes", [&](std::size_t i, const BundleRow& row) {
        whole.push_back(std::to_string(i) + "=" + row.dump());
    });
    ASSERT_EQ(whole.size(), 5000u);
    const struct {
        std::size_t parts, minRows, runs;
    } cases[] = {{1, 1, 1}, {3, 1, 3}, {4, 1000, 4}, {4, 2048, 2}, {8, 4096, 1}, {16, 1, 10}};
    for (const auto& c : cases) {
        const auto runs = doc->rowRuns("quotes", c.parts, c.minRows);
        ASSERT_EQ(runs.size(), c.runs) << c.parts << "/" << c.minRows;
        std::vector<std::string> read;
        for (const auto& run : runs) {
            EXPECT_EQ(run.first, read.size());
            doc->forEachRowIn(run, [&](std::size_t i, const BundleRow& row) {
                read.push_back(std::to_string(i) + "=" + row.dump());
            });
            EXPECT_EQ(read.size(), run.end);
        }
        EXPECT_EQ(read, whole) << c.parts << "/" << c.minRows;
    }
    // A short list is one run; an absent one none.
    EXPECT_EQ(doc->rowRuns("activities", 4, 1).size(), 1u);
    EXPECT_TRUE(doc->rowRuns("holdingsSnapshots", 4, 1).empty());
    EXPECT_TRUE(doc->rowRuns("budgets", 4, 1).empty());
}

}  // namespace
}  // namespace qv
