/*
 * Holds the logic of the account form without its widgets: filling the form's state, checking and
 * reading typed amounts, choosing what the dropdowns offer, and turning the state into the input
 * of a save. Amounts stay text while the form is open and become decimals through one shared
 * parser, so the check, the running total and the saved value read a text the same way. Values go
 * in through forNew() or forEdit() and come out through accountInputOf().
 */
#include "features/accounts/presentation/account_form_model.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/domain/account_historical_pnl.h"

#include <algorithm>

namespace qv {

AccountFormState AccountFormState::forNew(const std::optional<std::string>& baseCurrency) {
    AccountFormState s;
    s.type = AccountType::securities;
    s.method = CostBasisMethod::wac;
    // An empty base currency is treated like an unknown one, so a new form does not start without
    // a currency.
    s.currency = baseCurrency && !baseCurrency->empty() ? *baseCurrency : std::string("USD");
    return s;
}

// Missing optional fields become empty texts, since the form has no other way to show "not set".
// The original record is kept in `account`, which is what marks the state as an edit and what the
// update is given.
AccountFormState AccountFormState::forEdit(const AccountRecord& account) {
    AccountFormState s;
    s.account = account;
    s.name = account.name;
    s.groupName = account.groupName.value_or("");
    s.accountNumber = account.accountNumber.value_or("");
    s.provider = account.provider.value_or("");
    s.providerAccountId = account.providerAccountId.value_or("");
    // Past profit and loss have no columns of their own; they are read from the account's JSON. An
    // absent amount becomes a blank field, not a zero.
    const AccountHistoricalPnl pnl = AccountHistoricalPnl::fromMetaJson(account.metaJson);
    s.historicalProfit = pnl.profit ? plainDecimal(*pnl.profit) : std::string();
    s.historicalLoss = pnl.loss ? plainDecimal(*pnl.loss) : std::string();
    s.type = accountTypeFromStorage(account.type);
    s.method = costBasisMethodFromStorage(account.costBasisMethod);
    s.currency = account.currency;
    s.portfolioId = account.portfolioId.value_or("");
    s.trackingMode = account.trackingMode;
    s.platformId = account.platformId.value_or("");
    return s;
}

std::optional<Decimal> parseOptionalAmount(const std::string& text) {
    if (isBlank(text)) return std::nullopt;
    return tryParseDecimal(trim(text));
}

Decimal historicalPnlTotal(const std::string& profit, const std::string& loss) {
    // Both amounts are entered as positive numbers: a profit of "50" and a loss of "80" give -30.
    return parseOptionalAmount(profit).value_or(Decimal()) - parseOptionalAmount(loss).value_or(Decimal());
}

QString validateAccountName(const AppLocalizations& l10n, const QString& text) {
    return isBlank(text.toStdString()) ? l10n.accountsNameRequired() : QString();
}

QString validateHistoricalAmount(const AppLocalizations& l10n, const QString& text) {
    const std::string t = text.toStdString();
    if (isBlank(t)) return {};
    const auto amount = parseOptionalAmount(t);
    // Blank text has passed already, so no value here means the text is not a number. "0" is
    // accepted, while "-5" and "abc" get the message.
    return amount && amount->sign() >= 0 ? QString() : l10n.accountsHistoricalPnlInvalid();
}

std::vector<std::string> accountCurrencyChoices(const std::string& current) {
    std::vector<std::string> codes = {"USD", "HKD", "CNY", "EUR", "GBP", "JPY", "TWD", "KRW", "SGD", "AUD", "CAD"};
    // An account in "CHF" gets it as a twelfth entry, while "EUR" is already there and is not
    // repeated. An empty code adds nothing.
    if (!current.empty() && std::find(codes.begin(), codes.end(), current) == codes.end()) codes.push_back(current);
    return codes;
}

std::string shownPlatformId(const std::string& platformId, const std::vector<PlatformRecord>& platforms) {
    for (const auto& p : platforms)
        if (p.id == platformId) return platformId;
    return {};
}

AccountInput accountInputOf(const AccountFormState& s) {
    AccountInput in;
    in.name = s.name;
    in.type = s.type;
    in.currency = s.currency;
    in.costBasisMethod = s.method;
    in.groupName = s.groupName;
    in.accountNumber = s.accountNumber;
    in.provider = s.provider;
    in.providerAccountId = s.providerAccountId;
    in.trackingMode = s.trackingMode;
    // The form's check has refused unreadable and negative amounts before a save gets here. A
    // caller that skips the check would have unreadable text saved as no amount, without an error.
    in.historicalProfit = parseOptionalAmount(s.historicalProfit);
    in.historicalLoss = parseOptionalAmount(s.historicalLoss);
    if (s.isEditing()) {
        // An empty choice clears the link of an edited account.
        in.portfolioId = s.portfolioId;
        in.platformId = s.platformId;
    } else {
        if (!s.portfolioId.empty()) in.portfolioId = s.portfolioId;
        if (!s.platformId.empty()) in.platformId = s.platformId;
    }
    return in;
}

}  // namespace qv
