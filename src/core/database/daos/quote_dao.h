#pragma once

#include "core/database/app_database.h"
#include "core/database/quote_rows.h"
#include "core/database/tables/quote_records.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

// The latest and the earliest quote day of an asset for one source.
struct QuoteDateBounds {
    std::optional<DateTime> max;
    std::optional<DateTime> min;
    bool operator==(const QuoteDateBounds&) const = default;
};

// Daily quotes. "Live" rows have no deleted_at. Reads and writes run on the caller's executor, so they join
// its transaction.
class QuoteDao {
public:
    static constexpr int kPageSize = 100;

    explicit QuoteDao(AppDatabase& db);

    // Newest day first.
    std::vector<QuoteRecord> getAll(Executor& ex) const;
    // The same rows as one shared list, built straight from the statement.
    QuoteRows getAllRows(Executor& ex) const;
    WatchHandle watchAll(std::function<void(const std::vector<QuoteRecord>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    // At most 100 live quotes from the row offset, newest day first.
    std::vector<QuoteRecord> getPage(Executor& ex, std::int64_t offset) const;
    // Oldest day first.
    std::vector<QuoteRecord> getForAsset(Executor& ex, const std::string& assetId) const;
    // By asset id, then day; repeated ids count once and an empty list runs no statement.
    std::vector<QuoteRecord> getForAssets(Executor& ex, const std::vector<std::string>& assetIds) const;
    std::optional<QuoteRecord> findByAssetDaySource(Executor& ex, const std::string& assetId, const DateTime& day,
                                                    const std::string& source, bool includeDeleted = false) const;
    // The live quote of the newest day on or before `date`, any source.
    std::optional<QuoteRecord> latestForAssetBefore(Executor& ex, const std::string& assetId,
                                                    const DateTime& date) const;
    QuoteDateBounds boundsForAsset(Executor& ex, const std::string& assetId, const std::string& source) const;

    // The companion must carry asset_id, day and source. Conflicts on the id only.
    void upsert(Executor& ex, const QuoteRecordsCompanion& c) const;
    // All or nothing.
    void upsertAll(Executor& ex, const std::vector<QuoteRecordsCompanion>& rows) const;
    int softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const;
    // Deletes outright the asset's rows of that day from other sources, soft-deleted ones included.
    int deleteForAssetDayExceptSource(Executor& ex, const std::string& assetId, const DateTime& day,
                                      const std::string& keepSource) const;

private:
    AppDatabase& db_;
};

// Every live quote row as getAllRows gives them, read in `parts` stretches of rowids side by side on
// connections of their own where the database allows it (as large tables are read), else in one read;
// `rowids`, when given, gets each row's rowid in the same order.
QuoteRows liveQuoteRowsInParts(Executor& ex, std::size_t parts, std::vector<std::int64_t>* rowids = nullptr);

// Every live quote row as getAllRows gives them, for one watched query: read whole once, then kept up by
// reading only the rows written since and merging them into a copy of the last list (which its holders
// share and which never changes). Database thread only; may be destroyed anywhere.
// Its first whole read may be carried by another one (ReadBeside): the read after it then takes only the
// rows written since.
class LiveQuoteRows : public ReadBeside {
public:
    // `carriedFrom`: the stored rows from which on its whole read may be carried.
    explicit LiveQuoteRows(std::size_t carriedFrom = 200'000);
    ~LiveQuoteRows() override;
    LiveQuoteRows(const LiveQuoteRows&) = delete;
    LiveQuoteRows& operator=(const LiveQuoteRows&) = delete;

    QuoteRows read(Executor& ex);
    std::vector<std::function<void(Executor&)>> begin(Executor& ex) override;
    void end(bool read) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qv::db
