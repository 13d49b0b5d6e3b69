/*
 * Checks that content survives the trip through the worker's map, directly and on the background
 * thread, and which defaults an incomplete map yields.
 */
#include "features/mail/presentation/mail_raw_decoding.h"

#include "core/async/continue_on.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MailRawDecodingWorker, OnlyTextsCrossAndTheContentComesBack) {
    // The body is HTML alone, so the expected plain text "Bought" has to be derived from it.
    const std::string raw = "Subject: =?UTF-8?B?5Lit?=\nFrom: Desk <d@x.y>\nContent-Type: text/html\n\n<p>Bought</p>";
    auto map = parseRawEmailForWorker(raw);
    EXPECT_EQ(map.at("subject"), "中");
    EXPECT_EQ(map.at("fromName"), "Desk");
    EXPECT_EQ(map.at("text"), "Bought");
    EXPECT_EQ(map.at("html"), "<p>Bought</p>");

    auto future = decodeRawEmailInBackground(raw);
    future.waitForFinished();
    EXPECT_EQ(future.result(), parseRawEmail(raw));

    // Covers both gaps at once: one key without a value, three keys absent.
    auto empty = parsedEmailContentFromWorker({{"fromName", std::nullopt}});
    EXPECT_EQ(empty.subject, "");
    EXPECT_EQ(empty.text, "");
    EXPECT_FALSE(empty.fromName);
    EXPECT_FALSE(empty.html);
}

}  // namespace
}  // namespace qv
