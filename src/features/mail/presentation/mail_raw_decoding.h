#pragma once

#include "features/mail/domain/mail_mime.h"

#include <QFuture>

#include <map>
#include <optional>
#include <string>

namespace qv {

// What the decoding worker hands back: the four texts "subject", "fromName", "text" and "html", each optional.
using MailRawDecodingResult = std::map<std::string, std::optional<std::string>>;

// The worker's entry: decodes the raw mail and gives only texts back.
MailRawDecodingResult parseRawEmailForWorker(const std::string& bytes);
// The content again; an absent subject or text becomes "".
ParsedEmailContent parsedEmailContentFromWorker(const MailRawDecodingResult& result);

// Decodes a downloaded raw mail on a background worker, so a large mail never holds up the UI thread.
QFuture<ParsedEmailContent> decodeRawEmailInBackground(std::string bytes);

}  // namespace qv
