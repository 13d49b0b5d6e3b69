/*
 * Turns the facts of a portfolio into JSON text and back, and rewrites a stored text at low cost
 * when little has changed. Encoding goes through one head and one tail writer, so a stored text
 * whose head has the same bytes can be kept and merely continued. Decoding cuts the top-level
 * object into views of its members and reads small members as trees and long lists record by
 * record; doubtful input goes back to the plain tree reader. The delayed variants return facts
 * whose activities and rates are decoded at first use, so a caller learns of a failure in those
 * lists through a callback, not from the returned value.
 */
#include "portfolio/data/facts_codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/text/strings.h"
#include "kernel/shared_text_pool.h"
#include "portfolio/data/record_slices.h"

namespace qv {

namespace {

// ---- Encoding -------------------------------------------------------------------------------------

void writePolicy(JsonWriter& w, const KernelPolicy& p) {
    // The bytes written here belong to the head that encodeFactsReusing compares with the stored
    // text, so a change of member order or format makes older texts be written anew in full.
    w.beginObject();
    w.key("baseCurrency").string(p.baseCurrency);
    w.key("asOf").date(p.asOf);
    w.key("timezone").string(p.timezone);
    w.endObject();
}

void writeAccount(JsonWriter& w, const KernelAccount& a) {
    w.beginObject();
    w.key("id").string(a.id);
    w.key("name").string(a.name);
    w.key("currency").string(a.currency);
    w.key("kind").string(memberName(a.kind));
    w.key("costBasisMethod").string(storageValue(a.costBasisMethod));
    w.key("groupName").optString(a.groupName);
    w.key("isArchived").boolean(a.isArchived);
    w.key("trackingMode").string(memberName(a.trackingMode));
    w.key("accountingIssue").optString(a.accountingIssue);
    w.endObject();
}

void writeAsset(JsonWriter& w, const KernelAsset& a) {
    w.beginObject();
    w.key("id").string(a.id);
    w.key("symbol").string(a.symbol);
    w.key("name").string(a.name);
    w.key("quoteCurrency").string(a.quoteCurrency);
    w.key("kind").string(a.kind);
    w.key("assetKind").string(a.assetKind);
    // The multiplier comes from the method, not from the optional storedContractMultiplier, so
    // what the method gives is what the decoder later puts into that field.
    w.key("contractMultiplier").decimal(a.contractMultiplier());
    w.key("optionType").optString(a.optionType);
    w.key("strike").optDecimal(a.strike);
    w.key("expiry").optDateTime(a.expiry);
    w.key("underlyingAssetId").optString(a.underlyingAssetId);
    w.key("assetClass").optString(a.assetClass);
    w.key("sector").optString(a.sector);
    w.key("country").optString(a.country);
    w.key("isAlternative").boolean(a.isAlternative);
    w.key("purchasePrice").optDecimal(a.purchasePrice);
    w.key("purchaseDate").optDateTime(a.purchaseDate);
    w.key("subType").optString(a.subType);
    w.key("linkedLiabilityId").optString(a.linkedLiabilityId);
    w.key("riskCategory").optString(a.riskCategory);
    w.key("customGroup").optString(a.customGroup);
    w.endObject();
}

// The member order is the one ActivityField and activityNames repeat for the record reader; a
// member added here needs its place in both, and a line in decodeActivityFrom.
void writeActivity(JsonWriter& w, const CanonicalActivity& a) {
    w.beginObject();
    w.key("id").string(a.id);
    w.key("accountId").string(a.accountId);
    w.key("assetId").optString(a.assetId);
    w.key("type").string(storageValue(a.type));
    w.key("subtype");
    // A missing subtype is written as null, since decodeActivityFrom refuses a subtype that is
    // neither null nor a known word.
    if (a.subtype) {
        w.string(storageValue(*a.subtype));
    } else {
        w.null();
    }
    w.key("date").date(a.date);
    w.key("timestamp").dateTime(a.timestamp);
    w.key("createdAt").dateTime(a.createdAt);
    w.key("updatedAt").dateTime(a.updatedAt);
    w.key("sequence").integer(a.sequence);
    w.key("quantity").decimal(a.quantity);
    w.key("unitPrice").decimal(a.unitPrice);
    w.key("amount").optDecimal(a.amount);
    w.key("fee").decimal(a.fee);
    w.key("tax").decimal(a.tax);
    w.key("splitRatio").optDecimal(a.splitRatio);
    w.key("currency").string(a.currency);
    w.key("fxRate").optDecimal(a.fxRate);
    w.key("sourceGroupId").optString(a.sourceGroupId);
    w.key("externalTransfer").optBoolean(a.externalTransfer);
    w.key("isSecurityTransfer").boolean(a.isSecurityTransfer);
    w.key("sourceSystem").optString(a.sourceSystem);
    w.key("isUserModified").boolean(a.isUserModified);
    w.endObject();
}

// The order here is repeated by QuoteField and quoteNames, and each of the three has to change
// with the others.
void writeQuote(JsonWriter& w, const QuoteObservation& q) {
    w.beginObject();
    w.key("assetId").string(q.assetId.view());
    w.key("day").date(q.day);
    w.key("close").decimal(q.close);
    w.key("currency").string(q.currency.view());
    w.key("source").string(q.source.view());
    w.key("priority").string(memberName(q.priority));
    w.key("createdAt").optDateTime(q.createdAt);
    w.endObject();
}

void writeRate(JsonWriter& w, const FxObservation& r) {
    w.beginObject();
    w.key("from").string(r.from);
    w.key("to").string(r.to);
    w.key("day").date(r.day);
    w.key("rate").decimal(r.rate);
    w.key("source").string(r.source);
    w.endObject();
}

void writeDiagnostic(JsonWriter& w, const KernelDiagnostic& d) {
    w.beginObject();
    w.key("code").string(memberName(d.code));
    w.key("severity").string(memberName(d.severity));
    w.key("message").string(d.message);
    w.key("activityId").optString(d.activityId);
    w.key("accountId").optString(d.accountId);
    w.key("assetId").optString(d.assetId);
    w.key("date").optDate(d.date);
    w.endObject();
}

// ---- Decoding -------------------------------------------------------------------------------------

// Makes the whole decode give nothing.
struct Unusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Null becomes an empty optional and text is copied, while a number, boolean, array or object ends
// the decode of the whole facts.
std::optional<std::string> optionalText(const OrderedJson& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get_ref<const std::string&>();
    throw Unusable("optional text of another kind");
}

// Lenient on purpose of the result type: null and a value jsonDecimal cannot read both give zero,
// so a caller cannot tell them from a stored 0.
Decimal decimalOrZero(const OrderedJson& v) {
    if (v.is_null()) return Decimal();
    auto d = jsonDecimal(v);
    return d ? *d : Decimal();
}

// Unlike decimalOrZero this leaves the optional empty when there is no readable number, which
// keeps an absent amount or rate apart from zero.
std::optional<Decimal> decimalOrNull(const OrderedJson& v) {
    return jsonDecimal(v);
}

std::optional<DateTime> dateOrNull(const OrderedJson& v) {
    return jsonDateTime(v);
}

// A date-time that does not parse throws, and that refuses the whole facts; dateOrNull is the
// tolerant counterpart for optional members.
DateTime requiredDateTime(const OrderedJson& v) {
    auto d = DateTime::tryParse(jsonText(v));
    if (!d) throw Unusable("date-time");
    return *d;
}

LocalDate requiredDate(const OrderedJson& v) {
    // A null is passed on as the text "null" instead of as a JSON null, so that it is read like
    // other text; if that gives no date, the decode fails.
    auto d = jsonDate(v.is_null() ? OrderedJson("null") : v);
    if (!d) throw Unusable("date");
    return *d;
}

// Takes a JSON integer, or text made of an optional sign and one to ten digits. Text such as "+12"
// gives 12, while "", "-", "12.5" and "3000000000" give 0.
int intOrZero(const OrderedJson& v) {
    if (v.is_number_integer()) return static_cast<int>(v.get<std::int64_t>());
    const std::string text = jsonText(v);
    std::string_view s = text;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    // Ten digits at most make 9999999999, which fits a long long, so std::stoll below cannot run
    // out of range.
    if (s.empty() || s.size() > 10) return 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
    }
    const long long value = std::stoll(text);
    // Ten digits can still exceed 32 bits: 2147483647 passes, 2147483648 becomes 0 instead of
    // wrapping in the cast.
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

// Trims and upper-cases the word before comparing it with the storage names. An empty word and an
// unknown one both give nothing, so the caller has to look at the raw value to tell absent from
// wrong.
std::optional<ActivitySubtype> subtypeFrom(const OrderedJson& v) {
    const std::string word = toUpperCase(trim(jsonTextOrEmpty(v)));
    if (word.empty()) return std::nullopt;
    for (ActivitySubtype s : allActivitySubtypes()) {
        if (storageValue(s) == word) return s;
    }
    return std::nullopt;
}

bool flag(const OrderedJson& v) {
    return exactlyTrue(v);
}

// Returns the very reference it was given, so the result lives only as long as the caller's value.
const OrderedJson& requireObject(const OrderedJson& v) {
    if (!v.is_object()) throw Unusable("element is not an object");
    return v;
}

// Quotes repeat a few asset ids, currencies and sources: share their texts.
class TextPool {
public:
    SharedText get(const std::string& text) {
        // try_emplace looks up and inserts in one step: a new text gets an empty entry that is
        // filled below, and a repeated text gets a copy of the SharedText made the first time.
        auto [it, inserted] = pool_.try_emplace(text);
        if (inserted) it->second = SharedText(text);
        return it->second;
    }

private:
    std::unordered_map<std::string, SharedText> pool_;
};

// The members of a stored activity, in the order the writer puts them.
enum ActivityField : std::size_t {
    activityId,
    activityAccountId,
    activityAssetId,
    activityType,
    activitySubtype,
    activityDate,
    activityTimestamp,
    activityCreatedAt,
    activityUpdatedAt,
    activitySequence,
    activityQuantity,
    activityUnitPrice,
    activityAmount,
    activityFee,
    activityTax,
    activitySplitRatio,
    activityCurrency,
    activityFxRate,
    activitySourceGroupId,
    activityExternalTransfer,
    activityIsSecurityTransfer,
    activitySourceSystem,
    activityIsUserModified,
    // Not a member but the count of them, 23, which must equal the size of activityNames().
    kActivityFields
};
// Position f holds the name of ActivityField f. The tree path looks members up by it and the
// record reader is given the same list, so a name out of place would put one member's value into
// another.
const std::vector<std::string_view>& activityNames() {
    static const std::vector<std::string_view> names = {"id",
                                                        "accountId",
                                                        "assetId",
                                                        "type",
                                                        "subtype",
                                                        "date",
                                                        "timestamp",
                                                        "createdAt",
                                                        "updatedAt",
                                                        "sequence",
                                                        "quantity",
                                                        "unitPrice",
                                                        "amount",
                                                        "fee",
                                                        "tax",
                                                        "splitRatio",
                                                        "currency",
                                                        "fxRate",
                                                        "sourceGroupId",
                                                        "externalTransfer",
                                                        "isSecurityTransfer",
                                                        "sourceSystem",
                                                        "isUserModified"};
    return names;
}

// The texts the activities of one decoded slice share.
struct ActivityTexts {
    // One pool for each kind of text that recurs between activities. The id and sourceGroupId are
    // left out and get strings of their own.
    SharedTextPool accounts;
    SharedTextPool assets;
    SharedTextPool currencies;
    SharedTextPool sources;
};

// Only a JSON string goes through the pool; other kinds are turned into text by jsonText and stay
// unshared. A null pool means no sharing, as when one activity is read from a tree.
SharedText sharedText(const OrderedJson& v, SharedTextPool* pool) {
    if (pool != nullptr && v.is_string()) return pool->get(v.get_ref<const std::string&>());
    return SharedText(jsonText(v));
}

// Same rule as optionalText with the pool added: null is absent, text is shared if there is a
// pool, and another kind throws.
std::optional<SharedText> optionalShared(const OrderedJson& v, SharedTextPool* pool) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return pool != nullptr ? pool->get(v.get_ref<const std::string&>()) : SharedText(v.get_ref<const std::string&>());
    throw Unusable("optional text of another kind");
}

// `field(f)` gives the member's value, null when missing; `texts`, when given, shares the texts.
template <class Field>
CanonicalActivity decodeActivityFrom(Field&& field, ActivityTexts* texts = nullptr) {
    CanonicalActivity a;
    // The reference is kept because the raw value is needed twice, once to find the subtype and
    // once to tell a null from an unknown word.
    const OrderedJson& subtype = field(activitySubtype);
    a.subtype = subtypeFrom(subtype);
    // Null or missing is fine and leaves the subtype empty. An unknown word, or an empty string,
    // refuses the whole list instead of dropping the subtype silently.
    if (!subtype.is_null() && !a.subtype) throw Unusable("subtype");
    a.id = jsonText(field(activityId));
    a.accountId = sharedText(field(activityAccountId), texts ? &texts->accounts : nullptr);
    a.assetId = optionalShared(field(activityAssetId), texts ? &texts->assets : nullptr);
    a.type = activityTypeFromStorage(jsonText(field(activityType)));
    // The four dates have no fallback, whereas a bad quantity, price, fee or tax below turns into
    // zero.
    a.date = requiredDate(field(activityDate));
    a.timestamp = requiredDateTime(field(activityTimestamp));
    a.createdAt = requiredDateTime(field(activityCreatedAt));
    a.updatedAt = requiredDateTime(field(activityUpdatedAt));
    a.sequence = intOrZero(field(activitySequence));
    a.quantity = decimalOrZero(field(activityQuantity));
    a.unitPrice = decimalOrZero(field(activityUnitPrice));
    a.amount = decimalOrNull(field(activityAmount));
    a.fee = decimalOrZero(field(activityFee));
    a.tax = decimalOrZero(field(activityTax));
    a.splitRatio = decimalOrNull(field(activitySplitRatio));
    a.currency = sharedText(field(activityCurrency), texts ? &texts->currencies : nullptr);
    a.fxRate = decimalOrNull(field(activityFxRate));
    a.sourceGroupId = optionalText(field(activitySourceGroupId));
    // Three states are kept: true, false and not stated. Another kind, such as the text "true",
    // throws, because reading it as not stated would change the meaning.
    const OrderedJson& external = field(activityExternalTransfer);
    if (external.is_boolean()) {
        a.externalTransfer = external.get<bool>();
    } else if (!external.is_null()) {
        throw Unusable("externalTransfer");
    }
    a.isSecurityTransfer = flag(field(activityIsSecurityTransfer));
    a.sourceSystem = optionalShared(field(activitySourceSystem), texts ? &texts->sources : nullptr);
    a.isUserModified = flag(field(activityIsUserModified));
    return a;
}

// Decodes the activities of a slice, which share their texts.
struct ActivityFromFields {
    using SliceState = ActivityTexts;
    // SliceState names the type of the object passed as `texts`, so the functor itself holds no
    // state and the pools stay with the slice being decoded.
    template <class Field>
    CanonicalActivity operator()(Field&& field, ActivityTexts& texts) const {
        return decodeActivityFrom(field, &texts);
    }
};

// The tree form of the same decoding: fields are found by name, so their order in the object does
// not matter. No pools are passed, so the texts are not shared between activities.
CanonicalActivity decodeActivity(const OrderedJson& raw) {
    const OrderedJson& o = requireObject(raw);
    return decodeActivityFrom([&o](ActivityField f) -> const OrderedJson& { return member(o, activityNames()[f]); });
}

// The enumerators index rateNames(), so both lists must keep the same order, which is also that of
// writeRate.
enum RateField : std::size_t { rateFrom, rateTo, rateDay, rateRate, rateSource, kRateFields };
const std::vector<std::string_view>& rateNames() {
    static const std::vector<std::string_view> names = {"from", "to", "day", "rate", "source"};
    return names;
}

// Shared by the record reader and the tree reader, which differ just in how `field` finds a value.
// A missing day throws; an unreadable rate becomes zero.
template <class Field>
FxObservation decodeRateFrom(Field&& field) {
    FxObservation r;
    r.from = jsonText(field(rateFrom));
    r.to = jsonText(field(rateTo));
    r.source = jsonText(field(rateSource));
    r.day = requiredDate(field(rateDay));
    r.rate = decimalOrZero(field(rateRate));
    return r;
}

FxObservation decodeRate(const OrderedJson& raw) {
    const OrderedJson& o = requireObject(raw);
    return decodeRateFrom([&o](RateField f) -> const OrderedJson& { return member(o, rateNames()[f]); });
}

// The members of a stored quote, in the order the writer puts them.
enum QuoteField : std::size_t {
    quoteAssetId,
    quoteDay,
    quoteClose,
    quoteCurrency,
    quoteSource,
    quotePriority,
    quoteCreatedAt,
    kQuoteFields
};
// Position f belongs to QuoteField f. The quote reader hands over a vector of values in this
// order, and decodeQuoteFrom indexes it with the enumerators.
const std::vector<std::string_view>& quoteNames() {
    static const std::vector<std::string_view> names = {"assetId", "day",      "close",    "currency",
                                                        "source",  "priority", "createdAt"};
    return names;
}

template <class Field>
QuoteObservation decodeQuoteFrom(Field&& field, TextPool& pool) {
    QuoteObservation q;
    // An unknown priority refuses the quotes as a whole, unlike an account's kind or tracking
    // mode, for which a default is put in.
    auto priority = parseQuoteSourcePriority(jsonText(field(quotePriority)));
    if (!priority) throw Unusable("priority");
    q.priority = *priority;
    q.assetId = pool.get(jsonText(field(quoteAssetId)));
    q.currency = pool.get(jsonText(field(quoteCurrency)));
    q.source = pool.get(jsonText(field(quoteSource)));
    q.day = requiredDate(field(quoteDay));
    q.close = decimalOrZero(field(quoteClose));
    q.createdAt = dateOrNull(field(quoteCreatedAt));
    return q;
}

QuoteObservation decodeQuote(const OrderedJson& raw, TextPool& pool) {
    const OrderedJson& o = requireObject(raw);
    return decodeQuoteFrom([&o](QuoteField f) -> const OrderedJson& { return member(o, quoteNames()[f]); }, pool);
}

// Builds the facts member by member and throws as soon as something is unusable, so no half-filled
// facts leave it. The policy object and its asOf date are required. A collection that is missing
// or of another kind just stays empty, but an element inside a collection must be an object.
CanonicalFacts decodeOrThrow(const OrderedJson& value) {
    if (!value.is_object()) throw Unusable("facts");
    CanonicalFacts facts;
    const OrderedJson& policy = member(value, "policy");
    if (!policy.is_object()) throw Unusable("policy");
    facts.policy.baseCurrency = jsonText(member(policy, "baseCurrency"));
    facts.policy.asOf = requiredDate(member(policy, "asOf"));
    const OrderedJson& zone = member(policy, "timezone");
    facts.policy.timezone = zone.is_null() ? std::string("UTC") : jsonText(zone);

    const OrderedJson& accounts = member(value, "accounts");
    if (accounts.is_object()) {
        for (const auto& [key, raw] : accounts.items()) {
            const OrderedJson& o = requireObject(raw);
            KernelAccount a;
            const OrderedJson& id = member(o, "id");
            // The key stands in for a missing id. The account is filed under the key in either
            // case, even when the stored id differs from it.
            a.id = id.is_null() ? key : jsonText(id);
            a.name = jsonTextOrEmpty(member(o, "name"));
            a.currency = jsonText(member(o, "currency"));
            // Unknown words for kind, cost basis method and tracking mode fall back to other, fifo
            // and transactions, so an account with an unfamiliar word does not cost the whole
            // facts.
            a.kind = parseKernelAccountKind(jsonText(member(o, "kind"))).value_or(KernelAccountKind::other);
            a.costBasisMethod =
                costBasisMethodTryFromStorage(jsonText(member(o, "costBasisMethod"))).value_or(CostBasisMethod::fifo);
            a.groupName = optionalText(member(o, "groupName"));
            a.isArchived = flag(member(o, "isArchived"));
            a.trackingMode =
                parseKernelTrackingMode(jsonText(member(o, "trackingMode"))).value_or(KernelTrackingMode::transactions);
            a.accountingIssue = optionalText(member(o, "accountingIssue"));
            facts.accounts.put(key, std::move(a));
        }
    }

    const OrderedJson& assets = member(value, "assets");
    if (assets.is_object()) {
        for (const auto& [key, raw] : assets.items()) {
            const OrderedJson& o = requireObject(raw);
            KernelAsset a;
            const OrderedJson& id = member(o, "id");
            a.id = id.is_null() ? key : jsonText(id);
            a.symbol = jsonTextOrEmpty(member(o, "symbol"));
            a.name = jsonTextOrEmpty(member(o, "name"));
            a.quoteCurrency = jsonText(member(o, "quoteCurrency"));
            const OrderedJson& kind = member(o, "kind");
            // Only null or missing gives the default; an empty string is kept as it is.
            a.kind = kind.is_null() ? std::string("investment") : jsonText(kind);
            const OrderedJson& assetKind = member(o, "assetKind");
            a.assetKind = assetKind.is_null() ? std::string("investment") : jsonText(assetKind);
            // Kept optional, so a null here stays distinguishable from a stored multiplier; the
            // contractMultiplier() method is what the writer asks for the value.
            a.storedContractMultiplier = decimalOrNull(member(o, "contractMultiplier"));
            a.optionType = optionalText(member(o, "optionType"));
            a.strike = decimalOrNull(member(o, "strike"));
            a.expiry = dateOrNull(member(o, "expiry"));
            a.underlyingAssetId = optionalText(member(o, "underlyingAssetId"));
            a.assetClass = optionalText(member(o, "assetClass"));
            a.sector = optionalText(member(o, "sector"));
            a.country = optionalText(member(o, "country"));
            a.isAlternative = flag(member(o, "isAlternative"));
            a.purchasePrice = decimalOrNull(member(o, "purchasePrice"));
            a.purchaseDate = dateOrNull(member(o, "purchaseDate"));
            a.subType = optionalText(member(o, "subType"));
            a.linkedLiabilityId = optionalText(member(o, "linkedLiabilityId"));
            a.riskCategory = optionalText(member(o, "riskCategory"));
            a.customGroup = optionalText(member(o, "customGroup"));
            facts.assets.put(key, std::move(a));
        }
    }

    const OrderedJson& activities = member(value, "activities");
    if (activities.is_array()) {
        std::vector<CanonicalActivity> list;
        list.reserve(activities.size());
        for (const OrderedJson& raw : activities) list.push_back(decodeActivity(raw));
        facts.activities = ImmutableList<CanonicalActivity>(std::move(list));
    }

    const OrderedJson& quotes = member(value, "quotes");
    if (quotes.is_array()) {
        // The pool spans the whole array, so a currency named by a thousand quotes is built as
        // shared text once.
        TextPool pool;
        std::vector<QuoteObservation> list;
        list.reserve(quotes.size());
        for (const OrderedJson& raw : quotes) list.push_back(decodeQuote(raw, pool));
        facts.quotes = ImmutableList<QuoteObservation>(std::move(list));
    }

    const OrderedJson& rates = member(value, "fxRates");
    if (rates.is_array()) {
        std::vector<FxObservation> list;
        list.reserve(rates.size());
        for (const OrderedJson& raw : rates) list.push_back(decodeRate(raw));
        facts.fxRates = ImmutableList<FxObservation>(std::move(list));
    }

    const OrderedJson& diagnostics = member(value, "diagnostics");
    if (diagnostics.is_array()) {
        for (const OrderedJson& raw : diagnostics) {
            const OrderedJson& o = requireObject(raw);
            // Both words are parsed before the diagnostic is built, and an unknown one refuses the
            // facts; there is no neutral code or severity to put in.
            auto code = parseDiagnosticCode(jsonText(member(o, "code")));
            auto severity = parseDiagnosticSeverity(jsonText(member(o, "severity")));
            if (!code || !severity) throw Unusable("diagnostic");
            KernelDiagnostic d;
            d.code = *code;
            d.severity = *severity;
            d.message = jsonText(member(o, "message"));
            d.activityId = optionalText(member(o, "activityId"));
            d.accountId = optionalText(member(o, "accountId"));
            d.assetId = optionalText(member(o, "assetId"));
            const OrderedJson& date = member(o, "date");
            // The date is optional here, so it goes through jsonDate and not requiredDate, and a
            // failed reading leaves it empty.
            d.date = date.is_null() ? std::nullopt : jsonDate(date);
            facts.diagnostics.push_back(std::move(d));
        }
    }
    return facts;
}

}  // namespace

namespace {

// Parts of a stored facts text a writer may take instead of writing them: the text of activity i
// (when not empty) and of the rates array (when not empty).
struct StoredParts {
    // Views into the stored text, which must stay alive and unchanged until the writer has copied
    // them. Index i is a place in the new facts' activity list; the vector may be shorter than
    // that list, and places past its end are written normally.
    std::vector<std::string_view> activities;
    std::string_view fxRates;
};

// Everything before the first activity.
void writeFactsHead(JsonWriter& w, const CanonicalFacts& facts) {
    // Leaves the object and the activities array open, so a call of writeFactsFrom must follow.
    // The bytes also serve as the prefix a stored text must have before its beginning can be kept.
    w.beginObject();
    w.key("policy");
    writePolicy(w, facts.policy);
    w.key("accounts").beginObject();
    for (const auto& [id, account] : facts.accounts) {
        w.key(id);
        writeAccount(w, account);
    }
    w.endObject();
    w.key("assets").beginObject();
    for (const auto& [id, asset] : facts.assets) {
        w.key(id);
        writeAsset(w, asset);
    }
    w.endObject();
    w.key("activities").beginArray();
}

// The rest, from activity `first` on.
void writeFactsFrom(JsonWriter& w, const CanonicalFacts& facts, const std::string_view* quotesArray,
                    const StoredParts* stored, std::size_t first) {
    // Counts the skipped activities too, so that i stays the place in the full list and matches
    // the index into stored->activities.
    std::size_t i = 0;
    for (const CanonicalActivity& a : facts.activities) {
        if (i < first) {
            ++i;
            continue;
        }
        // Three ways lead to writing the activity anew: no stored parts, a place past their end,
        // or an empty view that marks the activity as changed.
        if (stored != nullptr && i < stored->activities.size() && !stored->activities[i].empty()) {
            w.raw(stored->activities[i]);
        } else {
            writeActivity(w, a);
        }
        ++i;
    }
    // Closes the array that writeFactsHead opened, which in encodeFactsReusing may lie in the kept
    // text and not in this writer.
    w.endArray();
    w.key("quotes");
    // The given text is put in raw and facts.quotes is then not looked at, so it has to be a
    // complete JSON value.
    if (quotesArray != nullptr) {
        w.raw(*quotesArray);
    } else {
        writeQuoteArray(w, facts.quotes);
    }
    w.key("fxRates");
    if (stored != nullptr && !stored->fxRates.empty()) {
        w.raw(stored->fxRates);
    } else {
        w.beginArray();
        for (const FxObservation& r : facts.fxRates) writeRate(w, r);
        w.endArray();
    }
    w.key("diagnostics").beginArray();
    for (const KernelDiagnostic& d : facts.diagnostics) writeDiagnostic(w, d);
    w.endArray();
    w.endObject();
}

// The plain case of head and tail in one writer, starting from activity 0; encodeFactsReusing
// calls the two halves separately when it keeps a beginning.
void writeFacts(JsonWriter& w, const CanonicalFacts& facts, const std::string_view* quotesArray,
                const StoredParts* stored = nullptr) {
    writeFactsHead(w, facts);
    writeFactsFrom(w, facts, quotesArray, stored, 0);
}

}  // namespace

void writeQuoteArray(JsonWriter& w, const ImmutableList<QuoteObservation>& quotes) {
    w.beginArray();
    for (const QuoteObservation& q : quotes) writeQuote(w, q);
    w.endArray();
}

void writeCanonicalFacts(JsonWriter& w, const CanonicalFacts& facts) {
    writeFacts(w, facts, nullptr);
}

// For a caller that already has the quotes as text, or leaves them out with kQuotesFromRows. The
// quotes held in `facts` are ignored.
void writeCanonicalFacts(JsonWriter& w, const CanonicalFacts& facts, std::string_view quotesArray) {
    writeFacts(w, facts, &quotesArray);
}

std::string encodeCanonicalFacts(const CanonicalFacts& facts) {
    JsonWriter w;
    writeCanonicalFacts(w, facts);
    return w.take();
}

// A quick test that may answer false for equal facts: the activities and rates must share their
// storage, and equal lists built separately do not count. Quotes are not compared at all.
bool sameStoredFacts(const CanonicalFacts& a, const CanonicalFacts& b) {
    if (!a.activities.sharesWith(b.activities) || !a.fxRates.sharesWith(b.fxRates)) return false;
    // The remaining members are small: written and compared.
    return smallFactsText(a, true) == smallFactsText(b, true);
}

// Copies the small members into fresh facts whose activities and rates are empty, then writes
// those with kQuotesFromRows in place of the quotes. Without diagnostics the array is still
// written, but empty, so texts are comparable just when made with the same flag.
std::string smallFactsText(const CanonicalFacts& facts, bool withDiagnostics) {
    CanonicalFacts h;
    h.policy = facts.policy;
    h.accounts = facts.accounts;
    h.assets = facts.assets;
    if (withDiagnostics) h.diagnostics = facts.diagnostics;
    JsonWriter w;
    writeCanonicalFacts(w, h, kQuotesFromRows);
    return w.take();
}

namespace {

// The parts of `storedText` a text of `facts` takes; nothing when the stored text keeps its quotes,
// which the rows now give.
std::optional<StoredParts> reusableParts(const CanonicalFacts& facts, const CanonicalFacts& stored,
                                         std::string_view storedText) {
    // Works out which pieces can be copied, without writing anything. Nothing means no piece may
    // be taken; a result with empty views still lets the caller keep the head.
    StoredParts parts;
    std::string_view activities;
    bool quotesFromRows = false;
    if (const auto members = splitJsonObject(storedText, false)) {
        for (const auto& [name, value] : *members) {
            // Of activities or rates given twice, the first non-empty one counts, in line with the
            // tree reader's choice.
            if (name == "activities" && activities.empty()) activities = value;
            if (name == "fxRates" && parts.fxRates.empty()) parts.fxRates = value;
            if (name == "quotes") quotesFromRows = value == kQuotesFromRows;
        }
    }
    if (!quotesFromRows) return std::nullopt;
    // The rates are taken as one block or not at all, and only shared storage proves that they are
    // unchanged without comparing them.
    if (!facts.fxRates.sharesWith(stored.fxRates)) parts.fxRates = {};
    // An element is taken only where it is the stored activity of that place, and names its id.
    const auto elements = activities.empty() ? std::nullopt : splitJsonArray(activities);
    // Places are matched by index, so a text with a different number of elements than the decoded
    // list cannot be trusted to line up and gives no activity.
    if (elements && elements->size() == stored.activities.size()) {
        // With 5 stored and 7 new activities this is 5, and the last two are written anew; with 3
        // new ones it is 3.
        parts.activities.resize(std::min(facts.activities.size(), elements->size()));
        std::size_t i = 0;
        for (const CanonicalActivity& a : facts.activities) {
            if (i >= parts.activities.size()) break;
            const std::string_view text = (*elements)[i];
            const CanonicalActivity& was = stored.activities[i];
            // The address test comes first because it spares the comparison of all fields.
            // Matching goes by place: if A B C becomes A X B C, only A is taken, since B and C
            // have moved.
            if (&a == &was || a == was) {  // a patched list shares the activities it kept
                JsonWriter id;
                id.beginObject().key("id").string(a.id);
                // The object is left open on purpose: for id a1 the writer holds {"id":"a1" and
                // dropping the brace leaves the member as the writer spells it, escapes included.
                const std::string needle = id.take().substr(1);  // "id":"…"
                if (text.find(needle) != std::string_view::npos) parts.activities[i] = text;
            }
            ++i;
        }
    }
    return parts;
}

// Writes a complete text into a new string. Any views in `parts` must still be valid here, so the
// stored text has to outlive the call.
std::string encodeWithParts(const CanonicalFacts& facts, const std::optional<StoredParts>& parts,
                            std::size_t storedSize) {
    JsonWriter w;
    // Room for the old size plus 65536 bytes, so a text that grows by less than that needs no
    // second allocation and copy.
    w.reserve(storedSize + (1 << 16));
    writeFacts(w, facts, &kQuotesFromRows, parts ? &*parts : nullptr);
    return w.take();
}

}  // namespace

std::string encodeFactsReusing(const CanonicalFacts& facts, const CanonicalFacts& stored, std::string_view storedText) {
    return encodeWithParts(facts, reusableParts(facts, stored, storedText), storedText.size());
}

// Takes over the stored text in order to edit it in place. If the head is unchanged, the beginning
// of the buffer up to the first changed activity stays, and just the tail is written; otherwise
// this ends like the overload above, with a wholly new text.
std::string encodeFactsReusing(const CanonicalFacts& facts, const CanonicalFacts& stored, std::string&& storedText) {
    std::string buffer = std::move(storedText);
    // The views must be taken from `buffer` after the move, because moving a short string can put
    // its characters at another address.
    const std::optional<StoredParts> parts = reusableParts(facts, stored, buffer);
    JsonWriter head;
    writeFactsHead(head, facts);
    const std::string_view text = buffer;
    if (!parts || !text.starts_with(head.written())) {
        // The size is read first, since the swap below may empty the buffer. With parts at hand
        // the buffer has to stay, as they point into it.
        const std::size_t size = buffer.size();
        if (!parts) std::string().swap(buffer);  // nothing of it is taken
        return encodeWithParts(facts, parts, size);
    }
    // The text up to the last of the leading activities taken, each where the writer would put it,
    // stays where it is: only what follows is written, then put after it.
    std::size_t kept = 0;
    // The head ends with the opening bracket of the activities, so `end` starts where the first
    // element would begin.
    const char* end = text.data() + head.size();
    // Walks over elements that follow each other with a single comma between. With a head of 500
    // bytes and elements of 200 and 210, the first starts at 500 and ends at 700, the second
    // starts at 701 and ends at 911; if the third is empty, 911 bytes and 2 activities are kept.
    for (const std::string_view element : parts->activities) {
        if (element.empty()) break;
        const char* at = kept == 0 ? end : end + 1;
        // A space or line break between elements breaks off the run, because the writer would not
        // have put it there. The address is tested first, so *end is read only when the element
        // really follows it.
        if (element.data() != at || (kept > 0 && *end != ',')) break;
        end = element.data() + element.size();
        ++kept;
    }
    const std::size_t keep = static_cast<std::size_t>(end - text.data());
    JsonWriter rest;
    rest.reserve(text.size() - keep + (1 << 16));  // about what it replaces
    // This writer starts in the middle of an array whose last element lies in the kept text, so it
    // must be told that a value came before, or the separating comma would be missing.
    if (kept > 0) rest.followValue();
    // Has to finish before the buffer is touched: later activities and the rates may still be
    // copied from views into it.
    writeFactsFrom(rest, facts, &kQuotesFromRows, &*parts, kept);
    const std::string_view written = rest.written();
    // The test is against the capacity, so the append cannot reallocate. With a capacity of 1000
    // and 900 bytes kept, 80 new bytes fit in place and 150 go the other way.
    if (keep + written.size() <= buffer.capacity()) {
        buffer.resize(keep);
        buffer.append(written);
        return buffer;
    }
    std::string out;
    out.reserve(keep + written.size());
    out.append(buffer, 0, keep);
    // `written` points into `rest` and not into the buffer, so the old text can be released before
    // the tail is added.
    std::string().swap(buffer);
    out.append(written);
    return out;
}

// The first member named quotes decides. A text that cannot be split, or has no such member,
// counts as keeping its quotes itself.
bool storedFactsTakeQuotesFromRows(std::string_view text) {
    const auto members = splitJsonObject(text, false);
    if (!members) return false;
    for (const auto& [name, value] : *members) {
        if (name == "quotes") return value == kQuotesFromRows;
    }
    return false;
}


// Gives nothing when the facts are unusable. The flag, which may be null, ends up true only if the
// quotes member equals kQuotesFromRows and the facts were decoded; facts.quotes is then empty and
// the caller must supply them.
std::optional<CanonicalFacts> decodeCanonicalFactsText(std::string_view text, bool* quotesFromRows) {
    if (quotesFromRows != nullptr) *quotesFromRows = false;
    // The tree reader decides whatever the readers below cannot: it refuses a text that is not
    // well-formed, and reads values of unexpected kinds by its own rules.
    auto treeReader = [&] {
        // Reset again so that a fallback at any point reports that no quotes are to come from
        // rows.
        if (quotesFromRows != nullptr) *quotesFromRows = false;
        return decodeCanonicalFacts(decodeJson(text));
    };
    auto members = splitJsonObject(text, false);
    if (!members) return treeReader();
    // Every member is read strictly below (or checked), so the text as a whole is well-formed when
    // they all are: the splitter has checked what lies between them.
    // Every member but the large lists as a tree; of a name given twice the first is the one the
    // tree reader uses, and the others are only checked.
    OrderedJson rest = OrderedJson::object();
    // An unset view means the member was absent, or for the two lists also that it was no array;
    // the matching list is then left to the tree decode of `rest`.
    std::optional<std::string_view> quotesText;
    std::optional<std::string_view> activitiesText;
    std::optional<std::string_view> ratesText;
    std::set<std::string> seen;
    for (const auto& [name, value] : *members) {
        if (!seen.insert(name).second) {
            if (!isWellFormedJson(value)) return treeReader();
            continue;
        }
        if (name == "quotes") {
            quotesText = value;
            continue;
        }
        if (name == "activities" && !value.empty() && value.front() == '[') {
            activitiesText = value;
            continue;
        }
        if (name == "fxRates" && !value.empty() && value.front() == '[') {
            ratesText = value;
            continue;
        }
        OrderedJson decoded = decodeJson(value);
        // A null result can mean a real null or a text that could not be read, and only the
        // literal text tells them apart.
        if (decoded.is_null() && value != "null") return treeReader();
        using Members = std::vector<std::pair<const std::string, OrderedJson>>;
        // Appends straight to the vector beneath the ordered map. Its own insertion would first
        // search the earlier keys, which is needless as `seen` has ruled out a repeat.
        static_cast<Members&>(rest.get_ref<OrderedJson::object_t&>()).emplace_back(name, std::move(decoded));
    }
    // The two lists decode one after the other, each on several threads.
    std::optional<std::vector<CanonicalActivity>> activities;
    std::optional<std::vector<FxObservation>> rates;
    // The loop runs over pointers so that the address tells which list is at hand, and thereby
    // which record type to decode.
    for (auto* list : {&activitiesText, &ratesText}) {
        if (!*list) continue;
        bool malformed = false;
        bool unusable = false;
        if (list == &activitiesText) {
            activities = decodeRecordSlices<CanonicalActivity, ActivityField>(
                **list, activityNames(), ActivityFromFields{},
                [](const OrderedJson& raw) { return decodeActivity(raw); }, malformed);
            unusable = !activities;
        } else {
            rates = decodeRecordSlices<FxObservation, RateField>(
                **list, rateNames(), [](auto&& field) { return decodeRateFrom(field); },
                [](const OrderedJson& raw) { return decodeRate(raw); }, malformed);
            unusable = !rates;
        }
        // The order matters: a malformed list gets a second chance with the tree reader, while a
        // well-formed list with an unusable record is final, as the tree reader would refuse it by
        // the same rules.
        if (malformed) return treeReader();
        if (unusable) return std::nullopt;
    }
    // Moves the decoded lists into the facts, so it may run once only; each path below calls it a
    // single time. Empty facts pass through and the lists are dropped.
    auto complete = [&](std::optional<CanonicalFacts> facts) -> std::optional<CanonicalFacts> {
        if (facts && activities) facts->activities = ImmutableList<CanonicalActivity>(std::move(*activities));
        if (facts && rates) facts->fxRates = ImmutableList<FxObservation>(std::move(*rates));
        return facts;
    };
    if (quotesText && *quotesText == kQuotesFromRows) {
        auto facts = complete(decodeCanonicalFacts(rest));
        if (facts && quotesFromRows != nullptr) *quotesFromRows = true;
        return facts;
    }
    std::optional<std::vector<QuoteObservation>> quotes;
    if (quotesText && !quotesText->empty() && quotesText->front() == '[') {
        // Read straight from the text by the record reader the other lists use, each value by the
        // tree reader's rules; a nested value or a text that is not well-formed is left to the tree
        // reader.
        TextPool pool;
        std::vector<QuoteObservation> read;
        const FlatRecordReader reader(quoteNames());
        // The callback turns an exception into false, which stops the reader with the outcome
        // `stopped` and so refuses the facts without an exception passing through the reader.
        const auto outcome = reader.read(*quotesText, [&](const std::vector<OrderedJson>& values) {
            try {
                read.push_back(
                    decodeQuoteFrom([&values](QuoteField f) -> const OrderedJson& { return values[f]; }, pool));
            } catch (const std::exception&) {
                return false;
            }
            return true;
        });
        switch (outcome) {
        case FlatRecordReader::Outcome::read:
            quotes = std::move(read);
            break;
        // Both cases are final, because the tree reader would throw on them too: in requireObject
        // for an element that is no object, and in decodeQuoteFrom for a bad value.
        case FlatRecordReader::Outcome::notObject:
        case FlatRecordReader::Outcome::stopped:
            return std::nullopt;
        case FlatRecordReader::Outcome::nested:
        case FlatRecordReader::Outcome::malformed:
            return treeReader();
        }
    } else if (quotesText) {
        // Quotes that are no array join the other members after a check that they can be read;
        // decodeOrThrow then leaves the quote list empty.
        OrderedJson decoded = decodeJson(*quotesText);
        if (decoded.is_null() && *quotesText != "null") return treeReader();
        rest["quotes"] = std::move(decoded);
    }
    auto facts = complete(decodeCanonicalFacts(rest));
    if (facts && quotes) facts->quotes = ImmutableList<QuoteObservation>(std::move(*quotes));
    return facts;
}

namespace {

// A long list of the stored facts, decoded by its first reader; the others wait for it.
template <class T>
class LaterRecords final : public ImmutableList<T>::Source {
public:
    using Items = typename ImmutableList<T>::Items;
    using Decode = std::function<std::optional<std::vector<T>>()>;
    // The decode function must hold on to whatever its text needs, as it may run long after this
    // object was made, and on another thread.
    explicit LaterRecords(Decode decode) : decode_(std::move(decode)) {}
    Items items() const override {
        std::call_once(once_, [this] {
            std::optional<std::vector<T>> decoded;
            // Nothing may escape from here: std::call_once treats an exception as not done, and
            // the next reader would start the whole decode again.
            try {
                decoded = decode_();
            } catch (...) {
                decoded.reset();
            }
            if (!decoded) {
                // A failed decode and an empty list both leave items_ null, so only this flag
                // tells them apart. Readers of the list just see it as empty.
                failed_ = true;
            } else if (!decoded->empty()) {
                items_ = std::make_shared<const std::vector<T>>(std::move(*decoded));
            }
            // Destroys the captured keeper along with the function, and with it this list's hold
            // on the stored text.
            decode_ = nullptr;  // lets the text go
            // Set last, with release order, so a thread that sees true through ready() also sees
            // the finished items.
            done_.store(true, std::memory_order_release);
        });
        return items_;
    }
    // Only looks and never starts the decode, in contrast to items() and failed().
    bool ready() const override { return done_.load(std::memory_order_acquire); }
    bool failed() const {
        // Forces the decode, or waits for one under way; before that failed_ would still say
        // false.
        items();
        return failed_;
    }

private:
    mutable std::once_flag once_;
    mutable Decode decode_;
    mutable Items items_;
    mutable bool failed_ = false;
    mutable std::atomic<bool> done_{false};
};

// One list of a facts text: by slices, or, when its text is not one well-formed array, from the
// whole text by the tree reader, as decodeCanonicalFactsText reads it.
template <class T, class Fields, class FromFields, class FromTree, class FromFacts>
std::optional<std::vector<T>> decodeFactsList(std::string_view list, std::string_view whole,
                                              const std::vector<std::string_view>& names, FromFields fromFields,
                                              FromTree fromTree, FromFacts fromFacts) {
    // An empty result without `malformed` means that a record was unusable and is returned as it
    // is. Only a malformed list leads to the costlier reading of the whole text, of which
    // `fromFacts` then picks the one list.
    bool malformed = false;
    auto records = decodeRecordSlices<T, Fields>(list, names, fromFields, fromTree, malformed);
    if (!malformed) return records;
    auto facts = decodeCanonicalFacts(decodeJson(whole));
    if (!facts) return std::nullopt;
    return fromFacts(*facts).toVector();
}

}  // namespace

// Decodes the small members now and leaves activities and rates for later. `text` is only a view,
// so `keeper` must own its bytes. Since a list that fails later looks empty, a caller has to ask
// `listsFailed` before relying on it; that call blocks until both lists are decoded.
std::optional<CanonicalFacts> decodeCanonicalFactsTextLater(std::string_view text, std::shared_ptr<const void> keeper,
                                                            bool* quotesFromRows,
                                                            std::function<bool()>* listsFailed) {
    // The default answer is right for the eager path, where a bad list already makes the returned
    // value empty.
    if (listsFailed != nullptr) *listsFailed = [] { return false; };
    auto eager = [&] { return decodeCanonicalFactsText(text, quotesFromRows); };
    auto members = splitJsonObject(text, false);
    if (!members) return eager();
    // Only the plain form written by this program is split up; anything else is read as a whole.
    OrderedJson rest = OrderedJson::object();
    std::optional<std::string_view> activitiesText;
    std::optional<std::string_view> ratesText;
    bool quotesFromRowsSeen = false;
    std::set<std::string> seen;
    for (const auto& [name, value] : *members) {
        // A repeated name is left to the eager reader, which knows which of the two counts.
        if (!seen.insert(name).second) return eager();
        if (name == "quotes") {
            if (value != kQuotesFromRows) return eager();
            quotesFromRowsSeen = true;
            continue;
        }
        if (name == "activities" || name == "fxRates") {
            if (value.empty() || value.front() != '[') return eager();
            (name == "activities" ? activitiesText : ratesText) = value;
            continue;
        }
        OrderedJson decoded = decodeJson(value);
        if (decoded.is_null() && value != "null") return eager();
        using Members = std::vector<std::pair<const std::string, OrderedJson>>;
        static_cast<Members&>(rest.get_ref<OrderedJson::object_t&>()).emplace_back(name, std::move(decoded));
    }
    if (!quotesFromRowsSeen) return eager();
    auto facts = decodeCanonicalFacts(rest);
    // The eager reader gets the last word here as well, so that both entry points agree on what is
    // unusable.
    if (!facts) return eager();
    std::shared_ptr<LaterRecords<CanonicalActivity>> activities;
    std::shared_ptr<LaterRecords<FxObservation>> rates;
    if (activitiesText) {
        // `list` points into `text`, and the copy of `keeper` keeps those bytes alive until the
        // decode has run. The whole text is captured too, for the fallback in decodeFactsList.
        activities = std::make_shared<LaterRecords<CanonicalActivity>>(
            [list = *activitiesText, text, keeper]() -> std::optional<std::vector<CanonicalActivity>> {
                return decodeFactsList<CanonicalActivity, ActivityField>(
                    list, text, activityNames(), ActivityFromFields{},
                    [](const OrderedJson& raw) { return decodeActivity(raw); },
                    [](const CanonicalFacts& f) { return f.activities; });
            });
        facts->activities = ImmutableList<CanonicalActivity>::later(activities);
    }
    if (ratesText) {
        rates = std::make_shared<LaterRecords<FxObservation>>(
            [list = *ratesText, text, keeper]() -> std::optional<std::vector<FxObservation>> {
                return decodeFactsList<FxObservation, RateField>(
                    list, text, rateNames(), [](auto&& field) { return decodeRateFrom(field); },
                    [](const OrderedJson& raw) { return decodeRate(raw); },
                    [](const CanonicalFacts& f) { return f.fxRates; });
            });
        facts->fxRates = ImmutableList<FxObservation>::later(rates);
    }
    if (listsFailed != nullptr) {
        *listsFailed = [activities, rates] {
            // Both decode at once: each takes a few threads, and readers need both.
            auto first = std::async(std::launch::async, [rates] { return rates && rates->failed(); });
            // Runs on the calling thread before get() is asked, so that both decodes overlap.
            const bool activitiesFailed = activities && activities->failed();
            return first.get() || activitiesFailed;
        };
    }
    if (quotesFromRows != nullptr) *quotesFromRows = true;
    return facts;
}

namespace {

// The member `name` of a facts object text, or an empty view when it has none (a list decoded from an
// empty view falls back to the whole text).
std::string_view factsMember(std::string_view text, std::string_view name) {
    auto members = splitJsonObject(text, false);
    if (!members) return {};
    for (const auto& [k, v] : *members) {
        if (k == name) return v;
    }
    return {};
}

}  // namespace

// Works from a head made without the two lists, while `whole` fetches the full text when a list is
// first read. There is no eager fallback, since the head alone does not hold the lists: whatever
// is out of the ordinary gives nothing. `whole` may be called once for each list and from two
// threads at the same time.
std::optional<CanonicalFacts> decodeCanonicalFactsHeadLater(std::string_view head, FactsTextLater whole,
                                                            std::function<bool()>* listsFailed) {
    // Starts out as failed and is replaced only on success, so a caller that gets no facts cannot
    // mistake the lists for good ones.
    if (listsFailed != nullptr) *listsFailed = [] { return true; };
    auto members = splitJsonObject(head, false);
    if (!members) return std::nullopt;
    OrderedJson rest = OrderedJson::object();
    bool quotesFromRowsSeen = false;
    std::set<std::string> seen;
    for (const auto& [name, value] : *members) {
        // A text that still holds one of the long lists is not a head, and is refused like a
        // repeated name.
        if (!seen.insert(name).second || name == "activities" || name == "fxRates") return std::nullopt;
        if (name == "quotes") {
            if (value != kQuotesFromRows) return std::nullopt;
            quotesFromRowsSeen = true;
            continue;
        }
        OrderedJson decoded = decodeJson(value);
        if (decoded.is_null() && value != "null") return std::nullopt;
        using Members = std::vector<std::pair<const std::string, OrderedJson>>;
        static_cast<Members&>(rest.get_ref<OrderedJson::object_t&>()).emplace_back(name, std::move(decoded));
    }
    if (!quotesFromRowsSeen) return std::nullopt;
    auto facts = decodeCanonicalFacts(rest);
    if (!facts) return std::nullopt;
    auto activities = std::make_shared<LaterRecords<CanonicalActivity>>(
        [whole]() -> std::optional<std::vector<CanonicalActivity>> {
            // The local pointer owns the text while views into it are decoded. A null text counts
            // as a failed decode, which listsFailed then reports.
            const std::shared_ptr<const std::string> text = whole();
            if (!text) return std::nullopt;
            return decodeFactsList<CanonicalActivity, ActivityField>(
                factsMember(*text, "activities"), *text, activityNames(),
                ActivityFromFields{},
                [](const OrderedJson& raw) { return decodeActivity(raw); },
                [](const CanonicalFacts& f) { return f.activities; });
        });
    auto rates = std::make_shared<LaterRecords<FxObservation>>(
        [whole]() -> std::optional<std::vector<FxObservation>> {
            const std::shared_ptr<const std::string> text = whole();
            if (!text) return std::nullopt;
            return decodeFactsList<FxObservation, RateField>(
                factsMember(*text, "fxRates"), *text, rateNames(), [](auto&& field) { return decodeRateFrom(field); },
                [](const OrderedJson& raw) { return decodeRate(raw); },
                [](const CanonicalFacts& f) { return f.fxRates; });
        });
    facts->activities = ImmutableList<CanonicalActivity>::later(activities);
    facts->fxRates = ImmutableList<FxObservation>::later(rates);
    if (listsFailed != nullptr) {
        *listsFailed = [activities, rates] {
            // No null tests are needed here, unlike in decodeCanonicalFactsTextLater, because both
            // sources are always made above.
            auto first = std::async(std::launch::async, [rates] { return rates->failed(); });
            const bool activitiesFailed = activities->failed();
            return first.get() || activitiesFailed;
        };
    }
    return facts;
}

namespace {

// Copies each remaining member raw and in its old order, so nothing is parsed or reformatted. A
// text with policy, activities, quotes and fxRates leaves an object with policy and quotes.
std::string headOf(const std::vector<std::pair<std::string, std::string_view>>& members) {
    JsonWriter w;
    w.beginObject();
    for (const auto& [name, value] : members) {
        if (name != "activities" && name != "fxRates") w.key(name).raw(value);
    }
    w.endObject();
    return w.take();
}

}  // namespace

// Gives an empty string when the text cannot be split into members. The quotes member is copied
// unchecked; factsHeadLeavingQuotesToRows is the stricter form.
std::string factsHeadText(std::string_view text) {
    auto members = splitJsonObject(text, false);
    if (!members) return {};
    return headOf(*members);
}

// The first quotes member decides. A head comes back only if it equals kQuotesFromRows, which is
// also what decodeCanonicalFactsHeadLater requires; inline quotes or none give nothing.
std::optional<std::string> factsHeadLeavingQuotesToRows(std::string_view text) {
    auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    for (const auto& [name, value] : *members) {
        if (name != "quotes") continue;
        if (value != kQuotesFromRows) return std::nullopt;
        return headOf(*members);
    }
    return std::nullopt;
}

// Reads two members and skips the rest unparsed, so accounts, lists and diagnostics are empty in
// the result and say nothing about the stored ones. Texts that hold their own quotes are refused.
std::optional<CanonicalFacts> decodeFactsPolicyAndAssets(std::string_view text) {
    auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    OrderedJson head = OrderedJson::object();
    bool quotesFromRows = false;
    for (const auto& [name, value] : *members) {
        // The contains test keeps the first of a repeated name, as in the other readers.
        if ((name == "policy" || name == "assets") && !head.contains(name)) head[name] = decodeJson(value);
        if (name == "quotes" && !quotesFromRows) quotesFromRows = value == kQuotesFromRows;
    }
    if (!quotesFromRows) return std::nullopt;
    return decodeCanonicalFacts(head);
}

// The one place where the exceptions of the tree decode end: Unusable and any other std::exception
// become an empty result, so callers get complete facts or none.
std::optional<CanonicalFacts> decodeCanonicalFacts(const OrderedJson& value) {
    try {
        return decodeOrThrow(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qv
