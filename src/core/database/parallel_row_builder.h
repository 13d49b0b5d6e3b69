#pragma once

#include "core/database/executor.h"
#include "core/database/statement_row.h"
#include "core/memory/bulk_memory.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// Rows of a statement copied as they are (values, texts and blobs), to be read after the statement moved on.
class CapturedRows {
public:
    std::size_t size() const { return rows_; }
    StatementRow row(std::size_t i) const {
        return StatementRow(columns_.data() + i * static_cast<std::size_t>(width_), width_, bytes_.data());
    }
    void add(const StatementRow& row);

private:
    std::vector<StatementRow::Column> columns_;
    std::string bytes_;
    std::size_t rows_ = 0;
    int width_ = 0;
};

// Builds typed rows from a large result on several threads. The database thread only steps the statement
// and copies its rows a block at a time; each block's typed rows are built on the shared thread pool while
// the next block is read. The calling thread builds blocks itself when the pool falls behind, and whatever
// is left at the end, so the read ends even when every pool thread is busy elsewhere.
class ParallelRowBuilder {
public:
    // Turns one block into its typed rows; may run on any thread.
    using Build = std::function<std::shared_ptr<void>(const CapturedRows&)>;

    explicit ParallelRowBuilder(Build build, std::size_t rowsPerBlock = 4096);
    ~ParallelRowBuilder();
    ParallelRowBuilder(const ParallelRowBuilder&) = delete;
    ParallelRowBuilder& operator=(const ParallelRowBuilder&) = delete;

    void add(const StatementRow& row);
    // Every block's result, in the order of the rows; the first failure (in that order) is raised here.
    std::vector<std::shared_ptr<void>> finish();

private:
    void dispatch();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<CapturedRows> filling_;
    std::size_t rowsPerBlock_;
};

// A cheap upper bound on the rows of `table` (its largest rowid: one step down its tree, where count(*)
// reads a whole index). Rowids are positive and distinct, so it is never below the number of rows; many
// deleted rows make it too large, which only makes a small read take the parallel way.
std::size_t rowCountHint(Executor& ex, const TableInfo& table);

// Below this many rows a result is built on the database thread alone.
inline constexpr std::size_t kParallelRowsFrom = 16384;

// As Executor::selectRows (the same rows in the same order), with the typed rows built on several threads
// when `expectedRows` says the result is large.
template <class Row>
std::vector<Row> selectRowsInParallel(Executor& ex, std::string_view tail, const SqlArgs& args,
                                      std::size_t expectedRows, std::size_t rowsPerBlock = 4096) {
    if (expectedRows < kParallelRowsFrom) return ex.selectRows<Row>(tail, args, expectedRows);
    using Block = std::vector<Row>;
    ParallelRowBuilder builder(
        [](const CapturedRows& rows) -> std::shared_ptr<void> {
            auto built = std::make_shared<Block>();
            built->reserve(rows.size());
            prepareBulkCapacity(*built);
            for (std::size_t i = 0; i < rows.size(); ++i) built->push_back(Row::fromStatement(rows.row(i)));
            return built;
        },
        rowsPerBlock);
    ex.forEachStatementRow(Row::Table::info(), tail, args, [&](const StatementRow& r) { builder.add(r); });
    std::vector<std::shared_ptr<void>> blocks = builder.finish();
    std::size_t total = 0;
    for (const auto& b : blocks) total += static_cast<const Block*>(b.get())->size();
    std::vector<Row> out;
    out.reserve(total);
    prepareBulkCapacity(out);
    for (auto& b : blocks) {
        auto& rows = *static_cast<Block*>(b.get());
        std::move(rows.begin(), rows.end(), std::back_inserter(out));
        b.reset();
    }
    return out;
}

}  // namespace qv::db
