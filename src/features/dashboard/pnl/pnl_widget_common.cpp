#include "features/dashboard/pnl/pnl_widget_common.h"

#include "core/text/strings.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "portfolio/data/cached_projection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace qv {

namespace {

// Beyond this many ids the list of a stored widget (written on any device) is not read further.
constexpr std::size_t kMaxScopeIds = 10000;

}  // namespace

std::optional<std::vector<std::string>> PnlAccountScope::filterIds() const {
    if (all) return std::nullopt;
    return accountIds;
}

PnlAccountScope resolvePnlAccountScope(const DashboardJson& value) {
    const DashboardJson* source = &value;
    std::optional<DashboardJson> decoded;
    if (value.is_string()) {
        decoded = parseDashboardJson(value.get_ref<const std::string&>());
        if (!decoded) return {};
        source = &*decoded;
    }
    if (!source->is_object()) return {};
    if (const auto* kind = dashboardMember(*source, "kind"); kind && !kind->is_null()) {
        const auto text = trim(dashboardJsonTextOf(*kind));
        if (!text.empty() && text != "accounts") return {};
    }
    if (const auto* all = dashboardMember(*source, "all"); all && all->is_boolean() && all->get<bool>()) return {};
    const auto* ids = dashboardMember(*source, "accountIds");
    if (!ids || !ids->is_array()) return {};
    PnlAccountScope out;
    out.all = false;
    std::unordered_set<std::string> seen;
    for (const auto& element : *ids) {
        if (seen.size() >= kMaxScopeIds) break;
        if (element.is_null()) continue;
        auto id = dashboardJsonTextOf(element);
        if (id.empty() || !seen.insert(id).second) continue;
        out.accountIds.push_back(std::move(id));
    }
    std::sort(out.accountIds.begin(), out.accountIds.end(), Utf16Less{});
    return out;
}

std::optional<std::string> displayCurrencyOf(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    auto code = toUpperCase(trim(dashboardJsonTextOf(*value)));
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<std::string> displayCurrencyFromProps(const DashboardJson& props) {
    return displayCurrencyOf(dashboardMember(props, "displayCurrency"));
}

bool propsFlagUnlessFalse(const DashboardJson& props, std::string_view key) {
    const auto* value = dashboardMember(props, key);
    return !(value && value->is_boolean() && !value->get<bool>());
}

bool propsFlagOnlyTrue(const DashboardJson& props, std::string_view key) {
    const auto* value = dashboardMember(props, key);
    return value && value->is_boolean() && value->get<bool>();
}

DashboardJson jsonOrNull(const std::optional<std::string>& text) {
    return text ? DashboardJson(*text) : DashboardJson(nullptr);
}

std::size_t pnlHashAccountIds(const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return 0x51ed27u;
    std::size_t seed = ids->size();
    for (const auto& id : *ids) pnlHashCombine(seed, std::hash<std::string>{}(id));
    return seed;
}

std::size_t pnlHashText(const std::optional<std::string>& text) {
    return text ? std::hash<std::string>{}(*text) : 0x7a11u;
}

Decimal pnlQuotient(const Decimal& dividend, const Decimal& divisor, int places) {
    const Rational q = divide(dividend, divisor);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(places, RoundingMode::towardZero);
}

std::optional<Decimal> pnlDecimalFromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return std::nullopt;
    return Decimal::parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

DateTime pnlLocalMidnight(LocalDate day) {
    const CivilDate c = day.civil();
    return DateTime::local(c.year, c.month, c.day);
}

LocalDate pnlLocalDay(const DateTime& date) {
    const CivilDate c = date.date();
    return LocalDate::fromYmd(c.year, c.month, c.day);
}

DateTime pnlDateOnly(const DateTime& date) {
    return pnlLocalMidnight(pnlLocalDay(date));
}

PnlAccountSelection selectPnlAccounts(const CanonicalFacts& facts,
                                      const std::optional<std::vector<std::string>>& filter,
                                      bool leaveOutCreditCards) {
    PnlAccountSelection out;
    std::unordered_set<std::string_view> eligible;
    for (const auto& [id, account] : facts.accounts) {
        if (account.isArchived || account.accountingIssue) continue;
        if (leaveOutCreditCards && account.kind == KernelAccountKind::creditCard) continue;
        out.eligible.push_back(id);
    }
    if (!filter) {
        out.selected = out.eligible;
        return out;
    }
    for (const auto& id : out.eligible) eligible.insert(id);
    std::unordered_set<std::string_view> taken;
    for (const auto& id : *filter) {
        if (eligible.count(id) == 0 || !taken.insert(id).second) continue;
        out.selected.push_back(id);
    }
    return out;
}

ValuationSeries aggregateSelectedSeries(const KernelResult& result, const std::vector<std::string>& selected,
                                        const std::string& baseCurrency) {
    SharedPartsMap<ValuationSeries> chosen;
    for (const auto& id : selected)
        if (auto entry = result.accountSeries().entry(id)) chosen.share(std::move(entry));
    return aggregateProjectionSeries(chosen, baseCurrency);
}

}  // namespace qv
