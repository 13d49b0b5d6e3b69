/*
 * Pins the exact output of mail decoding, down to single blanks and line breaks, from small inputs
 * written in the tests. The charset, encoded-word and HTML functions are checked directly through
 * tables of input and expected text. Whole mails then go through parseRawEmail, where header
 * unfolding, transfer decoding, charset conversion, part selection and HTML stripping act
 * together. The tests share no state and can run in any order; a change in whitespace handling
 * will show up in several of them at once.
 */
#include "features/mail/domain/mail_mime.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

struct MimeCharsetCase {
    const char* charset;
    // A std::string rather than a C string, because the UTF-16 and UTF-32 rows contain zero bytes;
    // those rows pass an explicit length so the zeros are kept.
    std::string bytes;
    // Holds non-ASCII literals, so a comparison only matches when the compiler encodes narrow
    // strings as UTF-8.
    const char* expected;
};

TEST(MailMimeCharsets, DecodesKnownSetsAndFallsBackToUtf8) {
    // Labels match despite case, surrounding blanks and punctuation, as in " latin1 " and
    // "iso_8859-15". In the utf-8 row the literal is split after \xFF because the following b
    // would otherwise be read as another hex digit. The fallback gives one replacement character
    // for each stray byte: A4 A4 under big5 becomes two.
    const std::vector<MimeCharsetCase> cases = {
        {"", "caf\xC3\xA9", "café"},
        {"UTF8", "\xE4\xB8\xAD", "中"},
        {"utf-8", "a\xFF" "b", "a\uFFFDb"},
        {"ISO-8859-1", "caf\xE9", "café"},
        {" latin1 ", "\xE9", "é"},
        {"iso_8859-15", "\xA4", "€"},
        {"latin2", "\xB1", "ą"},
        {"windows-1252", "\x80", "€"},
        {"cp1251", "\xC0", "А"},
        {"cp850", "\x82", "é"},
        {"tis-620", "\xA1", "ก"},
        {"Shift_JIS", "\x82\xA0", "あ"},
        {"euc-jp", "\xA4\xA2", "あ"},
        {"euc-kr", "\xB0\xA1", "가"},
        {"ks_c_5601-1987", "\xB0\xA1", "가"},
        {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
        {"GBK", "\xD6\xD0", "中"},
        {"gb18030", "\xD6\xD0", "中"},
        {"utf-16le", std::string("A\0B\0", 4), "AB"},
        {"utf-16be", std::string("\0A", 2), "A"},
        {"utf-32le", std::string("A\0\0\0", 4), "A"},
        // Not among the known sets: read as UTF-8.
        {"big5", "\xA4\xA4", "\uFFFD\uFFFD"},
        {"koi8-r", "ok\xC1", "ok\uFFFD"},
        {"x-unknown", "plain", "plain"},
        // A byte the set does not define fails its decoder: UTF-8 instead.
        {"us-ascii", "caf\xC3\xA9", "café"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the streamed charset tells
        // which row failed.
        EXPECT_EQ(decodeMailCharset(c.bytes, c.charset), c.expected) << c.charset;
    }
}

struct MimeWordCase {
    const char* input;
    const char* expected;
};

TEST(MailMimeEncodedWords, DecodeEachWordOrLeaveItAsWritten) {
    // A Q word turns an underscore into a blank and =D6 into a byte, and only then is the charset
    // applied. The blank between two adjacent words is kept, hence "中 文". When "=?" does not open
    // a valid word, it stays and the scan goes on behind it: "=?=?UTF-8?Q?x?=" gives "=?x".
    const std::vector<MimeWordCase> cases = {
        {"", ""},
        {"plain subject", "plain subject"},
        {"=?UTF-8?B?5Lit5paH?=", "中文"},
        {"=?utf-8?b?5Lit5paH?=", "中文"},
        {"=?gb2312?Q?=D6=D0=CE=C4?=", "中文"},
        {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "café au lait"},
        {"=?big5?B?pKQ=?=", "\uFFFD\uFFFD"},
        {"=?UTF-8?B?%%%?=", "=?UTF-8?B?%%%?="},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"Re: =?UTF-8?B?5Lit?= =?UTF-8?B?5paH?= end", "Re: 中 文 end"},
        {"=?UTF-8?Q?a=3Db?=", "a=b"},
        {"=?=?UTF-8?Q?x?=", "=?x"},
        {"=??Q?x?=", "=??Q?x?="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeRfc2047(c.input), c.expected) << c.input;
    }
}

TEST(MailMimeHtml, DropsTagsAndDecodesTheFewEntities) {
    // The closing p gives the line break and the next opening p gives the blank, so "second"
    // starts with a space. The content of style goes along with its tags.
    EXPECT_EQ(htmlToText("<style>p{color:red}</style><p>a&nbsp;&amp;&#65;</p><p>second</p>"), "a &A\n second");
    // In "&amp;lt;" the ampersand is decoded first and the resulting "&lt;" after it, giving "<";
    // tags are already gone by then, so "<b>" survives as text. Numeric entities are decimal only,
    // and 55296 stays as written because it is a surrogate (U+D800), not a character. Four empty
    // divs still leave just one empty line.
    const std::vector<MimeWordCase> cases = {
        {"one<br>two<BR/>three<br  />four", "one\ntwo\nthree\nfour"},
        {"<SCRIPT type=x>alert(1)</script>kept", "kept"},
        {"a<!-- hidden <b> -->b", "ab"},
        {"<table><tr><td>x</td><td class=n>1</td></tr></table>", "x \t1"},
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"&#x41;&#99999999999;&#55296;&#66;", "&#x41;&#99999999999;&#55296;B"},
        {"a  \t\nb", "a\nb"},
        {"a<div></div><div></div><div></div><div></div>b", "a\n\nb"},
        {"x <unclosed tag", "x <unclosed tag"},
        {"<>kept", "<>kept"},
        {"<script>never closed", "never closed"},
        {"&copy; &quot;q&quot; &#39;s&#39;", "&copy; \"q\" 's'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(htmlToText(c.input), c.expected) << c.input;
    }
}

TEST(MailMimeHeaders, SubjectAndSenderName) {
    // The folded line break and tab collapse to one blank, and the first Subject wins over the
    // second. The encoded word is decoded even inside quotes, which are then removed.
    auto content = parseRawEmail(
        "Subject: Trade\r\n\tConfirmation\r\nSubject: second\r\nFrom: \"=?UTF-8?Q?Jane_Doe?=\" <jane@example.com>\r\n"
        "\r\nbody");
    EXPECT_EQ(content.subject, "Trade Confirmation");
    EXPECT_EQ(content.fromName, "Jane Doe");
    EXPECT_EQ(content.text, "body");
    EXPECT_FALSE(content.html);

    // A name counts only if something remains in front of the angle bracket: a bare address, an
    // empty quoted string or mere blanks give no name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> senders = {
        {"jane@example.com", std::nullopt},
        {"<jane@example.com>", std::nullopt},
        {"Broker Desk <desk@example.com>", "Broker Desk"},
        {"\"\" <desk@example.com>", std::nullopt},
        {"=?UTF-8?B?5Lit5paH?= <x@y>", "中文"},
        {"   ", std::nullopt},
    };
    for (const auto& [from, expected] : senders) {
        EXPECT_EQ(parseRawEmail("From: " + from + "\n\nx").fromName, expected) << from;
    }
    // Latin-1 header bytes stay those characters.
    EXPECT_EQ(parseRawEmail("Subject: caf\xE9\n\nx").subject, "café");
}

TEST(MailMimeStructure, MailWithoutBlankLineHasHeadersOnly) {
    auto content = parseRawEmail("Subject: only headers\r\nFrom: a@b.c");
    EXPECT_EQ(content.subject, "only headers");
    EXPECT_EQ(content.text, "");
    EXPECT_FALSE(content.html);
}

TEST(MailMimeStructure, MixedMailKeepsTextAndSkipsAttachments) {
    const std::string plain =
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nThe trade\r\n"
        "--b1\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=a.png\r\n\r\nPNGDATA\r\n"
        "--b1--\r\n";
    auto content = parseRawEmail(plain);
    EXPECT_EQ(content.text, "The trade");
    EXPECT_FALSE(content.html);
}

TEST(MailMimeStructure, AlternativeMailReadsOnePartAndKeepsTheHtml) {
    const std::string mail =
        "Content-Type: multipart/alternative; boundary=alt\n\n"
        "--alt\nContent-Type: text/plain; charset=utf-8\n\nBought 100 AAPL\n"
        "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Bought 100 AAPL</p>\n"
        "--alt--\n";
    auto content = parseRawEmail(mail);
    // The alternatives say the same: read twice, every trade in them would be recorded twice.
    EXPECT_EQ(content.text, "Bought 100 AAPL");
    // The HTML keeps the line break before the closing delimiter, while the text body is trimmed.
    EXPECT_EQ(content.html, "<p>Bought 100 AAPL</p>\n");

    // Without a plain alternative the HTML one is read.
    const std::string htmlOnly =
        "Content-Type: multipart/alternative; boundary=alt\n\n"
        "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Sold 5 MSFT</p>\n"
        "--alt--\n";
    EXPECT_EQ(parseRawEmail(htmlOnly).text, "Sold 5 MSFT");
}

TEST(MailMimeStructure, HtmlOnlyMailReadsAsText) {
    auto content = parseRawEmail("Content-Type: text/html\n\n<div>Sold</div><div>50</div>");
    EXPECT_EQ(content.text, "Sold\n 50");
    EXPECT_EQ(content.html, "<div>Sold</div><div>50</div>");
}

TEST(MailMimeTransfer, Base64AndQuotedPrintable) {
    std::string encoded = "5Lqk5piT56K66KqN77ya6LK35YWlIDEwMCDogqEgMDA3MDAgKOmosOioiuaOp+iCoSkgQCAzMjAuNTAgSEtE";
    std::string folded;
    // The 84 characters fold into lines of 76 and 8. The mail below adds another break and a
    // leading blank after character 20, so the decoder has to skip whitespace anywhere.
    for (std::size_t i = 0; i < encoded.size(); i += 76) folded += encoded.substr(i, 76) + "\r\n";
    auto base64 = parseRawEmail("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: BASE64\r\n\r\n" +
                                folded.substr(0, 20) + "\r\n " + folded.substr(20));
    EXPECT_EQ(base64.text, "交易確認：買入 100 股 00700 (騰訊控股) @ 320.50 HKD");

    auto broken = parseRawEmail("Content-Transfer-Encoding: base64\n\n*not base64* caf\xE9");
    // Undecodable base64 stays as written, and E9 reads as é rather than as a replacement
    // character.
    EXPECT_EQ(broken.text, "*not base64* café");

    auto qp = parseRawEmail(
        "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
        "soft=\r\nbreak =3D sign =ZZ stays caf=E9 end=");
    // A soft break joins its lines, while =ZZ and the lone final = are not valid escapes and
    // remain.
    EXPECT_EQ(qp.text, "softbreak = sign =ZZ stays café end=");
}

TEST(MailMimeNesting, EmbeddedMessageWithCharactersBeyondLatin1) {
    // The embedded message is decoded once as UTF-8; its characters go back to bytes as UTF-8 and decode again.
    const std::string mail =
        "Subject: Fwd\nContent-Type: message/rfc822\n\n"
        "Subject: inner\nContent-Type: text/plain; charset=utf-8\n\n買入 騰訊控股 100 股";
    auto content = parseRawEmail(mail);
    // The outer subject stays; the embedded one neither replaces it nor appears in the text.
    EXPECT_EQ(content.subject, "Fwd");
    EXPECT_EQ(content.text, "買入 騰訊控股 100 股");
}

// Builds a multipart holding the text "L" plus its level and, until levels is reached, the next
// multipart. The result starts with its own headers, so it serves both as a whole mail and as a
// body part.
std::string nestedMimeLevels(int level, int levels) {
    // Each level needs its own boundary, or an inner delimiter would end the outer part.
    const std::string boundary = "lvl" + intText(level);
    std::string part = "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n";
    part += "--" + boundary + "\nContent-Type: text/plain\n\nL" + intText(level) + "\n";
    if (level + 1 < levels) part += "--" + boundary + "\n" + nestedMimeLevels(level + 1, levels) + "\n";
    part += "--" + boundary + "--\n";
    return part;
}

TEST(MailMimeNesting, LevelsBelowTheNinthContributeNothing) {
    auto content = parseRawEmail(nestedMimeLevels(0, 10));
    // Each text part keeps the line break before the next delimiter; parts are joined by a blank line.
    std::string expected;
    // The mail itself is the first level, so the text L7 inside the eighth multipart sits on the
    // ninth; L8 and L9 are dropped. "L0\n" plus the joining blank line gives the three breaks
    // before L1.
    for (int level = 0; level <= 7; ++level) expected += (level ? "\n\n\nL" : "L") + intText(level);
    EXPECT_EQ(content.text, expected);

    // Thousands of levels: still read, still bounded.
    std::string deep = "Content-Type: message/rfc822\n\n";
    std::string mail;
    // Each header block makes everything after it an embedded message, which puts "bottom" 5000
    // layers down, far past the limit.
    for (int i = 0; i < 5000; ++i) mail += deep;
    mail += "bottom";
    EXPECT_EQ(parseRawEmail(mail).text, "");
}

TEST(MailMimeHostile, DegenerateMailsDecodeToNothing) {
    // The inputs cover an empty mail, an empty boundary, delimiters run together, an unfinished
    // encoded word over a blank body, and zero bytes with no blank line to start a body.
    for (const std::string& raw : {std::string(), std::string("\n\n"), std::string("Content-Type: multipart/mixed; boundary=\n\n--"),
                                  std::string("Content-Type: multipart/mixed; boundary=b\n\n--b--b--b"),
                                  std::string("Subject: =?=?=?\n\n  "), std::string(1000, '\0')}) {
        auto content = parseRawEmail(raw);
        EXPECT_EQ(content.text, "");
        EXPECT_FALSE(content.html);
    }
}

}  // namespace
}  // namespace qv
