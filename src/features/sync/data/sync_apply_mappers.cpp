#include "features/sync/data/sync_apply_mappers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "core/text/outside_json.h"
#include "core/time/date_time.h"
#include "features/sync/domain/sync_apply_event.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

namespace qv {

using Json = nlohmann::json;

Json decodeSyncPayload(std::string_view payload) {
    // Numbers with a fraction keep their source text, so decimals arrive exactly as sent; tagged, so that the
    // flag reader still sees a number (0.0 is false) where a text (even "0") takes the fallback.
    ExactJsonFailure failure;
    auto decoded = parseExactJson(payload, ExactJsonFractions::tagged, &failure);
    if (!decoded) throw OutsideJsonError("sync payload is not valid JSON: " + failure.reason);
    if (!decoded->is_object()) throw OutsideJsonError("sync payload must be a JSON object");
    return std::move(*decoded);
}

namespace {

const DateTime& epoch() {
    static const DateTime value = DateTime::utc(1970);
    return value;
}

// A JSON number's text is zero when every digit before its exponent is.
bool isZeroNumberText(std::string_view text) {
    for (const char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return false;
    }
    return true;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (!text.empty() && text.front() == '+') ++begin;  // a leading plus, as integer parsers allow
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

// Lenient readers: a missing key or null is absent; anything unreadable takes the fallback.
class PayloadReader {
public:
    explicit PayloadReader(const Json& j) : j_(j) {}

    const Json* at(const char* key) const {
        const auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    static std::string textForm(const Json& v) {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number_integer()) return intText(v.get<std::int64_t>());
        if (v.is_number_unsigned()) return intText(v.get<std::uint64_t>());
        if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
        if (v.is_binary()) return numberText(v);
        return v.dump();
    }
    // The source text of a number with a fraction, an exponent or more than 64 bits (tagged by the decoder).
    static std::string numberText(const Json& v) {
        const auto& bytes = v.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    std::string str(const char* key) const {
        const Json* v = at(key);
        return v ? textForm(*v) : std::string();
    }
    std::optional<std::string> strOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        std::string text = textForm(*v);
        if (text.empty()) return std::nullopt;
        return text;
    }
    std::string strOr(const char* key, const char* fallback) const {
        auto v = strOrNull(key);
        return v ? *v : std::string(fallback);
    }
    std::optional<DateTime> dateOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        auto parsed = DateTime::tryParse(textForm(*v));
        if (!parsed) return std::nullopt;
        return parsed->toUtc();
    }
    DateTime date(const char* key) const {
        auto v = dateOrNull(key);
        return v ? *v : epoch();
    }
    std::optional<Decimal> decimalOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        return Decimal::parse(textForm(*v));
    }
    Decimal decimalOr(const char* key, const char* fallback) const {
        auto v = decimalOrNull(key);
        return v ? *v : *Decimal::parse(fallback);
    }
    std::optional<bool> boolOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>() != 0;
        if (v->is_binary()) return !isZeroNumberText(numberText(*v));
        return std::nullopt;
    }
    bool boolOr(const char* key, bool fallback) const {
        auto v = boolOrNull(key);
        return v ? *v : fallback;
    }
    std::int64_t intOr(const char* key, std::int64_t fallback) const {
        const Json* v = at(key);
        if (!v) return fallback;
        if (v->is_number_integer()) return v->get<std::int64_t>();
        auto parsed = parseInteger(textForm(*v));
        return parsed ? *parsed : fallback;
    }

private:
    const Json& j_;
};

PlatformRecordsCompanion platformRow(const PayloadReader& r) {
    PlatformRecordsCompanion c;
    c.id = r.str("id");
    c.name = r.str("name");
    c.kind = r.strOr("kind", "broker");
    c.website = r.strOrNull("website");
    c.logoKey = r.strOrNull("logoKey");
    c.provider = r.strOrNull("provider");
    c.sortOrder = r.intOr("sortOrder", 0);
    c.isActive = r.boolOr("isActive", true);
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

AccountRecordsCompanion accountRow(const PayloadReader& r) {
    AccountRecordsCompanion c;
    c.id = r.str("id");
    c.name = r.str("name");
    c.type = r.str("type");
    c.groupName = r.strOrNull("groupName");
    c.portfolioId = r.strOrNull("portfolioId");
    c.platformId = r.strOrNull("platformId");
    c.accountNumber = r.strOrNull("accountNumber");
    c.provider = r.strOrNull("provider");
    c.providerAccountId = r.strOrNull("providerAccountId");
    c.currency = r.str("currency");
    c.isDefault = r.boolOr("isDefault", false);
    c.isActive = r.boolOr("isActive", true);
    c.isArchived = r.boolOr("isArchived", false);
    c.costBasisMethod = r.strOr("costBasisMethod", "fifo");
    c.trackingMode = r.strOr("trackingMode", "transactions");
    c.metaJson = r.strOrNull("metaJson");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

AssetRecordsCompanion assetRow(const PayloadReader& r) {
    AssetRecordsCompanion c;
    c.id = r.str("id");
    c.symbol = r.str("symbol");
    c.name = r.str("name");
    c.kind = r.strOr("kind", "investment");
    c.instrumentType = r.strOr("instrumentType", "equity");
    c.quoteCurrency = r.str("quoteCurrency");
    c.exchangeMic = r.strOrNull("exchangeMic");
    c.preferredProvider = r.strOrNull("preferredProvider");
    c.providerSymbol = r.strOrNull("providerSymbol");
    c.quoteMode = r.strOr("quoteMode", "manual");
    c.isin = r.strOrNull("isin");
    c.cusip = r.strOrNull("cusip");
    c.figi = r.strOrNull("figi");
    c.occSymbol = r.strOrNull("occSymbol");
    c.couponRate = r.decimalOrNull("couponRate");
    c.maturityDate = r.dateOrNull("maturityDate");
    c.faceValue = r.decimalOrNull("faceValue");
    c.contractMultiplier = r.decimalOr("contractMultiplier", "1");
    c.optionType = r.strOrNull("optionType");
    c.strike = r.decimalOrNull("strike");
    c.expiry = r.dateOrNull("expiry");
    c.underlyingAssetId = r.strOrNull("underlyingAssetId");
    c.assetClass = r.strOrNull("assetClass");
    c.isAlternative = r.boolOr("isAlternative", false);
    c.purchasePrice = r.decimalOrNull("purchasePrice");
    c.purchaseDate = r.dateOrNull("purchaseDate");
    c.subType = r.strOrNull("subType");
    c.linkedLiabilityId = r.strOrNull("linkedLiabilityId");
    c.sector = r.strOrNull("sector");
    c.country = r.strOrNull("country");
    c.riskCategory = r.strOrNull("riskCategory");
    c.customGroup = r.strOrNull("customGroup");
    c.isActive = r.boolOr("isActive", true);
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

PortfolioRecordsCompanion portfolioRow(const PayloadReader& r) {
    PortfolioRecordsCompanion c;
    c.id = r.str("id");
    c.name = r.str("name");
    c.isDefault = r.boolOr("isDefault", false);
    c.description = r.strOrNull("description");
    c.color = r.strOrNull("color");
    c.sortOrder = r.intOr("sortOrder", 0);
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

ActivityRecordsCompanion activityRow(const PayloadReader& r) {
    ActivityRecordsCompanion c;
    c.id = r.str("id");
    c.accountId = r.str("accountId");
    c.assetId = r.strOrNull("assetId");
    c.type = r.str("type");
    c.subtype = r.strOrNull("subtype");
    c.status = r.strOr("status", "posted");
    c.activityDate = r.date("activityDate");
    c.settlementDate = r.dateOrNull("settlementDate");
    c.quantity = r.decimalOrNull("quantity");
    c.unitPrice = r.decimalOrNull("unitPrice");
    c.amount = r.decimalOrNull("amount");
    c.fee = r.decimalOrNull("fee");
    c.tax = r.decimalOrNull("tax");
    c.splitRatio = r.decimalOrNull("splitRatio");
    c.currency = r.str("currency");
    c.notes = r.strOrNull("notes");
    c.sourceGroupId = r.strOrNull("sourceGroupId");
    c.idempotencyKey = r.strOrNull("idempotencyKey");
    c.sourceRecordId = r.strOrNull("sourceRecordId");
    c.sourceSystem = r.strOrNull("sourceSystem");
    c.metadataJson = r.strOrNull("metadataJson");
    c.isExternal = r.boolOrNull("isExternal");
    c.fxRate = r.decimalOrNull("fxRate");
    c.activityTypeOverride = r.strOrNull("activityTypeOverride");
    c.needsReview = r.boolOr("needsReview", false);
    c.isUserModified = r.boolOr("isUserModified", false);
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

QuoteRecordsCompanion quoteRow(const PayloadReader& r) {
    QuoteRecordsCompanion c;
    c.id = r.str("id");
    c.assetId = r.str("assetId");
    c.day = r.date("day");
    c.close = r.decimalOr("close", "0");
    c.open = r.decimalOrNull("open");
    c.high = r.decimalOrNull("high");
    c.low = r.decimalOrNull("low");
    c.volume = r.decimalOrNull("volume");
    c.adjClose = r.decimalOrNull("adjClose");
    c.currency = r.str("currency");
    c.source = r.strOr("source", "manual");
    c.isAdjusted = r.boolOr("isAdjusted", false);
    c.adjustmentNote = r.strOrNull("adjustmentNote");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.dateOrNull("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

HoldingsSnapshotRecordsCompanion snapshotParentRow(const PayloadReader& r) {
    HoldingsSnapshotRecordsCompanion c;
    c.id = r.str("id");
    c.accountId = r.str("accountId");
    c.snapshotDate = r.date("snapshotDate");
    c.source = r.strOr("source", "manual");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.dateOrNull("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

SnapshotPositionRecordsCompanion positionRow(const PayloadReader& r, const std::string& snapshotId) {
    SnapshotPositionRecordsCompanion c;
    c.id = r.str("id");
    c.snapshotId = snapshotId;
    c.assetId = r.str("assetId");
    c.quantity = r.decimalOr("quantity", "0");
    c.price = r.decimalOrNull("price");
    c.currency = r.str("currency");
    c.marketValue = r.decimalOrNull("marketValue");
    c.costBasis = r.decimalOrNull("costBasis");
    c.updatedAt = r.dateOrNull("updatedAt");
    return c;
}

SnapshotBalanceRecordsCompanion balanceRow(const PayloadReader& r, const std::string& snapshotId) {
    SnapshotBalanceRecordsCompanion c;
    c.id = r.str("id");
    c.snapshotId = snapshotId;
    c.kind = r.str("kind");
    c.currency = r.str("currency");
    c.amount = r.decimalOr("amount", "0");
    c.label = r.strOrNull("label");
    c.updatedAt = r.dateOrNull("updatedAt");
    return c;
}

ContributionLimitRecordsCompanion contributionRow(const PayloadReader& r) {
    ContributionLimitRecordsCompanion c;
    c.id = r.str("id");
    c.accountId = r.str("accountId");
    c.name = r.str("name");
    c.periodStart = r.date("periodStart");
    c.periodEnd = r.date("periodEnd");
    c.limitAmount = r.decimalOr("limitAmount", "0");
    c.currency = r.str("currency");
    c.notes = r.strOrNull("notes");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

TaxonomyRecordsCompanion taxonomyRow(const PayloadReader& r) {
    TaxonomyRecordsCompanion c;
    c.id = r.str("id");
    c.name = r.str("name");
    c.kind = r.str("kind");
    c.scope = r.strOrNull("scope");
    c.isSystem = r.boolOr("isSystem", false);
    c.sortOrder = r.intOr("sortOrder", 0);
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

TaxonomyCategoryRecordsCompanion taxonomyCategoryRow(const PayloadReader& r) {
    TaxonomyCategoryRecordsCompanion c;
    c.id = r.str("id");
    c.taxonomyId = r.str("taxonomyId");
    c.parentId = r.strOrNull("parentId");
    c.name = r.str("name");
    c.color = r.strOrNull("color");
    c.sortOrder = r.intOr("sortOrder", 0);
    c.isResidual = r.boolOr("isResidual", false);
    c.metadataJson = r.strOrNull("metadataJson");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

AssetTaxonomyAssignmentRecordsCompanion assignmentRow(const PayloadReader& r) {
    AssetTaxonomyAssignmentRecordsCompanion c;
    c.id = r.str("id");
    c.assetId = r.str("assetId");
    c.taxonomyId = r.str("taxonomyId");
    c.categoryId = r.str("categoryId");
    c.source = r.strOr("source", "manual");
    c.confidence = r.strOrNull("confidence");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

WidgetTargetRecordsCompanion widgetTargetRow(const PayloadReader& r) {
    WidgetTargetRecordsCompanion c;
    c.id = r.str("id");
    c.logicalId = r.str("logicalId");
    c.subjectKey = r.strOr("subjectKey", "");
    c.targetKey = r.str("targetKey");
    c.targetValue = r.decimalOr("targetValue", "0");
    c.currency = r.strOrNull("currency");
    c.valueKind = r.strOrNull("valueKind");
    c.createdAt = r.date("createdAt");
    c.updatedAt = r.date("updatedAt");
    c.deletedAt = r.dateOrNull("deletedAt");
    return c;
}

void writeSnapshot(db::Executor& ex, const Json& payload) {
    const PayloadReader r(payload);
    const auto header = snapshotParentRow(r);
    const std::string id = header.id.value();
    ex.upsertAsReceived(header);
    ex.deleteWhere<SnapshotPositionRecordsTable>("snapshot_id = ?", {id});
    ex.deleteWhere<SnapshotBalanceRecordsTable>("snapshot_id = ?", {id});
    if (const auto it = payload.find("positions"); it != payload.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_object()) ex.insert(positionRow(PayloadReader(element), id));
    if (const auto it = payload.find("balances"); it != payload.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_object()) ex.insert(balanceRow(PayloadReader(element), id));
}

}  // namespace

void writeSyncUpsert(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& event) {
    const Json payload = decodeSyncPayload(event.payload);
    const PayloadReader r(payload);
    switch (event.entity) {
    case SyncEntity::platform: return ex.upsertAsReceived(platformRow(r));
    case SyncEntity::account: return ex.upsertAsReceived(accountRow(r));
    case SyncEntity::asset: return ex.upsertAsReceived(assetRow(r));
    case SyncEntity::portfolio: return ex.upsertAsReceived(portfolioRow(r));
    case SyncEntity::activity: return ex.upsertAsReceived(activityRow(r));
    case SyncEntity::holdingsSnapshot: return writeSnapshot(ex, payload);
    case SyncEntity::manualQuote: return ex.upsertAsReceived(quoteRow(r));
    case SyncEntity::contributionLimit: return ex.upsertAsReceived(contributionRow(r));
    case SyncEntity::appPreference: return db::AppKvDao(db, clock).write(ex, r.str("key"), r.str("value"));
    case SyncEntity::taxonomy: return ex.upsertAsReceived(taxonomyRow(r));
    case SyncEntity::taxonomyCategory: return ex.upsertAsReceived(taxonomyCategoryRow(r));
    case SyncEntity::assetTaxonomyAssignment: return ex.upsertAsReceived(assignmentRow(r));
    case SyncEntity::widgetTarget: return ex.upsertAsReceived(widgetTargetRow(r));
    }
    throw std::logic_error("unknown sync entity");
}

}  // namespace qv
