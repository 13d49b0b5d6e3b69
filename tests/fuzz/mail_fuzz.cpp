// Fuzz target of mail decoding and trade parsing: any raw mail decodes to valid UTF-8 and parses into at least one
// trade, with no crash, no exception and no undefined behaviour. libFuzzer's -timeout catches input that makes a
// pass slower than linear.
#include "features/mail/domain/mail_mime.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/mail_parser_engine.h"
#include "features/mail/domain/models/system_models.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const ParsedEmailContent content = parseRawEmail(bytes);
    check(validUtf8(content.subject), "subject is UTF-8");
    check(validUtf8(content.text), "text is UTF-8");
    check(!content.fromName || (validUtf8(*content.fromName) && !content.fromName->empty()), "sender name");
    check(!content.html || validUtf8(*content.html), "html is UTF-8");

    const MailParserEngine engine;
    const MailParseInput input{content.subject, "sender@example.com", content.text, DateTime::utc(2024, 3, 5, 12)};
    const MailParseResult parsed = engine.parse(input, systemMailModels(), {});
    check(!parsed.trades.empty(), "at least one trade");
    for (const auto& trade : parsed.trades) {
        check(trade.status == "posted" || trade.status == "pending" || trade.status == "draft", "known status");
    }

    // The same bytes as pasted text, and as a stored model reading a mail of itself.
    if (validUtf8(bytes)) {
        const MailParseInput pasted{"", "", std::string(bytes), DateTime::utc(2024, 3, 5, 12)};
        check(!engine.parse(pasted, systemMailModels(), {}).trades.empty(), "pasted text gives a trade");
        check(validUtf8(htmlToText(bytes)), "html text is UTF-8");
        check(validUtf8(decodeRfc2047(bytes)), "decoded words are UTF-8");
        if (auto model = MailModel::tryDecode(std::string(bytes))) {
            check(MailModel::tryDecode(model->encode()).has_value(), "a decoded model encodes again");
            check(!engine.parseWithModel(pasted, *model).trades.empty(), "user model gives a trade");
        }
    }
    return 0;
}
