#include "portfolio/data/facts_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <iterator>
#include <thread>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/text/strings.h"

namespace qv {

namespace {

// ---- Encoding -------------------------------------------------------------------------------------

void writePolicy(JsonWriter& w, const KernelPolicy& p) {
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

void writeActivity(JsonWriter& w, const CanonicalActivity& a) {
    w.beginObject();
    w.key("id").string(a.id);
    w.key("accountId").string(a.accountId);
    w.key("assetId").optString(a.assetId);
    w.key("type").string(storageValue(a.type));
    w.key("subtype");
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

std::optional<std::string> optionalText(const OrderedJson& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get_ref<const std::string&>();
    throw Unusable("optional text of another kind");
}

Decimal decimalOrZero(const OrderedJson& v) {
    if (v.is_null()) return Decimal();
    auto d = jsonDecimal(v);
    return d ? *d : Decimal();
}

std::optional<Decimal> decimalOrNull(const OrderedJson& v) {
    return jsonDecimal(v);
}

std::optional<DateTime> dateOrNull(const OrderedJson& v) {
    return jsonDateTime(v);
}

DateTime requiredDateTime(const OrderedJson& v) {
    auto d = DateTime::tryParse(jsonText(v));
    if (!d) throw Unusable("date-time");
    return *d;
}

LocalDate requiredDate(const OrderedJson& v) {
    auto d = jsonDate(v.is_null() ? OrderedJson("null") : v);
    if (!d) throw Unusable("date");
    return *d;
}

int intOrZero(const OrderedJson& v) {
    if (v.is_number_integer()) return static_cast<int>(v.get<std::int64_t>());
    const std::string text = jsonText(v);
    std::string_view s = text;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 10) return 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
    }
    const long long value = std::stoll(text);
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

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

const OrderedJson& requireObject(const OrderedJson& v) {
    if (!v.is_object()) throw Unusable("element is not an object");
    return v;
}

// Quotes repeat a few asset ids, currencies and sources: share their texts.
class TextPool {
public:
    SharedText get(const std::string& text) {
        auto [it, inserted] = pool_.try_emplace(text);
        if (inserted) it->second = SharedText(text);
        return it->second;
    }

private:
    std::unordered_map<std::string, SharedText> pool_;
};

CanonicalActivity decodeActivity(const OrderedJson& raw) {
    const OrderedJson& o = requireObject(raw);
    CanonicalActivity a;
    const OrderedJson& subtype = member(o, "subtype");
    a.subtype = subtypeFrom(subtype);
    if (!subtype.is_null() && !a.subtype) throw Unusable("subtype");
    a.id = jsonText(member(o, "id"));
    a.accountId = jsonText(member(o, "accountId"));
    a.assetId = optionalText(member(o, "assetId"));
    a.type = activityTypeFromStorage(jsonText(member(o, "type")));
    a.date = requiredDate(member(o, "date"));
    a.timestamp = requiredDateTime(member(o, "timestamp"));
    a.createdAt = requiredDateTime(member(o, "createdAt"));
    a.updatedAt = requiredDateTime(member(o, "updatedAt"));
    a.sequence = intOrZero(member(o, "sequence"));
    a.quantity = decimalOrZero(member(o, "quantity"));
    a.unitPrice = decimalOrZero(member(o, "unitPrice"));
    a.amount = decimalOrNull(member(o, "amount"));
    a.fee = decimalOrZero(member(o, "fee"));
    a.tax = decimalOrZero(member(o, "tax"));
    a.splitRatio = decimalOrNull(member(o, "splitRatio"));
    a.currency = jsonText(member(o, "currency"));
    a.fxRate = decimalOrNull(member(o, "fxRate"));
    a.sourceGroupId = optionalText(member(o, "sourceGroupId"));
    const OrderedJson& external = member(o, "externalTransfer");
    if (external.is_boolean()) {
        a.externalTransfer = external.get<bool>();
    } else if (!external.is_null()) {
        throw Unusable("externalTransfer");
    }
    a.isSecurityTransfer = flag(member(o, "isSecurityTransfer"));
    a.sourceSystem = optionalText(member(o, "sourceSystem"));
    a.isUserModified = flag(member(o, "isUserModified"));
    return a;
}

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
            a.id = id.is_null() ? key : jsonText(id);
            a.name = jsonTextOrEmpty(member(o, "name"));
            a.currency = jsonText(member(o, "currency"));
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
            a.kind = kind.is_null() ? std::string("investment") : jsonText(kind);
            const OrderedJson& assetKind = member(o, "assetKind");
            a.assetKind = assetKind.is_null() ? std::string("investment") : jsonText(assetKind);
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
        TextPool pool;
        std::vector<QuoteObservation> list;
        list.reserve(quotes.size());
        for (const OrderedJson& raw : quotes) {
            const OrderedJson& o = requireObject(raw);
            QuoteObservation q;
            auto priority = parseQuoteSourcePriority(jsonText(member(o, "priority")));
            if (!priority) throw Unusable("priority");
            q.priority = *priority;
            q.assetId = pool.get(jsonText(member(o, "assetId")));
            q.currency = pool.get(jsonText(member(o, "currency")));
            q.source = pool.get(jsonText(member(o, "source")));
            q.day = requiredDate(member(o, "day"));
            q.close = decimalOrZero(member(o, "close"));
            q.createdAt = dateOrNull(member(o, "createdAt"));
            list.push_back(std::move(q));
        }
        facts.quotes = ImmutableList<QuoteObservation>(std::move(list));
    }

    const OrderedJson& rates = member(value, "fxRates");
    if (rates.is_array()) {
        std::vector<FxObservation> list;
        list.reserve(rates.size());
        for (const OrderedJson& raw : rates) {
            const OrderedJson& o = requireObject(raw);
            FxObservation r;
            r.from = jsonText(member(o, "from"));
            r.to = jsonText(member(o, "to"));
            r.source = jsonText(member(o, "source"));
            r.day = requiredDate(member(o, "day"));
            r.rate = decimalOrZero(member(o, "rate"));
            list.push_back(std::move(r));
        }
        facts.fxRates = ImmutableList<FxObservation>(std::move(list));
    }

    const OrderedJson& diagnostics = member(value, "diagnostics");
    if (diagnostics.is_array()) {
        for (const OrderedJson& raw : diagnostics) {
            const OrderedJson& o = requireObject(raw);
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
            d.date = date.is_null() ? std::nullopt : jsonDate(date);
            facts.diagnostics.push_back(std::move(d));
        }
    }
    return facts;
}

}  // namespace

namespace {

void writeFacts(JsonWriter& w, const CanonicalFacts& facts, const std::string_view* quotesArray) {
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
    for (const CanonicalActivity& a : facts.activities) writeActivity(w, a);
    w.endArray();
    w.key("quotes");
    if (quotesArray != nullptr) {
        w.raw(*quotesArray);
    } else {
        writeQuoteArray(w, facts.quotes);
    }
    w.key("fxRates").beginArray();
    for (const FxObservation& r : facts.fxRates) writeRate(w, r);
    w.endArray();
    w.key("diagnostics").beginArray();
    for (const KernelDiagnostic& d : facts.diagnostics) writeDiagnostic(w, d);
    w.endArray();
    w.endObject();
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

void writeCanonicalFacts(JsonWriter& w, const CanonicalFacts& facts, std::string_view quotesArray) {
    writeFacts(w, facts, &quotesArray);
}

std::string encodeCanonicalFacts(const CanonicalFacts& facts) {
    JsonWriter w;
    writeCanonicalFacts(w, facts);
    return w.take();
}

bool sameStoredFacts(const CanonicalFacts& a, const CanonicalFacts& b) {
    if (!a.activities.sharesWith(b.activities) || !a.fxRates.sharesWith(b.fxRates)) return false;
    // The remaining members are small: written and compared.
    auto head = [](const CanonicalFacts& f) {
        CanonicalFacts h;
        h.policy = f.policy;
        h.accounts = f.accounts;
        h.assets = f.assets;
        h.diagnostics = f.diagnostics;
        JsonWriter w;
        writeCanonicalFacts(w, h, kQuotesFromRows);
        return w.take();
    };
    return head(a) == head(b);
}

bool storedFactsTakeQuotesFromRows(std::string_view text) {
    const auto members = splitJsonObject(text, false);
    if (!members) return false;
    for (const auto& [name, value] : *members) {
        if (name == "quotes") return value == kQuotesFromRows;
    }
    return false;
}

namespace {

// Reads the quotes array straight into observations, by the rules of the tree reader for member
// values that are strings or null. Anything else (a number, a nested value) stops it, and the tree
// reader decides; an element that is not an object makes the facts unusable, as there.
class QuoteReader : public nlohmann::json_sax<OrderedJson> {
public:
    enum class Outcome { read, unusable, other };

    Outcome outcome() const { return outcome_; }
    std::vector<QuoteObservation> take() { return std::move(quotes_); }

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return stop(Outcome::other); }
    bool start_object(std::size_t) override {
        if (depth_ != 1) return stop(Outcome::other);
        depth_ = 2;
        for (auto& f : fields_) f.reset();
        seen_.fill(false);
        return true;
    }
    bool key(string_t& name) override {
        static constexpr std::array<std::string_view, kFields> names = {"priority", "assetId", "currency", "source",
                                                                        "day",      "close",   "createdAt"};
        slot_ = kFields;
        for (std::size_t i = 0; i < kFields; ++i) {
            if (name == names[i]) slot_ = seen_[i] ? kFields : i;  // the first of duplicated names counts
        }
        return true;
    }
    bool end_object() override {
        depth_ = 1;
        try {
            quotes_.push_back(observation());
        } catch (const std::exception&) {
            return stop(Outcome::unusable);
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return stop(depth_ == 1 ? Outcome::unusable : Outcome::other);
    }
    bool end_array() override {
        depth_ = 0;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return stop(Outcome::other);
    }

private:
    static constexpr std::size_t kFields = 7;
    enum Field : std::size_t { priority, assetId, currency, source, day, close, createdAt };

    bool stop(Outcome why) {
        outcome_ = why;
        return false;
    }
    // A value the tree reader would turn into text (or ignore, in a member it does not read).
    bool other() {
        if (depth_ == 2 && slot_ == kFields) return true;
        return stop(depth_ == 1 ? Outcome::unusable : Outcome::other);
    }
    bool scalar(std::optional<std::string> value) {
        if (depth_ == 1) return stop(Outcome::unusable);
        if (depth_ != 2) return stop(Outcome::other);
        if (slot_ < kFields) {
            fields_[slot_] = std::move(value);
            seen_[slot_] = true;
        }
        return true;
    }
    // A missing or null member reads as the text "null", as jsonText gives it.
    const std::string& text(Field f) const {
        static const std::string nullText = "null";
        return fields_[f] ? *fields_[f] : nullText;
    }
    QuoteObservation observation() {
        QuoteObservation q;
        auto p = parseQuoteSourcePriority(text(priority));
        if (!p) throw Unusable("priority");
        q.priority = *p;
        q.assetId = pool_.get(text(assetId));
        q.currency = pool_.get(text(currency));
        q.source = pool_.get(text(source));
        auto d = jsonDateText(text(day));
        if (!d) throw Unusable("date");
        q.day = *d;
        if (fields_[close]) q.close = Decimal::parse(*fields_[close]).value_or(Decimal());
        if (fields_[createdAt]) q.createdAt = DateTime::tryParse(*fields_[createdAt]);
        return q;
    }

    int depth_ = 0;
    std::size_t slot_ = kFields;
    std::array<std::optional<std::string>, kFields> fields_;
    std::array<bool, kFields> seen_{};
    TextPool pool_;
    std::vector<QuoteObservation> quotes_;
    Outcome outcome_ = Outcome::read;
};

}  // namespace

namespace {

// The activities of an "activities" array text, decoded in slices on threads of their own. Nothing
// when an element is unusable; `malformed` when a slice is not well-formed JSON.
std::optional<std::vector<CanonicalActivity>> decodeActivitiesText(std::string_view text, bool& malformed) {
    auto elements = splitJsonArray(text);
    if (!elements) {
        malformed = true;
        return std::nullopt;
    }
    constexpr std::size_t kMinSlice = 2000;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t slices = std::clamp<std::size_t>(elements->size() / kMinSlice, 1, threads);
    enum class Outcome { read, unusable, malformed };
    struct Slice {
        std::vector<CanonicalActivity> activities;
        Outcome outcome = Outcome::read;
    };
    auto decodeSlice = [&](std::size_t from, std::size_t to) {
        Slice slice;
        if (from == to) return slice;
        const char* begin = (*elements)[from].data();
        const char* end = (*elements)[to - 1].data() + (*elements)[to - 1].size();
        std::string array;
        array.reserve(static_cast<std::size_t>(end - begin) + 2);
        array += '[';
        array.append(begin, end);
        array += ']';
        const OrderedJson tree = decodeJson(array);
        if (!tree.is_array() || tree.size() != to - from) {
            slice.outcome = Outcome::malformed;
            return slice;
        }
        try {
            slice.activities.reserve(tree.size());
            for (const OrderedJson& raw : tree) slice.activities.push_back(decodeActivity(raw));
        } catch (const std::exception&) {
            slice.outcome = Outcome::unusable;
        }
        return slice;
    };
    std::vector<std::future<Slice>> pending;
    const std::size_t step = (elements->size() + slices - 1) / slices;
    for (std::size_t from = step; from < elements->size(); from += step) {
        pending.push_back(std::async(std::launch::async, decodeSlice, from, std::min(elements->size(), from + step)));
    }
    std::vector<Slice> done;
    done.push_back(decodeSlice(0, std::min(elements->size(), step)));
    for (auto& f : pending) done.push_back(f.get());
    std::vector<CanonicalActivity> out;
    out.reserve(elements->size());
    bool unusable = false;
    for (Slice& slice : done) {
        if (slice.outcome == Outcome::malformed) malformed = true;
        if (slice.outcome == Outcome::unusable) unusable = true;
        std::move(slice.activities.begin(), slice.activities.end(), std::back_inserter(out));
    }
    if (malformed || unusable) return std::nullopt;
    return out;
}

}  // namespace

std::optional<CanonicalFacts> decodeCanonicalFactsText(std::string_view text, bool* quotesFromRows) {
    if (quotesFromRows != nullptr) *quotesFromRows = false;
    auto treeReader = [&] {
        if (quotesFromRows != nullptr) *quotesFromRows = false;
        return decodeCanonicalFacts(decodeJson(text));
    };
    auto members = splitJsonObject(text, false);
    if (!members) return treeReader();
    // The whole text is checked on a thread of its own while the members decode: facts read from a
    // text that is not well-formed are given up for the tree reader, which refuses them.
    auto wellFormed = std::async(std::launch::async, [text] { return splitJsonObject(text).has_value(); });
    // Every member but the quotes and the activities as a tree; of a name given twice the first is the
    // one the tree reader uses.
    OrderedJson rest = OrderedJson::object();
    std::optional<std::string_view> quotesText;
    std::optional<std::string_view> activitiesText;
    for (const auto& [name, value] : *members) {
        if (name == "quotes" || name == "activities") {
            auto& slot = name == "quotes" ? quotesText : activitiesText;
            if (!slot) slot = value;
            continue;
        }
        using Members = std::vector<std::pair<const std::string, OrderedJson>>;
        static_cast<Members&>(rest.get_ref<OrderedJson::object_t&>()).emplace_back(name, decodeJson(value));
    }
    std::optional<std::vector<CanonicalActivity>> activities;
    if (activitiesText && !activitiesText->empty() && activitiesText->front() == '[') {
        bool malformed = false;
        activities = decodeActivitiesText(*activitiesText, malformed);
        if (malformed) return treeReader();
        if (!activities) return std::nullopt;
    } else if (activitiesText) {
        rest["activities"] = decodeJson(*activitiesText);
    }
    auto complete = [&](std::optional<CanonicalFacts> facts) -> std::optional<CanonicalFacts> {
        if (!wellFormed.get()) return treeReader();
        if (facts && activities) facts->activities = ImmutableList<CanonicalActivity>(std::move(*activities));
        return facts;
    };
    if (quotesText && *quotesText == kQuotesFromRows) {
        auto facts = complete(decodeCanonicalFacts(rest));
        if (facts && quotesFromRows != nullptr) *quotesFromRows = true;
        return facts;
    }
    std::optional<std::vector<QuoteObservation>> quotes;
    if (quotesText && !quotesText->empty() && quotesText->front() == '[') {
        QuoteReader reader;
        try {
            OrderedJson::sax_parse(quotesText->begin(), quotesText->end(), &reader, OrderedJson::input_format_t::json,
                                   true);
        } catch (const std::exception&) {
            return treeReader();
        }
        if (reader.outcome() == QuoteReader::Outcome::unusable) return std::nullopt;
        if (reader.outcome() == QuoteReader::Outcome::other) return treeReader();
        quotes = reader.take();
    } else if (quotesText) {
        rest["quotes"] = decodeJson(*quotesText);
    }
    auto facts = complete(decodeCanonicalFacts(rest));
    if (facts && quotes) facts->quotes = ImmutableList<QuoteObservation>(std::move(*quotes));
    return facts;
}

std::optional<CanonicalFacts> decodeFactsPolicyAndAssets(std::string_view text) {
    auto members = splitJsonObject(text, false);
    if (!members) return std::nullopt;
    OrderedJson head = OrderedJson::object();
    bool quotesFromRows = false;
    for (const auto& [name, value] : *members) {
        if ((name == "policy" || name == "assets") && !head.contains(name)) head[name] = decodeJson(value);
        if (name == "quotes" && !quotesFromRows) quotesFromRows = value == kQuotesFromRows;
    }
    if (!quotesFromRows) return std::nullopt;
    return decodeCanonicalFacts(head);
}

std::optional<CanonicalFacts> decodeCanonicalFacts(const OrderedJson& value) {
    try {
        return decodeOrThrow(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qv
