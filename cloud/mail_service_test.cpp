/*
 * Feeds literal text to parseMailDate and readMailHeader and compares what comes back. The date
 * table holds spellings that must name one instant or yield no value. The header test moves from
 * ordinary envelopes to oversized, folded and badly encoded ones. Neither test needs a server, a
 * store or state from the other.
 */
#include "mail_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::cloud {
namespace {

TEST(MailHeaderReading, DatesReadAsRfc5322) {
    // Offsets are taken out to reach UTC: 11:15 +0100 and 05:15 -0500 both land on 10:15. The rows
    // also allow a missing weekday, missing seconds and the two-digit year 24.
    const std::int64_t base = 1709633700000;  // 2024-03-05T10:15:00Z
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"Tue, 05 Mar 2024 10:15:00 +0000", base},
        {"Tue, 05 Mar 2024 11:15:00 +0100", base},
        {"5 Mar 2024 05:15:00 -0500 (EST)", base},
        {"Tue, 05 Mar 2024 10:15 GMT", base},
        {"Tue, 5 March 24 10:15:00 +0000", base},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Tue, 32 Mar 2024 10:15:00 +0000", std::nullopt},
        {"Tue, 05 Foo 2024 10:15:00 +0000", std::nullopt},
        {"Tue, 05 Mar 2024 25:15:00 +0000", std::nullopt},
        {"Tue, 05 Mar 99999 10:15:00 +0000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseMailDate(c.text), c.ms) << c.text;
}

TEST(MailHeaderReading, EnvelopeFieldsComeFromTheHeaderOnly) {
    // Field names match in either case, the first of two Subjects wins, and a folded line joins
    // with one space. The empty line ends the header, so the From and Subject after it are body
    // text.
    const MailHeaderFields plain = readMailHeader(
        "Return-Path: <bounce@b.example>\r\nFROM: \"Desk, Broker\" <desk@b.example>\r\nSubject: First\r\n"
        " continued\r\nSubject: second\r\nTo: me@m.example\r\n\r\nFrom: body@x.example\r\nSubject: not this\r\n");
    EXPECT_EQ(plain.from, "desk@b.example");
    EXPECT_EQ(plain.fromName, "Desk, Broker");
    EXPECT_EQ(plain.subject, "First continued");
    EXPECT_EQ(plain.to, "me@m.example");
    EXPECT_EQ(plain.returnPath, "bounce@b.example");
    EXPECT_FALSE(plain.dateMs);

    EXPECT_EQ(readMailHeader("From: desk@b.example (Broker Desk)\n\n").fromName, "Broker Desk");
    EXPECT_EQ(readMailHeader("From: desk@b.example\n\n").from, "desk@b.example");
    EXPECT_FALSE(readMailHeader("From: desk@b.example\n\n").fromName);

    // Hostile headers: no header at all, endless folding, a huge field.
    EXPECT_EQ(readMailHeader("just text without a colon").from, "");
    std::string folded = "Subject: a\r\n";
    for (int i = 0; i < 100000; ++i) folded += " b\r\n";
    EXPECT_LE(readMailHeader(folded).subject->size(), 998u);
    EXPECT_EQ(readMailHeader("From: " + std::string(1'000'000, 'x') + "\n\n").from.size(), 998u);

    // Bytes of other charsets, broken sequences and control characters still give UTF-8 text.
    const struct {
        // A bad byte becomes one U+FFFD (EF BF BD), so the three bytes of the surrogate give three
        // of them. Control characters are dropped instead.
        std::string raw;
        std::string subject;
    } texts[] = {
        {"caf\xe9 ok", "caf\xEF\xBF\xBD ok"},
        {"K\xC3\xA4uf", "K\xC3\xA4uf"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bell\x07 nul" + std::string(1, '\0') + "!", "bell nul!"},
    };
    for (const auto& t : texts) EXPECT_EQ(readMailHeader("Subject: " + t.raw + "\r\n\r\n").subject, t.subject) << t.raw;
    // The single 'a' puts character boundaries at odd offsets, so a plain cut at 998 would split a
    // two-byte letter; 997 is 1 + 2 * 498.
    const std::string longUmlauts = "Subject: " + std::string(1, 'a') + [] {
        std::string u;
        for (int i = 0; i < 600; ++i) u += "\xC3\xA4";
        return u;
    }() + "\n\n";
    const std::string cut = *readMailHeader(longUmlauts).subject;
    EXPECT_LE(cut.size(), 998u);
    EXPECT_EQ(cut.size() % 2, 1u);  // never half a character
}

}  // namespace
}  // namespace qv::cloud
