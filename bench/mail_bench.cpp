// Mail decoding and trade parsing on large and hostile input: each case should stay well under 50 ms at the sizes
// the mailbox allows, and grow linearly as its input doubles. Run: qv_bench --benchmark_filter=Mail
#include "features/mail/domain/mail_mime.h"
#include "features/mail/domain/mail_parser_engine.h"
#include "features/mail/domain/models/system_models.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace qv;

// Turns each three bytes into four characters and fills a short last group with '='. "Ma" gives
// the 24 bits 0x4D6100, hence "TWE=".
std::string mailBenchBase64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes of 0x80 and above, as in the Chinese text, from
        // being sign-extended and spilling into the neighbouring bits of v.
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned v = (a << 16) | (b << 8) | c;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        // Nineteen groups of four fill a 76-character line. A shorter last line gets no break
        // here, so the callers add their own before the boundary.
        if ((line += 4) >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

// Builds at least `bytes` of text from copies of one trade, each padded with remark lines to bytes
// / blocks and closed by a dashed separator. `blocks` must not be zero. It is an upper limit:
// padding goes in whole lines and the separator comes on top, so fewer blocks may fill the size.
std::string mailBenchTradeText(std::size_t bytes, std::size_t blocks) {
    std::string block =
        "Trade Confirmation\nAction: Buy\nSymbol: 騰訊控股 (00700)\nExecuted Qty: 1,000股\nOutstanding Qty: 0\n"
        "Executed Price: HK$320.50\nCommission: 50.00\nTrade Time: 2024/3/5 9:30\nOrder ID: A-1\n";
    std::string out;
    const std::size_t perBlock = bytes / blocks;
    // Tested between blocks, so the text can run past `bytes` by part of a block but never ends
    // inside one.
    while (out.size() < bytes) {
        std::string one = block;
        while (one.size() < perBlock) one += "Remark: the order was executed on the main board as instructed\n";
        out += one + "----------\n";
    }
    return out;
}

void BM_MailParseRawBase64Alternative(benchmark::State& state) {
    const std::size_t kb = static_cast<std::size_t>(state.range(0));
    // The argument is the size of the whole mail. Base64 grows text by 4/3 and the mail holds it
    // twice, so each copy gets 3/8: for 128 KB, 48 KB of text becomes 64 KB encoded, twice. Line
    // breaks, headers and the HTML wrapper come on top.
    const std::string text = mailBenchTradeText(kb * 1024 * 3 / 8, 100);
    const std::string html = "<html><body><div>" + text + "</div></body></html>";
    const std::string mail = "Subject: =?UTF-8?B?5Lqk5piT?=\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                             "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             mailBenchBase64(text) +
                             "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             mailBenchBase64(html) + "\r\n--alt--\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(parseRawEmail(mail));
    state.counters["mail_KB"] = static_cast<double>(mail.size()) / 1024.0;
}
BENCHMARK(BM_MailParseRawBase64Alternative)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Each level holds a plain part with the filler, then the next level as a second part, then its
// own closing boundary. Levels run from 0 to levels - 1. With ten, the boundaries are nest0 to
// nest9 and none is a prefix of another; an eleventh would add nest10 beside nest1.
std::string mailBenchNested(int level, int levels, const std::string& filler) {
    const std::string boundary = "nest" + std::to_string(level);
    std::string part = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary +
                       "\r\nContent-Type: text/plain\r\n\r\n" + filler + "\r\n";
    if (level + 1 < levels) part += "--" + boundary + "\r\n" + mailBenchNested(level + 1, levels, filler) + "\r\n";
    return part + "--" + boundary + "--\r\n";
}

void BM_MailParseRawNested(benchmark::State& state) {
    // The filler appears once per level, so an argument of 50 gives a mail of about 500 KB.
    const std::string filler = mailBenchTradeText(static_cast<std::size_t>(state.range(0)) * 1024, 10);
    const std::string mail = "Subject: nested\r\n" + mailBenchNested(0, 10, filler);
    for (auto _ : state) benchmark::DoNotOptimize(parseRawEmail(mail));
    state.counters["mail_KB"] = static_cast<double>(mail.size()) / 1024.0;
}
BENCHMARK(BM_MailParseRawNested)->Arg(12)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_MailHtmlToText(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    std::string html;
    while (html.size() < bytes)
        html += "<tr><td class=\"c\">Qty</td><td>1,000</td></tr><br/><!-- x --><p>a&nbsp;&amp;&#65;</p><span><b>x</b></span>"
                "<style>.a{}</style><div>\n\n\n</div>";
    for (auto _ : state) benchmark::DoNotOptimize(htmlToText(html));
    state.counters["html_KB"] = static_cast<double>(html.size()) / 1024.0;
}
BENCHMARK(BM_MailHtmlToText)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The engine and the input are built once outside the loop. The call to systemMailModels() is
// inside it and is timed with the parse.
void runMailParser(benchmark::State& state, const std::string& text) {
    const MailParserEngine engine;
    const MailParseInput input{"Trade Confirmation", "desk@broker.example", text, DateTime::utc(2024, 3, 5, 12)};
    for (auto _ : state) benchmark::DoNotOptimize(engine.parse(input, systemMailModels(), {}));
    state.counters["text_KB"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_MailParserBlocks(benchmark::State& state) {
    const std::size_t kb = static_cast<std::size_t>(state.range(0));
    // Block count grows with size while block length stays the same: 128 KB asks for 500 blocks of
    // at least 131,072 / 500 = 262 bytes. Slower than linear growth therefore points at work that
    // depends on the number of blocks.
    runMailParser(state, mailBenchTradeText(kb * 1024, kb * 1000 / 256));
}
BENCHMARK(BM_MailParserBlocks)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Every repeated line begins with "On" and has the word again further on, but "wrote" never
// follows. A search for "On … wrote" thus meets many starts and no end, the case where
// backtracking would show.
void BM_MailParserOnLinesWithoutWrote(benchmark::State& state) {
    std::string text = "Action: Buy\nQty: 1\n";
    while (text.size() < static_cast<std::size_t>(state.range(0)) * 1024)
        text += "\n   \nOn Monday the desk said the order On Tuesday was On hold ... On and On\n";
    runMailParser(state, text);
}
BENCHMARK(BM_MailParserOnLinesWithoutWrote)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// The argument counts lines, not KB. Each line takes three bytes, so 200,000 lines make about 586
// KB, and none holds a colon to split a label from its value.
void BM_MailParserLinesWithoutColon(benchmark::State& state) {
    std::string text;
    // As many short lines as fit a mail at the mailbox's size limit.
    for (int64_t i = 0; i < state.range(0); ++i) text += i % 2 ? "B1\n" : "(x\n";
    runMailParser(state, text);
}
BENCHMARK(BM_MailParserLinesWithoutColon)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
