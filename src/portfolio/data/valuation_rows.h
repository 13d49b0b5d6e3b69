#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/database/sql_value.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/shared_text_pool.h"

namespace qv {

namespace db {
class StatementRow;
}  // namespace db

// The stored valuation rows, copied as the statement gives them on the database thread and parsed into
// valuations on the pool: a ledger keeps one row per account and day, tens of thousands of them, and
// parsing them would hold up every other read of the database.
class ValuationRows {
public:
    ValuationRows();

    std::size_t size() const;

    // Copies what parsing takes from the row the statement stands on: the texts read as texts, each
    // amount's text (or its value when it is no text), and the date's seconds (or its value).
    void capture(const db::StatementRow& r);

    // The rows in the order of "ORDER BY date, account_id": by date as SQLite orders values (nulls,
    // then numbers, texts, blobs), then by account id byte by byte. They are read in table order,
    // which spares the database a sort of every row.
    std::vector<std::uint32_t> order() const;

    // The valuation of a row, as the codec reads each column in place. `days` turns each stored
    // instant into its local day once.
    void parse(std::uint32_t index, DailyValuation& v, std::unordered_map<std::int64_t, LocalDate>& days) const;

    std::string_view accountId(std::size_t index) const;
    std::string baseCurrency(std::size_t index) const;

    void clear();

private:
    struct Cell {
        std::uint64_t at;  // the address of a text, the seconds, or the index of a value
        std::uint32_t size;
    };
    static constexpr std::uint32_t kInteger = 0xffffffffu;
    static constexpr std::uint32_t kValue = 0xfffffffeu;
    // Cell order within a row: the texts, the date, the amounts.
    enum : std::size_t {
        kAccountId,
        kAccountCurrency,
        kBaseCurrency,
        kValueStatus,
        kBasisStatus,
        kFlowSource,
        kDate,
        kAmounts,
        kCells = kAmounts + 18
    };
    // Rows and texts go into large blocks that never move, brought in at once (see bulk_memory.h).
    static constexpr std::size_t kBlockRows = 16384;
    static constexpr std::size_t kChunkBytes = std::size_t{8} << 20;

    Cell* nextRow();
    const Cell* row(std::size_t index) const;

    Cell textCell(std::string_view t);
    Cell valueCell(db::SqlValue v);
    static std::string_view text(const Cell& c);
    DateTime dateOf(const Cell& c) const;
    Decimal decimalOf(const Cell& c) const;
    // SQLite's order of two date cells.
    int compareDates(const Cell& a, const Cell& b) const;

    std::vector<int> textColumns_, amountColumns_;
    int dateColumn_ = 0;
    std::size_t rows_ = 0;
    std::vector<std::unique_ptr<Cell[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::vector<db::SqlValue> values_;
    // The account ids and currencies, each once: the cells of a row point into these, and the
    // valuations parsed share them.
    SharedTextPool sharedTexts_;
    std::unordered_map<const char*, const SharedText*> sharedAt_;
};

}  // namespace qv
