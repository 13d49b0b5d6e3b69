// The seeded system taxonomies, the classification of assets from their own fields, and orphan repair.
#include "core/database/daos/asset_dao.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "portfolio/ledger/taxonomy_repository.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// The pointers refer to string literals, so the constexpr tables own nothing; ensureDefaults
// copies them into strings when it inserts.
struct TaxonomySeed {
    const char* id;
    const char* name;
    TaxonomyKind kind;
    std::int64_t sortOrder;
};

// isResidual marks the catch-all entry. The lookups below don't read it; they find that entry by
// its name.
struct CategorySeed {
    const char* id;
    const char* taxonomyId;
    const char* name;
    std::int64_t sortOrder;
    bool isResidual;
};

// These ids are stored in rows and are what ensureDefaults checks for. A changed value would seed
// a second taxonomy beside the existing one, and the backfill would then fill the new one.
constexpr const char* kAssetClass = "tax_asset_class";
constexpr const char* kSector = "tax_sector";
constexpr const char* kRegion = "tax_region";
constexpr const char* kSecurityType = "tax_security_type";
constexpr const char* kRisk = "tax_risk";
// Not among the seeds: ensureCustomGroupTaxonomy creates this taxonomy when the backfill runs.
constexpr const char* kCustomGroup = "tax_custom_group";

constexpr std::array<TaxonomySeed, 5> kTaxonomySeeds{{
    {kAssetClass, "Asset class", TaxonomyKind::assetClass, 0},
    {kSector, "Sector", TaxonomyKind::sector, 1},
    {kRegion, "Region", TaxonomyKind::region, 2},
    {kSecurityType, "Security type", TaxonomyKind::securityType, 3},
    {kRisk, "Risk", TaxonomyKind::risk, 4},
}};

// Sort orders restart at 0 in each taxonomy. The names matter to the backfill: the synonym targets
// below are compared with the normalized name, as "Fixed income" becomes "fixed_income". Renaming
// a seed without its target would stop values from finding it. Each taxonomy id must be one seeded
// above.
constexpr std::array<CategorySeed, 33> kCategorySeeds{{
    {"cat_ac_equity", kAssetClass, "Equity", 0, false},
    {"cat_ac_fixed_income", kAssetClass, "Fixed income", 1, false},
    {"cat_ac_cash", kAssetClass, "Cash", 2, false},
    {"cat_ac_real_estate", kAssetClass, "Real estate", 3, false},
    {"cat_ac_alternative", kAssetClass, "Alternative", 4, false},
    {"cat_ac_other", kAssetClass, "Other", 5, true},
    {"cat_sec_stock", kSecurityType, "Stock", 0, false},
    {"cat_sec_etf", kSecurityType, "ETF", 1, false},
    {"cat_sec_fund", kSecurityType, "Fund", 2, false},
    {"cat_sec_bond", kSecurityType, "Bond", 3, false},
    {"cat_sec_option", kSecurityType, "Option", 4, false},
    {"cat_sec_crypto", kSecurityType, "Crypto", 5, false},
    {"cat_sec_other", kSecurityType, "Other", 6, true},
    {"cat_risk_conservative", kRisk, "Conservative", 0, false},
    {"cat_risk_moderate", kRisk, "Moderate", 1, false},
    {"cat_risk_aggressive", kRisk, "Aggressive", 2, false},
    {"cat_sector_tech", kSector, "Technology", 0, false},
    {"cat_sector_financials", kSector, "Financials", 1, false},
    {"cat_sector_healthcare", kSector, "Healthcare", 2, false},
    {"cat_sector_consumer", kSector, "Consumer", 3, false},
    {"cat_sector_industrials", kSector, "Industrials", 4, false},
    {"cat_sector_energy", kSector, "Energy", 5, false},
    {"cat_sector_utilities", kSector, "Utilities", 6, false},
    {"cat_sector_materials", kSector, "Materials", 7, false},
    {"cat_sector_communication", kSector, "Communication", 8, false},
    {"cat_sector_other", kSector, "Other", 9, true},
    {"cat_region_na", kRegion, "North America", 0, false},
    {"cat_region_europe", kRegion, "Europe", 1, false},
    {"cat_region_apac", kRegion, "Asia Pacific", 2, false},
    {"cat_region_china", kRegion, "China", 3, false},
    {"cat_region_hk", kRegion, "Hong Kong", 4, false},
    {"cat_region_em", kRegion, "Emerging markets", 5, false},
    {"cat_region_other", kRegion, "Other", 6, true},
}};

using Synonyms = std::unordered_map<std::string, std::string>;

// Turns groups of spellings into a flat map from each spelling to its group's target. Lookups are
// exact, so keys must be written in the form the caller searches with. emplace keeps the first
// entry, so a key repeated in a later group has no effect there.
Synonyms table(std::initializer_list<std::pair<std::initializer_list<const char*>, const char*>> groups) {
    Synonyms out;
    for (const auto& [keys, target] : groups)
        for (const char* key : keys) out.emplace(key, target);
    return out;
}

// Keys and targets are in normalize form, lower case with "_" for blanks. The map is a
// function-local static, built on the first call and shared afterwards, which is why a reference
// can be returned.
const Synonyms& assetClassSynonyms() {
    static const Synonyms t = table({
        {{"equity", "stock", "stocks", "股票"}, "equity"},
        {{"fixed_income", "bond", "bonds", "债券"}, "fixed_income"},
        {{"cash", "现金"}, "cash"},
        {{"real_estate", "property", "房地产"}, "real_estate"},
        {{"alternative", "alternatives", "另类"}, "alternative"},
        {{"other", "其他"}, "other"},
    });
    return t;
}

// Maps to normalized category names: "Tech" becomes the key "tech", then the target "technology",
// which matches the category "Technology". The target isn't the id suffix, which is "tech" for
// that category.
const Synonyms& sectorSynonyms() {
    static const Synonyms t = table({
        {{"tech", "technology", "科技"}, "technology"},
        {{"financial", "financials", "金融"}, "financials"},
        {{"healthcare", "health", "医疗"}, "healthcare"},
        {{"consumer", "消费"}, "consumer"},
        {{"industrial", "industrials", "工业"}, "industrials"},
        {{"energy", "能源"}, "energy"},
        {{"utilities", "公用事业"}, "utilities"},
        {{"material", "materials", "材料"}, "materials"},
        {{"communication", "communications", "通信"}, "communication"},
        {{"other", "其他"}, "other"},
    });
    return t;
}

const Synonyms& riskSynonyms() {
    static const Synonyms t = table({
        {{"conservative", "low", "保守"}, "conservative"},
        {{"moderate", "medium", "balanced", "中性", "平衡"}, "moderate"},
        {{"aggressive", "high", "激进"}, "aggressive"},
    });
    return t;
}

// Used through tableCategory, so a type missing here, such as "warrant", ends in "Other". Note
// that "equity" means "stock" in this taxonomy, while it stays "equity" among the asset classes.
const Synonyms& securityTypes() {
    static const Synonyms t = table({
        {{"equity", "stock"}, "stock"},
        {{"etf"}, "etf"},
        {{"fund"}, "fund"},
        {{"bond"}, "bond"},
        {{"option"}, "option"},
        {{"crypto"}, "crypto"},
        {{"fx", "other"}, "other"},
    });
    return t;
}

// Must cover the normalized form of each country that exchangeCountries can return. That is why
// "united_kingdom" and "south_korea" are listed beside the short codes; without them an asset
// known only by its exchange would land in "Other".
const Synonyms& regions() {
    static const Synonyms t = table({
        {{"china", "cn", "中国"}, "china"},
        {{"hong_kong", "hongkong", "hk", "香港"}, "hong_kong"},
        {{"united_states", "unitedstates", "us", "usa", "canada", "ca", "美国"}, "north_america"},
        {{"europe", "uk", "gb", "germany", "france", "欧洲", "united_kingdom"}, "europe"},
        {{"japan", "jp", "singapore", "sg", "australia", "au", "taiwan", "tw", "korea", "kr", "india", "in", "亚太",
          "south_korea"},
         "asia_pacific"},
        {{"emerging_markets", "emerging", "新兴市场"}, "emerging_markets"},
    });
    return t;
}

// Keys are upper case, matching the toUpperCase in inferCountry. The values are country names, not
// regions; they still pass through normalize and regions().
const Synonyms& exchangeCountries() {
    static const Synonyms t = table({
        {{"XSHG", "XSHE"}, "China"},
        {{"XHKG"}, "Hong Kong"},
        {{"XNYS", "XNAS", "ARCX", "BATS"}, "United States"},
        {{"XLON"}, "United Kingdom"},
        {{"XTKS"}, "Japan"},
        {{"XKRX"}, "South Korea"},
        {{"XTAI"}, "Taiwan"},
        {{"XEUR", "XETR"}, "Germany"},
    });
    return t;
}

// Values are asset class keys that matchCategory resolves further. A type missing here, such as
// "other", gives no asset class at all, rather than the residual one.
const Synonyms& instrumentAssetClasses() {
    static const Synonyms t = table({
        {{"equity", "etf", "fund", "option", "warrant"}, "equity"},
        {{"bond"}, "fixed_income"},
        {{"cash", "fx"}, "cash"},
        {{"real_estate"}, "real_estate"},
        {{"crypto", "alternative", "commodity"}, "alternative"},
    });
    return t;
}

// The next code point of UTF-8 text at i (advancing i); a bad byte reads as U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). Every path advances i by at least one byte, so a loop over the text ends
    // even on malformed input.
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        // A continuation byte without a lead, or a byte that can't start a sequence, is consumed
        // alone.
        ++i;
        return 0xFFFD;
    }
    // The last byte of the sequence is at i + extra and must lie inside the text. With 3 bytes and
    // a three-byte lead at index 2, 2 + 2 >= 3 holds, so the cut-off lead is reported bad instead
    // of reading past the end.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // Only the lead is skipped, so the byte that broke the sequence is read afresh: E4
        // followed by "a" gives U+FFFD and then "a".
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. For E3 80 80 the lead leaves 3, the next byte
        // makes it 0xC0 and the last 0x3000, the ideographic space, which is three bytes long and
        // so can't be recognized byte by byte.
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The lookup key: trimmed, lower-cased, each run of blanks and hyphens one "_".
std::string normalize(std::string_view text) {
    // Trimming first keeps outer blanks from becoming a leading or trailing "_".
    const std::string lower = toLowerCase(trimView(text));
    std::string out;
    bool inRun = false;
    std::size_t i = 0;
    while (i < lower.size()) {
        const std::size_t start = i;
        const char32_t cp = nextCodePoint(lower, i);
        if (cp == U'-' || isTrimmableWhitespace(cp)) {
            // Only the first character of a run writes the underscore, so "Real - Estate" becomes
            // "real_estate", the same key as "real estate".
            if (!inRun) out += '_';
            inRun = true;
            continue;
        }
        inRun = false;
        // Copies the original bytes rather than encoding cp again, so a malformed byte passes
        // through unchanged instead of turning into U+FFFD.
        out.append(lower, start, i - start);
    }
    return out;
}

using Categories = std::vector<TaxonomyCategoryRecord>;

// target must already be normalized, since only the stored name is normalized here. The first
// match in list order wins, and none is returned when the category was renamed or deleted.
std::optional<std::string> firstNamed(const Categories& categories, std::string_view taxonomyId,
                                      const std::string& target) {
    for (const auto& c : categories)
        if (c.taxonomyId == taxonomyId && normalize(c.name) == target) return c.id;
    return std::nullopt;
}

// Open lookup: a value outside the synonyms is tried as a category name itself. "Space-Tech" has
// no synonym, so its key "space_tech" finds a category the user named "Space tech" and otherwise
// gives none. It never falls back to "Other".
std::optional<std::string> matchCategory(const Categories& categories, std::string_view taxonomyId,
                                         const std::optional<std::string>& value, const Synonyms& synonyms) {
    if (!value || isBlank(*value)) return std::nullopt;
    const std::string key = normalize(*value);
    const auto it = synonyms.find(key);
    return firstNamed(categories, taxonomyId, it != synonyms.end() ? it->second : key);
}

// A value outside the table goes to the category named "Other", never to one of its own name.
std::optional<std::string> tableCategory(const Categories& categories, std::string_view taxonomyId,
                                         const std::optional<std::string>& value, const Synonyms& table) {
    // A missing or blank value gives none, so that an asset without data stays unassigned instead
    // of being filed under "Other".
    if (!value || isBlank(*value)) return std::nullopt;
    const auto it = table.find(normalize(*value));
    // "Brazil" isn't in regions(), so it goes to "Other". The fallback depends on the table alone:
    // if the value is listed but its target category is gone, the result is none.
    return firstNamed(categories, taxonomyId, it != table.end() ? it->second : "other");
}

// Example: " xnas " is trimmed and upper-cased to "XNAS" and gives "United States", which
// regions() later turns into "north_america".
std::optional<std::string> inferCountry(const std::optional<std::string>& exchange) {
    if (!exchange) return std::nullopt;
    const auto it = exchangeCountries().find(toUpperCase(trimView(*exchange)));
    if (it == exchangeCountries().end()) return std::nullopt;
    return it->second;
}

// Example: "ETF" gives "equity", which matchCategory resolves to the category "Equity".
std::optional<std::string> inferAssetClass(const std::string& instrumentType) {
    const auto it = instrumentAssetClasses().find(toLowerCase(trimView(instrumentType)));
    if (it == instrumentAssetClasses().end()) return std::nullopt;
    return it->second;
}

}  // namespace

QFuture<void> TaxonomyRepository::ensureDefaults() {
    return db_.run([this](db::Executor& ex) { ensureDefaults(ex); });
}

void TaxonomyRepository::ensureDefaults(db::Executor& ex) {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        for (const TaxonomySeed& seed : kTaxonomySeeds) {
            // Looks for the id without a deleted_at filter, so a seed category the user has
            // deleted isn't brought back, and a renamed one keeps its name. This makes the method
            // repeatable.
            if (ex.selectValue("SELECT 1 FROM taxonomy_records WHERE id = ?", {seed.id})) continue;
            TaxonomyRecordsCompanion c;
            c.id = std::string(seed.id);
            c.name = std::string(seed.name);
            c.kind = std::string(storedString(seed.kind));
            // This flag is what makes deleteTaxonomy refuse the seeded taxonomies.
            c.isSystem = true;
            c.sortOrder = seed.sortOrder;
            c.createdAt = now;
            c.updatedAt = now;
            ex.insert(c, db::InsertMode::InsertOrIgnore);
        }
        // Runs after the taxonomies so that the rows the categories refer to are already there.
        for (const CategorySeed& seed : kCategorySeeds) {
            if (ex.selectValue("SELECT 1 FROM taxonomy_category_records WHERE id = ?", {seed.id})) continue;
            TaxonomyCategoryRecordsCompanion c;
            c.id = std::string(seed.id);
            c.taxonomyId = std::string(seed.taxonomyId);
            c.parentId = std::nullopt;
            c.name = std::string(seed.name);
            c.color = std::nullopt;
            c.sortOrder = seed.sortOrder;
            c.isResidual = seed.isResidual;
            c.createdAt = now;
            c.updatedAt = now;
            ex.insert(c, db::InsertMode::InsertOrIgnore);
        }
    });
}

// Unlike the seeds, this goes through saveTaxonomy: a change-log event is recorded, the taxonomy
// isn't a system one, and a soft-deleted row under the fixed id is revived.
TaxonomyRecord TaxonomyRepository::ensureCustomGroupTaxonomy(db::Executor& ex) {
    if (auto live = liveTaxonomy(ex, kCustomGroup)) return *live;
    // Sort order 10 places it after the seeds, which use 0 to 4.
    return saveTaxonomy(ex, std::string(kCustomGroup), "Custom group", TaxonomyKind::custom, 10);
}

TaxonomyCategoryRecord TaxonomyRepository::ensureCustomCategory(db::Executor& ex, const std::string& taxonomyId,
                                                                const std::string& name) {
    // The name is compared exactly as given, without normalize, so groups that differ in hyphens
    // or blanks stay separate. The caller trims it, and saveCategory stores it trimmed, so the
    // next asset with the same group finds this row.
    if (auto found = ex.selectOne<TaxonomyCategoryRecord>(
            "WHERE taxonomy_id = ? AND name = ? AND deleted_at IS NULL ORDER BY rowid LIMIT 1", {taxonomyId, name}))
        return *found;
    // The fields left unset make it a root category with a generated id, no color and sort order
    // 0.
    TaxonomyCategoryInput in;
    in.taxonomyId = taxonomyId;
    in.name = name;
    return saveCategory(ex, in);
}

QFuture<int> TaxonomyRepository::backfillFromAssetFields() {
    return db_.run([this](db::Executor& ex) { return backfillFromAssetFields(ex); });
}

int TaxonomyRepository::backfillFromAssetFields(db::Executor& ex) {
    // Must come before the categories are read, or on a new database the list would be empty and
    // the seeded taxonomies would get no assignments.
    ensureDefaults(ex);
    // One snapshot serves all assets. Custom group categories created during the loop are missing
    // from it, which doesn't matter because ensureCustomCategory queries the table itself.
    const Categories categories = allCategories(ex);
    const std::vector<AssetRecord> assets = db::AssetDao(db_, clock_).getAll(ex);
    const std::string group = ensureCustomGroupTaxonomy(ex).id;
    int count = 0;
    ex.transaction([&] {
        for (const AssetRecord& asset : assets) {
            // Pairs a taxonomy with the category its field suggests, or none when nothing fits;
            // the loop below drops the empty ones.
            const std::vector<std::pair<std::string, std::optional<std::string>>> proposals = [&] {
                std::vector<std::pair<std::string, std::optional<std::string>>> p;
                // The asset's own class comes first and the type is used only when that field is
                // null. A class that is present but blank isn't replaced by a guess and gives
                // none.
                p.emplace_back(kAssetClass, matchCategory(categories, kAssetClass,
                                                          asset.assetClass ? asset.assetClass
                                                                           : inferAssetClass(asset.instrumentType),
                                                          assetClassSynonyms()));
                p.emplace_back(kSector, matchCategory(categories, kSector, asset.sector, sectorSynonyms()));
                // A stored country wins over the exchange. With no country and exchange "XTAI" the
                // path is "Taiwan", then "taiwan", then "asia_pacific", and finally the category
                // "Asia Pacific".
                p.emplace_back(
                    kRegion, tableCategory(categories, kRegion,
                                           asset.country ? asset.country : inferCountry(asset.exchangeMic), regions()));
                p.emplace_back(kSecurityType,
                               tableCategory(categories, kSecurityType, asset.instrumentType, securityTypes()));
                p.emplace_back(kRisk, matchCategory(categories, kRisk, asset.riskCategory, riskSynonyms()));
                if (asset.customGroup && !isBlank(*asset.customGroup))
                    p.emplace_back(group, ensureCustomCategory(ex, group, trim(*asset.customGroup)).id);
                return p;
            }();
            // Only live rows count, so existing choices are kept, while an assignment that was
            // cleared can be filled again if the asset's field still suggests a category.
            std::unordered_set<std::string> assigned;
            for (const auto& row :
                 ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE asset_id = ? AND deleted_at IS NULL", {asset.id}))
                assigned.insert(row.taxonomyId);
            for (const auto& [taxonomyId, categoryId] : proposals) {
                // The empty check is also needed because setAssignment reads a missing category as
                // a request to clear.
                if (!categoryId || assigned.count(taxonomyId)) continue;
                // Goes through the normal write path, so each assignment gets its change-log event
                // and the source "manual".
                setAssignment(ex, asset.id, taxonomyId, categoryId);
                ++count;
            }
        }
    });
    return count;
}

QFuture<int> TaxonomyRepository::repairOrphanAssignments() {
    return db_.run([this](db::Executor& ex) { return repairOrphanAssignments(ex); });
}

// Collects the live ids once and tests each assignment against the two sets in memory, instead of
// running two queries per row.
int TaxonomyRepository::repairOrphanAssignments(db::Executor& ex) {
    std::unordered_set<std::string> taxonomies;
    for (const auto& t : ex.selectRows<TaxonomyRecord>("WHERE deleted_at IS NULL")) taxonomies.insert(t.id);
    std::unordered_set<std::string> categories;
    for (const auto& c : allCategories(ex)) categories.insert(c.id);
    int count = 0;
    // No deleted_at filter: soft-deleted assignments are examined too, so those left by a deleted
    // taxonomy are purged and counted as well.
    for (const auto& row : ex.selectRows<AssetTaxonomyAssignmentRecord>("ORDER BY rowid")) {
        // Both must be live; a live category under a deleted taxonomy isn't enough to keep the
        // row.
        if (taxonomies.count(row.taxonomyId) && categories.count(row.categoryId)) continue;
        // Removes the row itself instead of marking it with markDeleted as the repository's
        // deletes do.
        ex.deleteWhere<AssetTaxonomyAssignmentRecordsTable>("id = ?", {row.id});
        ++count;
    }
    return count;
}

}  // namespace qv
