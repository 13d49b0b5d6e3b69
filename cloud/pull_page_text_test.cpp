/*
 * Checks the hand-written page text against the JSON library, which serves as the reference.
 * pullPageAsDocument builds the same answer as a document and dumps it, and pullTextEvent makes
 * rows that carry a given text in several fields. One test compares both outputs for awkward texts
 * and numbers, the other expects both ways to throw on invalid UTF-8.
 */
#include "pull_page_text.h"

#include "cloud_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace qv::cloud {
namespace {

using nlohmann::json;

// The answer as the service built it before: a document of the library, dumped.
std::string pullPageAsDocument(const std::vector<EventRecord>& events, std::int64_t cursor, bool hasMore,
                               const json* mail) {
    // Starting from array() makes a page without events dump as [] and not as null. The order of
    // keys below does not matter, since the library sorts them.
    json list = json::array();
    for (const auto& e : events)
        list.push_back({{"id", e.id},
                        {"seq", e.seq},
                        {"deviceId", e.deviceId},
                        {"entity", e.entity},
                        {"entityId", e.entityId},
                        {"op", e.op},
                        {"hlc", e.hlc},
                        {"entityVersion", e.entityVersion},
                        {"keyVersion", e.keyVersion},
                        {"enc", e.enc},
                        {"ciphertext", e.ciphertext},
                        {"receivedAt", isoTime(e.receivedAt)}});
    json body{{"events", list}, {"cursor", cursor}, {"hasMore", hasMore}};
    if (mail) body["mail"] = *mail;
    return body.dump();
}

// The text goes into five fields, and deviceId adds quotes so that even a plain text needs
// escaping. Numbers follow seq: 2 gives "delete", keyVersion 2 and enc 0.
EventRecord pullTextEvent(std::string text, std::int64_t seq, std::int64_t receivedAt) {
    EventRecord e;
    e.id = "evt-" + text;
    e.entity = "activity";
    e.entityId = text;
    e.op = seq % 2 ? "upsert" : "delete";
    e.hlc = "1800000000000:" + text + ":node";
    e.entityVersion = 1;
    e.keyVersion = seq % 3;
    e.enc = seq % 2;
    e.ciphertext = "QUJD+/==" + text;
    e.seq = seq;
    e.deviceId = "dev \"" + text + "\"";
    e.receivedAt = receivedAt;
    return e;
}

TEST(PullPageText, IsWhatTheLibraryDumpsForTheSameDocument) {
    std::string controls;
    // NUL is left out here and has its own text below, with an explicit length so that the literal
    // is not cut short. 0x7f is added because it must pass unescaped.
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += "\x7f";
    // Besides escapes, the list has UTF-8 sequences of two, three and four bytes, which take the
    // library path, and a long run ending in an escape, which leaves an empty tail.
    const std::vector<std::string> texts = {"",
                                            "plain-123",
                                            "quote\" and back\\slash",
                                            controls,
                                            std::string("nul\0inside", 10),
                                            "/slash and tab\t",
                                            "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
                                            std::string(5000, 'x') + "\n"};
    std::vector<EventRecord> events;
    std::int64_t seq = 1;
    for (const auto& text : texts) {
        events.push_back(pullTextEvent(text, seq, 1765000000123 + seq * 977));
        ++seq;
    }
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would show. The next lines add a negative number and the largest 64-bit one.
    events.push_back(pullTextEvent("edges", 9007199254740993LL, 0));
    events.back().entityVersion = -7;
    events.back().enc = std::numeric_limits<std::int64_t>::max();
    const json mail{{"status", "active"}, {"unreadCount", 3}, {"address", "x\u00e9@example.test"}};

    struct Case {
        const char* name;
        std::vector<EventRecord> events;
        std::int64_t cursor;
        bool hasMore;
        // Borrowed: points to the local above, which outlives the cases; null means an answer
        // without mail.
        const json* mail;
    };
    const std::vector<Case> cases = {
        {"no events", {}, 0, false, nullptr},
        {"no events, a cursor and mail", {}, 42, true, &mail},
        {"one event", {events.front()}, 1, false, nullptr},
        {"every awkward text", events, events.back().seq, true, nullptr},
        {"every awkward text with mail", events, events.back().seq, false, &mail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pullPageText(c.events, c.cursor, c.hasMore, c.mail),
                  pullPageAsDocument(c.events, c.cursor, c.hasMore, c.mail));
    }
}

TEST(PullPageText, RefusesInvalidUtf8AsTheLibraryDoes) {
    // A lead byte without its continuation, a byte that UTF-8 never uses, and an encoded surrogate
    // half.
    for (const std::string bad : {"\xC3", "ok \xFF", "\xED\xA0\x80"}) {
        auto e = pullTextEvent("x", 1, 0);
        e.entityId = bad;
        EXPECT_THROW(pullPageText({e}, 1, false), json::type_error);
        EXPECT_THROW(pullPageAsDocument({e}, 1, false, nullptr), json::type_error);
    }
}

}  // namespace
}  // namespace qv::cloud
