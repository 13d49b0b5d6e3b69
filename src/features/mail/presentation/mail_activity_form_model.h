#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/domain/activity_type.h"
#include "core/money/decimal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct MailModel;
struct ParsedTrade;

// The rules of the mail activity form, free of widgets.

// A masked account text ("12**78") against an account number's digits: each unmasked piece in turn, in order.
bool maskedAccountMatch(std::string_view masked, std::string_view digits);
// The account whose number fits the trade's account text, by digits and masks.
std::optional<std::string> matchMailAccount(const std::optional<std::string>& text,
                                            const std::vector<AccountRecord>& accounts);
// The account the model's account map names for the trade (longest keyword first), else the number match.
std::optional<std::string> resolveMailAccount(const ParsedTrade& trade, const MailModel& model,
                                              const std::vector<AccountRecord>& accounts);
// The first asset with this symbol quoted in this currency (both compared upper-cased).
std::optional<std::string> matchMailAsset(const std::optional<std::string>& symbol, const std::string& currency,
                                          const std::vector<AssetRecord>& assets);
// Quantity × price plus charges for a buy, minus them otherwise; none without quantity or price.
std::optional<Decimal> recalculatedMailAmount(ActivityType type, const std::optional<Decimal>& quantity,
                                              const std::optional<Decimal>& price, const std::optional<Decimal>& fee,
                                              const std::optional<Decimal>& tax, bool withTax);
// The types the form offers.
std::vector<ActivityType> mailActivityTypeChoices(bool extraTradeSides);

}  // namespace qv
