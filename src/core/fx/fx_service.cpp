/*
 * Turns the daily quotes of currency pair assets into exchange rates, answers rate queries from
 * them, and creates or revives the asset row of a pair on request. Rates come from the database
 * through loadRates or from rows in memory through ratesFrom; both yield them ordered by asset id,
 * then day. A query normalises the codes, asks the converter and then scales for minor units.
 * ensurePair works inside a database task and notes finished symbols in ensured_, which lets later
 * calls skip the work. One mutex covers converter lookups and that set, and it is not held during
 * database calls.
 */
#include "core/fx/fx_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/quote_rows.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/ids/sync_ids.h"
#include "core/money/currency_rules.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <algorithm>
#include <future>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qv {

namespace {

// Places of a rate scaled down from a minor unit whose quotient does not terminate.
constexpr std::int32_t kScaledPlaces = 12;

// Quote lists longer than this are scanned by several threads, at most this many.
constexpr std::size_t kRowsPerScan = 200'000;
// Caps the threads for one list, the calling thread included.
constexpr std::size_t kMaxScans = 4;

// The pair of every asset whose symbol names one, by asset id.
std::map<std::string, CurrencyPair> pairsOf(const std::vector<AssetRecord>& assets) {
    // Assets whose symbol does not parse are left out, so their quotes give no rates. The map's
    // order by id is what ratesFrom numbers its ranks by.
    std::map<std::string, CurrencyPair> pairs;
    for (const AssetRecord& a : assets)
        if (auto pair = FxService::parsePair(a.symbol)) pairs.emplace(a.id, std::move(*pair));
    return pairs;
}

ExchangeRate rateOf(const CurrencyPair& pair, const QuoteRecord& q) {
    return ExchangeRate{pair.base, pair.quote, q.close, q.day};
}

}  // namespace

FxService::FxService(db::AppDatabase& db, const std::vector<ExchangeRate>& rates)
    : FxService(db, rates, systemClock()) {}

FxService::FxService(db::AppDatabase& db, const std::vector<ExchangeRate>& rates, const Clock& clock)
    : db_(db), clock_(clock), converter_(rates) {}

FxService::FxService(CurrencyConverter converter, db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), converter_(std::move(converter)) {}

// Wraps a converter that is already built, so no rates are read here; load is the way that reads
// them.
std::shared_ptr<FxService> FxService::over(db::AppDatabase& db, CurrencyConverter converter) {
    return std::shared_ptr<FxService>(new FxService(std::move(converter), db, systemClock()));
}

QFuture<std::shared_ptr<FxService>> FxService::load(db::AppDatabase& db) {
    // The task holds db by reference, so the database object has to outlive it.
    return db.run([&db](db::Executor& ex) { return std::make_shared<FxService>(db, loadRates(db, ex)); });
}

QFuture<std::vector<ExchangeRate>> FxService::loadRates(db::AppDatabase& db) {
    return db.run([&db](db::Executor& ex) { return loadRates(db, ex); });
}

std::vector<ExchangeRate> FxService::loadRates(db::AppDatabase& db, db::Executor& ex) {
    const std::map<std::string, CurrencyPair> pairs = pairsOf(db::AssetDao(db).getByInstrumentType(ex, "fx"));
    // No pairs means no rates, and the quote query is skipped.
    if (pairs.empty()) return {};

    std::vector<std::string> ids;
    for (const auto& [id, pair] : pairs) ids.push_back(id);
    std::vector<QuoteRecord> quotes = db::QuoteDao(db).getForAssets(ex, ids);
    // Chunks keep each asset's rows together in day order; put the assets themselves in order too.
    std::stable_sort(quotes.begin(), quotes.end(),
                     [](const QuoteRecord& a, const QuoteRecord& b) { return a.assetId < b.assetId; });

    std::vector<ExchangeRate> rates;
    rates.reserve(quotes.size());
    // The quotes were asked for by the ids in this map; at() would throw on a row of some other
    // asset.
    for (const QuoteRecord& q : quotes) rates.push_back(rateOf(pairs.at(q.assetId), q));
    return rates;
}

std::vector<ExchangeRate> FxService::ratesFrom(const std::vector<AssetRecord>& assets, const QuoteRows& quotes) {
    // Keeps undeleted fx assets only, so a deleted pair adds no rates even when its quotes are
    // still in the list.
    std::vector<AssetRecord> live;
    for (const AssetRecord& a : assets)
        if (a.instrumentType == "fx" && !a.deletedAt) live.push_back(a);
    const std::map<std::string, CurrencyPair> pairs = pairsOf(live);
    if (pairs.empty()) return {};

    // Each asset's place in id order, so that ordering the picked rows compares no ids.
    struct Asset {
        std::size_t rank;
        const CurrencyPair* pair;
    };
    std::unordered_map<std::string_view, Asset> byId;
    // The map is walked in id order and its size is read before the insert, so the first id gets
    // rank 0, the next 1. Keys and pair pointers refer into pairs, which must stay unchanged while
    // byId is used.
    for (const auto& [id, pair] : pairs) byId.emplace(id, Asset{byId.size(), &pair});
    // Each asset of the list looked up once: rows name their asset by a small key.
    std::vector<const Asset*> byKey(quotes.textKeys(), nullptr);
    // Keys of assets that are not live pairs stay null, which the scan takes as a sign to skip the
    // row. Pointers into byId hold because nothing is inserted after this.
    for (std::uint32_t key = 0; key < byKey.size(); ++key)
        if (auto it = byId.find(quotes.keyText(key)); it != byId.end()) byKey[key] = &it->second;
    // Small and cheap to sort: the row number stands in for the quote, which is looked up again
    // only to break ties and to build the rate.
    struct Picked {
        std::size_t rank;
        std::int64_t day;
        std::size_t row;
        const CurrencyPair* pair;
    };
    // A million rows: large lists are scanned in parts at once.
    auto scan = [&](std::size_t from, std::size_t to) {
        std::vector<Picked> out;
        for (std::size_t i = from; i < to; ++i) {
            const QuoteView q = quotes[i];
            const Asset* asset = byKey[q.assetKey()];
            if (asset == nullptr || q.deletedAt()) continue;
            out.push_back({asset->rank, q.day().microsecondsSinceEpoch(), i, asset->pair});
        }
        return out;
    };
    // Below 200,000 rows one part does it all. From there on the count follows the processor but
    // stays within 1 to 4; the lower bound matters because hardware_concurrency may return 0.
    const std::size_t n = quotes.size();
    const std::size_t parts =
        n < kRowsPerScan ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxScans);
    std::vector<std::vector<Picked>> found(parts);
    {
        // The scans refer to locals of this function. Futures from std::async wait in their
        // destructor, so even when the scan on this thread throws, none outlives the data it
        // reads.
        std::vector<std::future<std::vector<Picked>>> others;
        for (std::size_t p = 1; p < parts; ++p) {
            try {
                // Part p covers n * p / parts up to the start of the next part, so the parts meet
                // without gap or overlap. A million rows in four parts split at 250,000, 500,000
                // and 750,000.
                others.push_back(std::async(std::launch::async, scan, n * p / parts, n * (p + 1) / parts));
            } catch (const std::system_error&) {
                break;  // no thread to be had: the parts left are scanned here
            }
        }
        // This thread takes part 0 while the others run. Afterwards parts 1 to others.size() are
        // collected, and later ones are scanned here: if the second start of four parts fails,
        // part 1 is collected and parts 2 and 3 are done in turn.
        found[0] = scan(0, n / parts);
        for (std::size_t p = 1; p < parts; ++p)
            found[p] = p <= others.size() ? others[p - 1].get() : scan(n * p / parts, n * (p + 1) / parts);
    }
    std::vector<Picked> picked;
    for (auto& part : found) picked.insert(picked.end(), part.begin(), part.end());
    // The order of the read: the table's unique index on asset, day and source.
    std::sort(picked.begin(), picked.end(), [&quotes](const Picked& a, const Picked& b) {
        // Ranks follow id order, so comparing them equals comparing the ids. The source is read
        // only when asset and day are equal, which keeps text comparisons few.
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.day != b.day) return a.day < b.day;
        return quotes[a.row].source() < quotes[b.row].source();
    });
    std::vector<ExchangeRate> rates;
    rates.reserve(picked.size());
    for (const Picked& p : picked) {
        const QuoteView q = quotes[p.row];
        rates.push_back(ExchangeRate{p.pair->base, p.pair->quote, q.close(), q.day()});
    }
    return rates;
}

std::optional<CurrencyPair> FxService::parsePair(std::string_view symbol) {
    // Case and outer blanks do not matter: " usd/cny " and "USDCNY" both give USD and CNY.
    const std::string s = toUpperCase(trimView(symbol));
    if (s.find('/') != std::string::npos) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t slash; (slash = s.find('/', start)) != std::string::npos; start = slash + 1)
            parts.push_back(s.substr(start, slash - start));
        parts.push_back(s.substr(start));
        // Exactly one slash is accepted; "A/B/C" makes three parts and is no pair.
        if (parts.size() != 2) return std::nullopt;
        return CurrencyPair{parts[0], parts[1]};
    }
    // Length is counted in UTF-16 units, not bytes, and must be six. The base is the first three
    // units, and its size in bytes then tells where the quote begins, so a multi-byte character is
    // not cut at byte three.
    if (utf16Length(s) != 6) return std::nullopt;
    std::string base = utf16Prefix(s, 3);
    std::string quote = s.substr(base.size());
    return CurrencyPair{std::move(base), std::move(quote)};
}

// Gives how much one unit of from is worth in to on the day, or nullopt when the converter has no
// rate.
std::optional<Decimal> FxService::rate(std::string_view from, std::string_view to, const DateTime& day) const {
    const std::string f = normalizeCurrencyCode(from);
    const std::string t = normalizeCurrencyCode(to);
    Decimal r(1);
    // Codes that normalise to the same currency start from 1 and need no lookup, so a minor unit
    // against its own major unit still works: with a multiplier of 100 the result is 0.01 one way
    // and 100 the other.
    if (f != t) {
        std::lock_guard lock(mutex_);
        const auto found = converter_.getRate(f, t, day);
        if (!found) return std::nullopt;
        r = *found;
    }
    // The codes as given are tested, since f and t are already normalised. A source in minor units
    // is worth less, so the rate is divided: 9 becomes 0.09 with a multiplier of 100. A target in
    // minor units needs more of them, so 9 becomes 900.
    if (isMinorUnit(from)) r = quotientToDecimal(r / Decimal(minorUnitMultiplier(from)), kScaledPlaces);
    if (isMinorUnit(to)) r = r * Decimal(minorUnitMultiplier(to));
    return r;
}

QFuture<std::optional<AssetRecord>> FxService::ensurePair(std::string base, std::string quote) {
    // The task keeps a bare this, so the caller must hold the service until the future is done;
    // ensurePairs takes a shared pointer for that.
    return db_.run([this, base = std::move(base), quote = std::move(quote)](db::Executor& ex) {
        return ensurePair(ex, base, quote);
    });
}

QFuture<void> FxService::ensurePairs(std::shared_ptr<FxService> fx, std::vector<std::string> bases, std::string quote) {
    {
        // Each pair this instance ensured already would be left alone there: no trip to the database.
        std::lock_guard lock(fx->mutex_);
        const std::string to = normalizeCurrencyCode(quote);
        // A base equal to the quote counts as done, because ensurePair would skip it. An empty
        // list passes as well and returns a finished future.
        const bool allEnsured = std::all_of(bases.begin(), bases.end(), [&](const std::string& base) {
            const std::string from = normalizeCurrencyCode(base);
            return from == to || fx->ensured_.count(from + "/" + to) > 0;
        });
        if (allEnsured) return QtFuture::makeReadyFuture();
    }
    // Taken before the next statement moves fx into the task, which then keeps the service alive
    // until it has run.
    db::AppDatabase& db = fx->db_;
    return db.run([fx = std::move(fx), bases = std::move(bases), quote = std::move(quote)](db::Executor& ex) {
        for (const std::string& base : bases) fx->ensurePair(ex, base, quote);
    });
}

std::optional<AssetRecord> FxService::ensurePair(db::Executor& ex, const std::string& baseCode,
                                                 const std::string& quoteCode) {
    const std::string base = normalizeCurrencyCode(baseCode);
    const std::string quote = normalizeCurrencyCode(quoteCode);
    // nullopt here and for a symbol already ensured means there was nothing to do; it does not
    // signal an error.
    if (base == quote) return std::nullopt;
    const std::string symbol = base + "/" + quote;
    {
        std::lock_guard lock(mutex_);
        if (ensured_.count(symbol)) return std::nullopt;
    }
    const db::AssetDao dao(db_, clock_);
    // The id is computed from symbol and quote, so the same pair gets the same id wherever it is
    // created. The row is sought by that id first, then by symbol, as a pair may also be stored
    // under another id.
    const std::string derivedId = SyncIds::asset(symbol, quote);
    std::optional<AssetRecord> found = dao.getById(ex, derivedId, true);
    if (!found) found = dao.findBySymbol(ex, symbol, quote);
    // A deleted pair under another id still holds the symbol's unique key: bring that row back rather
    // than fail on an insert that can never succeed.
    if (!found) found = dao.findDeletedBySymbol(ex, symbol, quote);

    std::string id = derivedId;
    if (!found) {
        const DateTime now = clock_.nowUtc();
        AssetRecordsCompanion c;
        c.id = derivedId;
        c.symbol = symbol;
        c.name = symbol;
        c.quoteCurrency = quote;
        c.instrumentType = std::string("fx");
        c.kind = std::string("fx");
        c.isActive = true;
        c.quoteMode = std::string("market");
        c.preferredProvider = std::string("SINA");
        c.createdAt = now;
        c.updatedAt = now;
        c.deletedAt = std::nullopt;
        dao.upsert(ex, c);
        std::lock_guard lock(mutex_);
        ensured_.insert(symbol);
    } else {
        {
            std::lock_guard lock(mutex_);
            ensured_.insert(symbol);
        }
        // The row found may carry an id other than the derived one, and the writes below must
        // reach that row.
        id = found->id;
        // Deleted and inactive rows are both brought back. The quote mode is checked on its own,
        // so a live pair in another mode is switched to market without a restore.
        const bool restore = found->deletedAt || !found->isActive;
        const bool marketMode = found->quoteMode == "market";
        // A live pair in market mode is left as it was read: no second read of it.
        if (!restore && marketMode) return found;
        if (restore) dao.restore(ex, id);
        if (!marketMode) dao.setQuoteMode(ex, id, "market");
    }
    // Read again after the writes, so the caller gets the row as it is now stored and not the
    // state found before.
    return dao.getById(ex, id);
}

}  // namespace qv
