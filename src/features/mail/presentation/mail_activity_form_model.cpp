/*
 * Matches a parsed trade to a known account and asset and works out its amount, as plain functions
 * without shared state. An account is looked up first through the keywords of the model's account
 * map and then by comparing the digits and masks of the trade's account text with the stored
 * account numbers. Lookups that find nothing return no value, so the caller can tell that apart
 * from a match.
 */
#include "features/mail/presentation/mail_activity_form_model.h"

#include "core/text/ascii.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/mail_parser_engine.h"

#include <algorithm>
#include <cctype>

namespace qv {
namespace {

std::string mailLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string mailUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

// Text made only of blanks, tabs and line breaks gives an empty string, which lets callers test
// for a blank keyword with empty().
std::string mailTrim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Splits the mask at its stars and looks for the pieces from left to right. "12**78" gives "12"
// and "78"; in "12345678" they are found at 0 and 6, so it matches. Nothing is anchored: the first
// piece may also start in the middle of the number.
bool maskedAccountMatch(std::string_view masked, std::string_view digits) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The bound includes the size because a trailing star moves start there; that last round finds
    // no star, adds no piece and ends.
    while (start <= masked.size()) {
        const auto star = masked.find('*', start);
        const auto end = star == std::string_view::npos ? masked.size() : star;
        if (end > start) pieces.push_back(masked.substr(start, end - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    // A mask of stars alone names no digit, so it matches nothing rather than every account.
    if (pieces.empty()) return false;
    std::size_t from = 0;
    for (auto piece : pieces) {
        const auto at = digits.find(piece, from);
        if (at == std::string_view::npos) return false;
        // Searching on behind the piece keeps a digit from counting twice: "12*23" does not match
        // "123".
        from = at + piece.size();
    }
    return true;
}

std::optional<std::string> matchMailAccount(const std::optional<std::string>& text,
                                            const std::vector<AccountRecord>& accounts) {
    if (accounts.empty() || !text) return std::nullopt;
    std::string reduced;
    for (char c : *text)
        if ((c >= '0' && c <= '9') || c == '*') reduced += c;
    // Without a digit or star in the text there is nothing to compare.
    if (reduced.empty()) return std::nullopt;
    for (const auto& account : accounts) {
        std::string digits;
        for (char c : account.accountNumber.value_or(""))
            if (c >= '0' && c <= '9') digits += c;
        // The first fitting account in list order wins; an account without digits in its number is
        // passed over.
        if (!digits.empty() && maskedAccountMatch(reduced, digits)) return account.id;
    }
    return std::nullopt;
}

std::optional<std::string> resolveMailAccount(const ParsedTrade& trade, const MailModel& model,
                                              const std::vector<AccountRecord>& accounts) {
    if (accounts.empty()) return std::nullopt;
    std::vector<std::string> haystacks;
    for (const std::string& h : {mailLower(trade.account.value_or("")), mailLower(trade.blockText)})
        if (!h.empty()) haystacks.push_back(h);
    std::vector<std::pair<std::string, std::string>> candidates;
    for (const auto& [keyword, accountId] : model.accountMap) {
        // A blank keyword would become an empty needle, which is found in any text and would claim
        // the trade.
        if (mailTrim(keyword).empty()) continue;
        // Map entries can name an account that is not in the list; such an id must not be
        // returned.
        const bool known = std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == accountId; });
        if (known) candidates.emplace_back(keyword, accountId);
    }
    // Longer keywords are tried first so that a specific one beats a shorter one it contains. The
    // stable sort leaves keywords of equal length in map order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [keyword, accountId] : candidates) {
        const std::string needle = mailLower(mailTrim(keyword));
        // Both texts are tried before the next keyword, so a longer keyword in the block text
        // beats a shorter one in the account text.
        for (const auto& h : haystacks)
            if (h.find(needle) != std::string::npos) return accountId;
    }
    return matchMailAccount(trade.account, accounts);
}

std::optional<std::string> matchMailAsset(const std::optional<std::string>& symbol, const std::string& currency,
                                          const std::vector<AssetRecord>& assets) {
    if (!symbol || symbol->empty()) return std::nullopt;
    const std::string s = mailUpper(*symbol);
    const std::string c = mailUpper(currency);
    for (const auto& asset : assets)
        if (mailUpper(asset.symbol) == s && mailUpper(asset.quoteCurrency) == c) return asset.id;
    return std::nullopt;
}

std::optional<Decimal> recalculatedMailAmount(ActivityType type, const std::optional<Decimal>& quantity,
                                              const std::optional<Decimal>& price, const std::optional<Decimal>& fee,
                                              const std::optional<Decimal>& tax, bool withTax) {
    if (!quantity || !price) return std::nullopt;
    // A missing fee or tax counts as zero. With quantity 10, price 5, fee 1 and tax 2, a buy gives
    // 53 and a sell 47; with withTax off they give 51 and 49.
    const Decimal charges = fee.value_or(Decimal()) + (withTax ? tax.value_or(Decimal()) : Decimal());
    const Decimal gross = *quantity * *price;
    return type == ActivityType::buy ? gross + charges : gross - charges;
}

std::vector<ActivityType> mailActivityTypeChoices(bool extraTradeSides) {
    if (!extraTradeSides) return {ActivityType::buy, ActivityType::sell};
    return {ActivityType::buy,        ActivityType::sell,       ActivityType::dividend, ActivityType::interest,
            ActivityType::deposit,    ActivityType::withdrawal, ActivityType::transferIn, ActivityType::transferOut,
            ActivityType::fee,        ActivityType::tax,        ActivityType::split,    ActivityType::credit,
            ActivityType::adjustment};
}

}  // namespace qv
