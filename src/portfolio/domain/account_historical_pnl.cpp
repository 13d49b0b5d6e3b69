/*
 * Reads an account's earlier profit and loss from its metadata JSON and writes them back. Reading
 * goes from fromMetaJson through parseAmount, which judges each amount separately, so one bad
 * amount does not discard the other. Writing, in toJson and mergeAccountingMeta, goes through
 * pnlObject, which leaves out zero amounts; a zero that was read is therefore absent after a round
 * trip.
 */
#include "portfolio/domain/account_historical_pnl.h"

#include "core/domain/cost_basis_method.h"
#include "core/text/strings.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

bool presentNonZero(const std::optional<Decimal>& value) {
    return value && !value->isZero();
}

Json pnlObject(const std::optional<Decimal>& profit, const std::optional<Decimal>& loss) {
    Json j = Json::object();
    if (presentNonZero(profit)) j["profit"] = profit->toString();
    if (presentNonZero(loss)) j["loss"] = loss->toString();
    return j;
}

}  // namespace

// Numbers are parsed from their JSON text and strings after trimming, so 100 and " 100 " give the
// same amount. Null becomes empty text, which does not parse.
std::optional<Decimal> AccountHistoricalPnl::parseAmount(const Json& value) {
    const std::string text = value.is_null()     ? std::string()
                             : value.is_string() ? value.get<std::string>()
                                                 : value.dump();
    const std::optional<Decimal> amount = Decimal::parse(trimView(text));
    if (!amount || amount->isNegative()) return std::nullopt;
    return amount;
}

AccountHistoricalPnl AccountHistoricalPnl::fromMetaJson(const std::optional<std::string>& metaJson) {
    if (!metaJson || isBlank(*metaJson)) return {};
    try {
        const Json decoded = Json::parse(*metaJson);
        if (!decoded.is_object()) return {};
        const auto it = decoded.find("historicalPnl");
        if (it == decoded.end() || !it->is_object()) return {};
        const auto field = [&](const char* key) -> std::optional<Decimal> {
            const auto f = it->find(key);
            return parseAmount(f == it->end() ? Json() : *f);
        };
        return AccountHistoricalPnl{field("profit"), field("loss")};
    } catch (const Json::exception&) {
        return {};
    }
}

Json AccountHistoricalPnl::toJson() const {
    return pnlObject(profit, loss);
}

// Has to agree with operator==: equal amounts must hash alike. The factor 31 keeps profit and loss
// from being interchangeable.
std::size_t AccountHistoricalPnl::hash() const {
    const std::size_t p = profit ? profit->hash() : 0x9e3779b9u;
    const std::size_t l = loss ? loss->hash() : 0x85ebca6bu;
    return p * 31 + l;
}

// Mind the parameter order: loss comes before profit here, while pnlObject takes profit first.
std::string mergeAccountingMeta(const std::optional<std::string>& existing, CostBasisMethod method,
                                const std::optional<Decimal>& loss, const std::optional<Decimal>& profit) {
    Json meta = Json::object();
    if (existing && !isBlank(*existing)) {
        try {
            Json decoded = Json::parse(*existing);
            if (decoded.is_object()) meta = std::move(decoded);
        } catch (const Json::parse_error&) {
        }
    }
    Json accounting = Json::object();
    // Starting from the existing object keeps its other settings, such as "poolingScope"; an
    // "accounting" that is not an object is replaced.
    if (const auto it = meta.find("accounting"); it != meta.end() && it->is_object()) accounting = *it;
    accounting["costBasisMethod"] = std::string(storageValue(method));
    meta["accounting"] = std::move(accounting);
    Json pnl = pnlObject(profit, loss);
    // With both amounts absent or zero the key is removed, so old figures do not linger.
    if (pnl.empty())
        meta.erase("historicalPnl");
    else
        meta["historicalPnl"] = std::move(pnl);
    return meta.dump();
}

}  // namespace qv
