/*
 * Holds stored valuation rows in compact cells and decodes them later into DailyValuation objects.
 * The constructor resolves column positions once; capture() then fills one row of cells per
 * statement row, order() yields row indexes sorted by date and account, and parse() decodes a row
 * by such an index. A cell's size field doubles as its tag: kInteger marks seconds, kValue an
 * index into values_, and anything else is the length of a text whose address the cell holds.
 * Cells therefore stay valid only as long as the chunks, the text pool and values_ they refer to,
 * which is why clear() drops all of these together.
 */
#include "portfolio/data/valuation_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/database/statement_row.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/value_codec.h"
#include "core/memory/bulk_memory.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

ValuationRows::ValuationRows() {
    const auto& columns = DailyAccountValuationRecordsTable::info().columns();
    // Positions come from the table's declared columns, so the statement handed to capture() must
    // return its columns in that same order. An unknown name throws here, before any row is read.
    auto at = [&](std::string_view name) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == name) return static_cast<int>(i);
        }
        throw std::logic_error("daily_account_valuation_records has no column " + std::string(name));
    };
    // Same order as kAccountId to kFlowSource in the enum, because capture() stores text i in cell
    // i.
    const char* texts[] = {"account_id",   "account_currency", "base_currency",
                           "value_status", "basis_status",     "flow_source"};
    for (const char* name : texts) textColumns_.push_back(at(name));
    dateColumn_ = at("date");
    // This order is a contract with parse(), which reads the amounts by position: the first
    // sixteen match its pointer array, and inflow_base and outflow_base are entries 16 and 17. The
    // count must equal the 18 in kCells.
    const char* amounts[] = {"fx_rate_to_base",
                             "cash_balance",
                             "liability_balance",
                             "investment_market_value",
                             "total_value",
                             "cost_basis",
                             "book_basis",
                             "net_contribution",
                             "cash_balance_base",
                             "liability_balance_base",
                             "investment_market_value_base",
                             "total_value_base",
                             "cost_basis_base",
                             "book_basis_base",
                             "net_contribution_base",
                             "performance_eligible_value_base",
                             "inflow_base",
                             "outflow_base"};
    for (const char* name : amounts) amountColumns_.push_back(at(name));
}

std::size_t ValuationRows::size() const {
    return rows_;
}

void ValuationRows::capture(const db::StatementRow& r) {
    Cell* c = nextRow();
    for (std::size_t i = 0; i < textColumns_.size(); ++i) {
        if (i == kAccountId || i == kAccountCurrency) {
            const SharedText& shared = sharedTexts_.get(r.text(textColumns_[i]));
            const std::string_view t = shared.view();
            // The map is keyed by the address of the characters, not their content, so parse() can
            // get from a cell back to its SharedText without hashing the text. A repeated id finds
            // its entry already there.
            sharedAt_.try_emplace(t.data(), &shared);
            c[i] = Cell{reinterpret_cast<std::uint64_t>(t.data()), static_cast<std::uint32_t>(t.size())};
        } else {
            c[i] = textCell(r.text(textColumns_[i]));
        }
    }
    // Integer dates fit in the cell itself and leave values_ alone, which also keeps order() on
    // its fast path. The cast to unsigned is undone when reading, so seconds before 1970 survive.
    if (r.type(dateColumn_) == db::StatementRow::Type::Integer)
        c[kDate] = {static_cast<std::uint64_t>(r.integer(dateColumn_)), kInteger};
    else
        c[kDate] = valueCell(r.value(dateColumn_));
    for (std::size_t i = 0; i < amountColumns_.size(); ++i) {
        const int column = amountColumns_[i];
        c[kAmounts + i] =
            r.type(column) == db::StatementRow::Type::Text ? textCell(r.text(column)) : valueCell(r.value(column));
    }
}

std::vector<std::uint32_t> ValuationRows::order() const {
    std::vector<std::uint32_t> out(rows_);
    for (std::size_t i = 0; i < rows_; ++i) out[i] = static_cast<std::uint32_t>(i);
    bool plain = true;
    // One date that is not an integer sends the whole sort to the slower comparison below. With no
    // rows the flag stays true and an empty list is returned.
    for (std::size_t i = 0; i < rows_ && plain; ++i) plain = row(i)[kDate].size == kInteger;
    if (plain) {
        std::sort(out.begin(), out.end(), [this](std::uint32_t a, std::uint32_t b) {
            const Cell* x = row(a);
            const Cell* y = row(b);
            const auto dx = static_cast<std::int64_t>(x[kDate].at);
            const auto dy = static_cast<std::int64_t>(y[kDate].at);
            if (dx != dy) return dx < dy;
            // string_view compares chars as unsigned bytes, which gives the byte order wanted.
            // std::sort is not stable, so rows equal in both date and account come out in no
            // particular order.
            return text(x[kAccountId]) < text(y[kAccountId]);
        });
        return out;
    }
    std::sort(out.begin(), out.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int byDate = compareDates(row(a)[kDate], row(b)[kDate]);
        if (byDate != 0) return byDate < 0;
        return text(row(a)[kAccountId]) < text(row(b)[kAccountId]);
    });
    return out;
}

// The index is a row's capture position, as found in the result of order(), not a position within
// that result. `days` is written without a lock, so calls running at the same time each need a map
// of their own.
void ValuationRows::parse(std::uint32_t index, DailyValuation& v,
                          std::unordered_map<std::int64_t, LocalDate>& days) const {
    const Cell* c = row(index);
    v.scopeId = *sharedAt_.at(text(c[kAccountId]).data());
    const DateTime stored = dateOf(c[kDate]);
    // Many accounts share a date, so the conversion to a local day runs only when the instant is
    // new to the map; later rows reuse the stored day.
    auto [day, inserted] = days.try_emplace(stored.microsecondsSinceEpoch());
    if (inserted) day->second = storedDay(stored);
    v.date = day->second;
    v.accountCurrency = *sharedAt_.at(text(c[kAccountCurrency]).data());
    const Cell* a = c + kAmounts;
    Decimal* amounts[] = {&v.fxRateToBase,
                          &v.cashBalance,
                          &v.liabilityBalance,
                          &v.investmentMarketValue,
                          &v.totalValue,
                          &v.costBasis,
                          &v.bookBasis,
                          &v.netContribution,
                          &v.cashBalanceBase,
                          &v.liabilityBalanceBase,
                          &v.investmentMarketValueBase,
                          &v.totalValueBase,
                          &v.costBasisBase,
                          &v.bookBasisBase,
                          &v.netContributionBase,
                          &v.performanceEligibleValueBase};
    for (std::size_t i = 0; i < std::size(amounts); ++i) *amounts[i] = decimalOf(a[i]);
    // A status or source text that is not recognised does not fail the row; it falls back to
    // complete, notApplicable or noFlow.
    v.valueStatus = parseValueStatus(text(c[kValueStatus])).value_or(ValueStatus::complete);
    v.basisStatus = parseBasisStatus(text(c[kBasisStatus])).value_or(BasisStatus::notApplicable);
    v.flow.inflow = decimalOf(a[16]);
    v.flow.outflow = decimalOf(a[17]);
    v.flow.source = parseFlowSource(text(c[kFlowSource])).value_or(FlowSource::noFlow);
}

// The view points into the shared text pool, so it must not be used after clear().
std::string_view ValuationRows::accountId(std::size_t index) const {
    return text(row(index)[kAccountId]);
}

std::string ValuationRows::baseCurrency(std::size_t index) const {
    return std::string(text(row(index)[kBaseCurrency]));
}

// Swapping with empty vectors gives the memory back, which vector::clear() would not do for their
// capacity. Column positions are kept, so capturing can start again: rows_ at 0 makes nextRow()
// add a block, and left_ at 0 makes the next non-empty text open a chunk.
void ValuationRows::clear() {
    std::vector<std::unique_ptr<Cell[]>>().swap(blocks_);
    std::vector<std::unique_ptr<char[]>>().swap(chunks_);
    std::vector<db::SqlValue>().swap(values_);
    sharedAt_.clear();
    sharedTexts_ = SharedTextPool();
    rows_ = 0;
    free_ = nullptr;
    left_ = 0;
}

// The cells come back uninitialised, and the row already counts in size(); capture() has to write
// all 25 of them.
ValuationRows::Cell* ValuationRows::nextRow() {
    if (rows_ % kBlockRows == 0) {
        blocks_.push_back(std::make_unique_for_overwrite<Cell[]>(kBlockRows * kCells));
        prepareBulkMemory(blocks_.back().get(), kBlockRows * kCells * sizeof(Cell));
    }
    return &blocks_.back()[(rows_++ % kBlockRows) * kCells];
}

// Row 20000, for example, lies in block 1 (20000 / 16384) at slot 3616, so its cells start at 3616
// * 25 = 90400.
const ValuationRows::Cell* ValuationRows::row(std::size_t index) const {
    return &blocks_[index / kBlockRows][(index % kBlockRows) * kCells];
}

// A text is never split: if 10 bytes are left and 12 are needed, a new chunk is opened and the 10
// stay unused. A text longer than kChunkBytes gets a chunk of exactly its own size. Lengths must
// stay below kValue, or the cell would read as a tagged one.
ValuationRows::Cell ValuationRows::textCell(std::string_view t) {
    if (t.size() > left_) {
        const std::size_t bytes = std::max(kChunkBytes, t.size());
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        prepareBulkMemory(chunks_.back().get(), bytes);
        free_ = chunks_.back().get();
        left_ = bytes;
    }
    std::copy(t.begin(), t.end(), free_);
    const Cell cell{reinterpret_cast<std::uintptr_t>(free_), static_cast<std::uint32_t>(t.size())};
    free_ += t.size();
    left_ -= t.size();
    return cell;
}

// The cell keeps an index rather than an address because values_ may move its elements as it
// grows.
ValuationRows::Cell ValuationRows::valueCell(db::SqlValue v) {
    values_.push_back(std::move(v));
    return {values_.size() - 1, kValue};
}

std::string_view ValuationRows::text(const Cell& c) {
    return std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(c.at)), c.size);
}

DateTime ValuationRows::dateOf(const Cell& c) const {
    if (c.size == kInteger) return DateTime::fromUnixSeconds(static_cast<std::int64_t>(c.at), false);
    return db::codec::fromSql(db::codec::Tag<DateTime>{}, values_[c.at]);
}

Decimal ValuationRows::decimalOf(const Cell& c) const {
    if (c.size == kValue) return db::codec::fromSql(db::codec::Tag<Decimal>{}, values_[c.at]);
    const std::string_view t = text(c);
    // Text that Decimal::parse rejects goes through the codec as a SQL text value, so the codec
    // decides how malformed amounts are treated.
    if (auto d = Decimal::parse(t)) return *std::move(d);
    return db::codec::fromSql(db::codec::Tag<Decimal>{}, db::SqlValue(std::string(t)));
}

// Rank decides first, so the integer 5 sorts before the text "3". Only equal ranks compare
// contents, and two nulls tie, leaving the account id to decide.
int ValuationRows::compareDates(const Cell& a, const Cell& b) const {
    auto rank = [this](const Cell& c) {
        if (c.size == kInteger) return 1;
        const db::SqlValue& v = values_[c.at];
        return v.isNull() ? 0 : v.isInt() || v.isReal() ? 1 : v.isText() ? 2 : 3;
    };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        auto number = [this](const Cell& c) -> long double {
            if (c.size == kInteger) return static_cast<long double>(static_cast<std::int64_t>(c.at));
            const db::SqlValue& v = values_[c.at];
            return v.isInt() ? static_cast<long double>(v.toInt()) : static_cast<long double>(v.toReal());
        };
        const long double x = number(a);
        const long double y = number(b);
        return x < y ? -1 : y < x ? 1 : 0;
    }
    // Only texts and blobs get here, and both cells are of the same kind, so plain byte comparison
    // is enough; a text that is a prefix of another sorts first.
    auto bytes = [this](const Cell& c) -> std::string_view {
        const db::SqlValue& v = values_[c.at];
        if (v.isText()) return v.text();
        return std::string_view(reinterpret_cast<const char*>(v.blob().data()), v.blob().size());
    };
    const int byBytes = bytes(a).compare(bytes(b));
    return byBytes < 0 ? -1 : byBytes > 0 ? 1 : 0;
}

}  // namespace qv
