#pragma once

#include "core/domain/activity_type.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/mail/domain/mail_model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct MailParseInput {
    std::string subject;  // already RFC 2047-decoded
    std::string from;     // the sender's address
    std::string text;     // the body
    DateTime receivedAt;  // the mail's time
};

struct ParsedTrade {
    ActivityType type = ActivityType::unknown;
    std::string status;  // "posted", "pending" or "draft"
    std::string currency;
    DateTime time;
    std::optional<std::string> symbol;
    std::optional<std::string> name;
    std::optional<Decimal> quantity;
    std::optional<Decimal> price;
    std::optional<Decimal> amount;
    std::optional<Decimal> fee;
    std::optional<Decimal> tax;
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::string blockText;
};

struct MailParseResult {
    MailModel model;
    std::vector<ParsedTrade> trades;  // never empty
};

// Turns the text of one broker notification into trades. Pure: no state, and no text makes it fail. Every step
// is a single pass over the text, so hostile text costs no more than ordinary text of its size.
class MailParserEngine {
public:
    // Chooses the model that fits best (user models first) and parses with it. `systemModels` must not be empty.
    MailParseResult parse(const MailParseInput& input, const std::vector<MailModel>& systemModels,
                          const std::vector<MailModel>& userModels) const;
    MailParseResult parseWithModel(const MailParseInput& input, const MailModel& model) const;
};

// The readers the engine normalises values with.
namespace mail_readers {

// Digits, point and minus of a written amount; "(12)" is negative. None when nothing reads as a number.
std::optional<Decimal> readDecimal(const std::optional<std::string>& value);
// The currency code named in a text, if any.
std::optional<std::string> findCurrencyCode(std::string_view text);
// A trade time from its written forms; `mailTime` gives the day of a bare time.
std::optional<DateTime> readDate(const std::optional<std::string>& value, const DateTime& mailTime);
// The instrument code of a written symbol.
std::optional<std::string> cleanSymbol(const std::optional<std::string>& value);
// Body text without quoted replies and signature, with full-width punctuation made plain.
std::string normaliseBody(std::string_view text);
// The blocks of one trade each.
std::vector<std::string> splitBlocks(std::string_view text);
// The label as matching sees it: lower case, without parenthesised or bracketed parts, blanks and colons.
std::string normaliseLabel(std::string_view label);

}  // namespace mail_readers

}  // namespace qv
