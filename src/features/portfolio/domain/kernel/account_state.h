#pragma once

// The working book of one account during a projection: cash by currency, positions with their lots,
// realized disposals, issues and running totals.
//
// The projection copies a book for every event and keeps the copy only when the event applies, and
// it keeps copies as day snapshots and keyframes. Copies are therefore cheap: the cash and position
// tables are shared until one side changes them (copy-on-write, position by position), and the
// disposal, issue and diagnostic lists share their elements (see SharedAppendList).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/portfolio/domain/kernel/kernel_models.h"
#include "features/portfolio/domain/kernel/shared_append_list.h"

namespace qv {

struct CashBucket {
    std::string currency;
    Decimal amount;

    bool operator==(const CashBucket&) const = default;
};

struct Lot {
    std::string id;
    Decimal originalQuantity;
    Decimal splitRatio{1};  // cumulative split multiplier since opening
    Decimal quantity;       // remaining, in units of the opening date
    Decimal cost;           // remaining, lot currency
    Decimal bookCostAccount;
    Decimal bookCostBase;
    LocalDate acquiredAt;  // business date of the opening event
    std::string currency;
    int sequence = 0;
    std::optional<Decimal> acquisitionFxToAccount;
    std::optional<Decimal> acquisitionFxToBase;
    std::optional<std::string> openActivityId;
    Decimal fee;
    Decimal tax;
    bool transferred = false;
    bool bookCostBaseKnown = true;

    // quantity × splitRatio, exact.
    Decimal effectiveQuantity() const { return quantity * splitRatio; }
    // cost ÷ effective quantity at 12 places; 0 for a lot that is not long.
    Decimal costPerEffectiveUnit() const;
    // Rounds the ratio, quantity and costs to 12 places; a quantity within dust becomes 0.
    void normalize();
    bool operator==(const Lot&) const = default;
};

struct PositionAggregate {
    Decimal quantity;
    Decimal costBasis;
    Decimal bookCostAccount;
    Decimal bookCostBase;

    bool operator==(const PositionAggregate&) const = default;
};

struct PositionState {
    PositionState() = default;
    PositionState(std::string assetIdIn, std::string currencyIn)
        : assetId(std::move(assetIdIn)), currency(std::move(currencyIn)) {}

    std::string assetId;
    std::string currency;   // the currency passed when the position was created
    std::vector<Lot> lots;  // open lots; short lots have negative quantities
    Decimal realized;
    Decimal realizedBase;
    Decimal income;  // account currency
    Decimal incomeBase;
    Decimal fees;  // account currency
    Decimal taxes;

    Decimal quantity() const;
    Decimal costBasis() const;
    Decimal bookCostBase() const;
    PositionAggregate aggregate() const;
    // Drops the lots whose stored quantity is within dust of zero.
    void removeClosedLots();
    // Normalises every lot and the totals, and drops closed lots.
    void normalize();
    bool operator==(const PositionState&) const = default;
};

struct LotDisposal {
    std::string id;
    std::string accountId;
    std::string assetId;
    std::string disposalActivityId;
    LocalDate date;
    Decimal quantity;
    Decimal costBasis;  // position currency
    Decimal costBasisBase;
    Decimal proceeds;  // position currency
    Decimal proceedsBase;
    Decimal realized;  // position currency
    Decimal realizedBase;
    Decimal realizedAccount;  // account currency
    std::string currency;     // position currency
    std::string baseCurrency;
    bool costBasisBaseKnown = true;
    bool proceedsBaseKnown = true;

    bool operator==(const LotDisposal&) const = default;
};

class AccountState {
public:
    AccountState() = default;
    AccountState(std::string id, std::string currency);

    const std::string& id() const { return id_ ? *id_ : noText(); }
    const std::string& currency() const { return currency_; }

    // ---- cash, in insertion order ----
    const std::vector<CashBucket>& cash() const;
    const CashBucket* findCash(std::string_view currency) const;
    // Adds to the bucket of the currency, creating it with 0 at the end when missing.
    void addCash(const std::string& currency, const Decimal& amount);

    // ---- positions, in insertion order ----
    std::size_t positionCount() const;
    const PositionState& positionAt(std::size_t index) const;
    const PositionState* findPosition(std::string_view assetId) const;
    // The position of the asset for changing, created with this currency at the end when missing.
    // An existing position keeps its first currency.
    PositionState& position(const std::string& assetId, const std::string& currency);
    // An existing position for changing, or null.
    PositionState* mutablePosition(std::string_view assetId);

    class PositionRange {
    public:
        class iterator {
        public:
            iterator(const AccountState* s, std::size_t i) : s_(s), i_(i) {}
            const PositionState& operator*() const { return s_->positionAt(i_); }
            const PositionState* operator->() const { return &s_->positionAt(i_); }
            iterator& operator++() {
                ++i_;
                return *this;
            }
            bool operator!=(const iterator& o) const { return i_ != o.i_; }
            bool operator==(const iterator& o) const { return i_ == o.i_; }

        private:
            const AccountState* s_;
            std::size_t i_;
        };
        explicit PositionRange(const AccountState* s) : s_(s) {}
        iterator begin() const { return iterator(s_, 0); }
        iterator end() const { return iterator(s_, s_->positionCount()); }

    private:
        const AccountState* s_;
    };
    PositionRange positions() const { return PositionRange(this); }

    // ---- lists, in the order made ----
    SharedAppendList<LotDisposal> disposals;
    SharedAppendList<ActivityIssue> issues;
    SharedAppendList<KernelDiagnostic> diagnostics;

    // ---- running totals ----
    Decimal netContribution;
    Decimal netContributionBase;
    Decimal realized;
    Decimal realizedBase;
    Decimal income;
    Decimal incomeBase;
    Decimal fees;   // account currency
    Decimal taxes;  // account currency

    // The position at the index as a handle that keeps it alive: a changed position is always a new
    // object, so an unchanged handle means an unchanged position.
    std::shared_ptr<const PositionState> sharedPositionAt(std::size_t index) const { return positions_->at(index); }

    // Rounds the cash, the totals and every position (dropping closed lots).
    void normalize();
    // The same, skipping positions still shared with another book: those were normalised when they
    // last changed, and touching them would copy them.
    void normalizeChanged();

    // Whether two books share their position table (no copy was made since they parted).
    bool sharesPositionsWith(const AccountState& other) const { return positions_ == other.positions_; }

private:
    // Positions in chunks, so that a copy of the table for one changed position copies one chunk and
    // the list of chunks, not a pointer per position. The index by asset id changes only when a
    // position is added. It holds slots alone, ordered by the asset id of their positions (a slot
    // keeps its asset for good), so that the copy an added position makes is small.
    struct PositionTable {
        static constexpr std::size_t kChunkSize = 32;
        using Chunk = std::array<std::shared_ptr<PositionState>, kChunkSize>;
        std::vector<std::shared_ptr<Chunk>> chunks;
        std::size_t count = 0;
        std::shared_ptr<const std::vector<std::uint32_t>> index;  // slots by asset id

        const std::shared_ptr<PositionState>& at(std::size_t i) const {
            return (*chunks[i / kChunkSize])[i % kChunkSize];
        }
    };
    PositionTable& ownTable();
    std::optional<std::size_t> indexOf(std::string_view assetId) const;
    PositionState& ownPosition(std::size_t index);
    void normalizeCashAndTotals();

    static const std::string& noText();

    // Shared: a book is copied for every event, and an account id is too long to copy in place.
    std::shared_ptr<const std::string> id_;
    std::string currency_;
    std::shared_ptr<std::vector<CashBucket>> cash_;
    std::shared_ptr<PositionTable> positions_;
};

}  // namespace qv
