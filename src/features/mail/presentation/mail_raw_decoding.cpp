/*
 * Decodes a raw mail on a worker thread by flattening the parsed content into a map of texts and
 * building the content from that map again.
 */
#include "features/mail/presentation/mail_raw_decoding.h"

#include <QtConcurrent/QtConcurrent>

namespace qv {

MailRawDecodingResult parseRawEmailForWorker(const std::string& bytes) {
    ParsedEmailContent content = parseRawEmail(bytes);
    return {
        {"subject", std::move(content.subject)},
        {"fromName", std::move(content.fromName)},
        {"text", std::move(content.text)},
        {"html", std::move(content.html)},
    };
}

ParsedEmailContent parsedEmailContentFromWorker(const MailRawDecodingResult& result) {
    // A missing key and a key without a value both come out as nullopt, so the callers' defaults
    // cover both.
    const auto text = [&result](const char* key) -> std::optional<std::string> {
        auto it = result.find(key);
        return it == result.end() ? std::nullopt : it->second;
    };
    ParsedEmailContent content;
    content.subject = text("subject").value_or("");
    content.fromName = text("fromName");
    content.text = text("text").value_or("");
    content.html = text("html");
    return content;
}

QFuture<ParsedEmailContent> decodeRawEmailInBackground(std::string bytes) {
    // The bytes move into the task, which thus owns them however long it runs.
    return QtConcurrent::run([bytes = std::move(bytes)] {
        return parsedEmailContentFromWorker(parseRawEmailForWorker(bytes));
    });
}

}  // namespace qv
