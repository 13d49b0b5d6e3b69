/*
 * Does the arithmetic of lots and positions and manages the storage that copies of an account book
 * share. Reads go straight to the shared tables. Every change first passes through a step that
 * copies what another book still holds: the cash table in addCash, the position table in ownTable,
 * and the single position in ownPosition. Positions stay in the order they were added, while a
 * separate index sorted by asset id serves the lookups.
 */
#include "features/portfolio/domain/kernel/account_state.h"

#include <algorithm>

#include "features/portfolio/domain/kernel/kernel_decimal.h"

namespace qv {

Decimal PositionState::quantity() const {
  Decimal sum;
  for (const Lot& lot : lots) sum += lot.effectiveQuantity();
  return sum;
}

Decimal PositionState::costBasis() const {
  Decimal sum;
  for (const Lot& lot : lots) sum += lot.cost;
  return sum;
}

Decimal PositionState::bookCostBase() const {
  Decimal sum;
  for (const Lot& lot : lots) sum += lot.bookCostBase;
  return sum;
}

// Gathers in one pass the sums that the separate methods would each walk the lots for.
PositionAggregate PositionState::aggregate() const {
  PositionAggregate a;
  for (const Lot& lot : lots) {
    a.quantity += lot.effectiveQuantity();
    a.costBasis += lot.cost;
    a.bookCostAccount += lot.bookCostAccount;
    a.bookCostBase += lot.bookCostBase;
  }
  return a;
}

Decimal Lot::costPerEffectiveUnit() const {
  const Decimal effective = effectiveQuantity();
  // Also keeps a closed lot from dividing by zero. For a long lot with cost 300, quantity 10 and
  // split ratio 2, the effective quantity is 20 and the result 15.
  if (effective.sign() <= 0) return Decimal();
  return divideDecimal(cost, effective);
}

void Lot::normalize() {
  splitRatio = normalizeKernelDecimal(splitRatio);
  quantity = normalizeKernelDecimal(quantity);
  cost = normalizeKernelDecimal(cost);
  bookCostAccount = normalizeKernelDecimal(bookCostAccount);
  bookCostBase = normalizeKernelDecimal(bookCostBase);
  // Tested after the rounding above and on the absolute value, so a small remainder of a short lot
  // is cleared as well.
  if (absDecimalValue(quantity) <= dustThreshold()) quantity = Decimal();
}

void PositionState::removeClosedLots() {
  // Looks at the stored quantity, before the split ratio, and at its absolute value, so open short
  // lots stay.
  lots.erase(std::remove_if(lots.begin(), lots.end(),
                            [](const Lot& lot) { return absDecimalValue(lot.quantity) <= dustThreshold(); }),
             lots.end());
}

void PositionState::normalize() {
  // The lots are rounded first because that can bring a quantity down to zero, and the removal
  // that follows then drops the lot. The position and its totals remain even when no lot is left.
  for (Lot& lot : lots) lot.normalize();
  removeClosedLots();
  realized = normalizeKernelDecimal(realized);
  realizedBase = normalizeKernelDecimal(realizedBase);
  income = normalizeKernelDecimal(income);
  incomeBase = normalizeKernelDecimal(incomeBase);
  fees = normalizeKernelDecimal(fees);
  taxes = normalizeKernelDecimal(taxes);
}

AccountState::AccountState(std::string id, std::string currency)
    : id_(std::move(id)), currency_(std::move(currency)) {}

const std::vector<CashBucket>& AccountState::cash() const {
  // A book without cash has no table, so a shared empty list gives the caller something to refer
  // to.
  static const std::vector<CashBucket> none;
  return cash_ ? *cash_ : none;
}

const CashBucket* AccountState::findCash(std::string_view currency) const {
  if (!cash_) return nullptr;
  for (const CashBucket& bucket : *cash_) {
    if (bucket.currency == currency) return &bucket;
  }
  return nullptr;
}

void AccountState::addCash(const std::string& currency, const Decimal& amount) {
  if (!cash_) {
    cash_ = std::make_shared<std::vector<CashBucket>>();
  } else if (cash_.use_count() > 1) {
    // Another book still reads this table, so the change goes into a copy of it.
    cash_ = std::make_shared<std::vector<CashBucket>>(*cash_);
  }
  for (CashBucket& bucket : *cash_) {
    if (bucket.currency == currency) {
      bucket.amount += amount;
      return;
    }
  }
  cash_->push_back(CashBucket{currency, amount});
}

std::size_t AccountState::positionCount() const { return positions_ ? positions_->entries.size() : 0; }

// The index must be below positionCount(); it is not checked, and a book without positions has no
// table to read.
const PositionState& AccountState::positionAt(std::size_t index) const {
  return *positions_->entries[index];
}

std::optional<std::size_t> AccountState::indexOf(std::string_view assetId) const {
  if (!positions_) return std::nullopt;
  const auto& index = positions_->index;
  // Relies on the index being sorted by asset id. The search returns the first id not below the
  // key, which still has to be compared for equality.
  auto it = std::lower_bound(index.begin(), index.end(), assetId,
                             [](const auto& e, std::string_view key) { return e.first < key; });
  if (it == index.end() || it->first != assetId) return std::nullopt;
  return it->second;
}

const PositionState* AccountState::findPosition(std::string_view assetId) const {
  auto i = indexOf(assetId);
  return i ? positions_->entries[*i].get() : nullptr;
}

AccountState::PositionTable& AccountState::ownTable() {
  if (!positions_) {
    positions_ = std::make_shared<PositionTable>();
  } else if (positions_.use_count() > 1) {
    // Copies the pointers only: both tables then refer to the same positions until ownPosition
    // separates one.
    positions_ = std::make_shared<PositionTable>(*positions_);
  }
  return *positions_;
}

PositionState& AccountState::ownPosition(std::size_t index) {
  // Must come before the count is read. Copying the table adds an owner to every position, and
  // that is how the test below sees that this one is shared.
  PositionTable& table = ownTable();
  std::shared_ptr<PositionState>& entry = table.entries[index];
  if (entry.use_count() > 1) {
    // The index views point into the old position; its id is equal, so they stay valid for as
    // long as any table shares it, and this table re-points its own view.
    entry = std::make_shared<PositionState>(*entry);
    for (auto& e : table.index) {
      if (e.second == index) {
        e.first = entry->assetId;
        break;
      }
    }
  }
  return *entry;
}

PositionState& AccountState::position(const std::string& assetId, const std::string& currency) {
  if (auto i = indexOf(assetId)) return ownPosition(*i);
  PositionTable& table = ownTable();
  table.entries.push_back(std::make_shared<PositionState>(assetId, currency));
  const auto slot = static_cast<std::uint32_t>(table.entries.size() - 1);
  // The view refers to the text inside the position, which lives on the heap and does not move
  // when the list of entries grows.
  std::string_view key = table.entries.back()->assetId;
  auto it = std::lower_bound(table.index.begin(), table.index.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // Inserted at its sorted place, while the position itself stays at the end of the entries.
  // Adding B and then A gives the entries B, A and the index A at slot 1, B at slot 0.
  table.index.insert(it, {key, slot});
  return *table.entries.back();
}

PositionState* AccountState::mutablePosition(std::string_view assetId) {
  auto i = indexOf(assetId);
  return i ? &ownPosition(*i) : nullptr;
}

void AccountState::normalizeCashAndTotals() {
  if (cash_) {
    bool changed = false;
    for (const CashBucket& bucket : *cash_) {
      // Only looks for a difference first, so that cash which is already rounded stays shared with
      // the other books.
      if (normalizeKernelDecimal(bucket.amount) != bucket.amount) changed = true;
    }
    if (changed) {
      if (cash_.use_count() > 1) cash_ = std::make_shared<std::vector<CashBucket>>(*cash_);
      for (CashBucket& bucket : *cash_) bucket.amount = normalizeKernelDecimal(bucket.amount);
    }
  }
  for (Decimal* total : {&netContribution, &netContributionBase, &realized, &realizedBase, &income, &incomeBase,
                         &fees, &taxes}) {
    *total = normalizeKernelDecimal(*total);
  }
}

void AccountState::normalize() {
  normalizeCashAndTotals();
  for (std::size_t i = 0; i < positionCount(); ++i) {
    // Rounds a copy and compares, so a position that needs no change is not separated from the
    // books that share it.
    PositionState probe = positionAt(i);
    probe.normalize();
    if (!(probe == positionAt(i))) ownPosition(i) = std::move(probe);
  }
}

void AccountState::normalizeChanged() {
  normalizeCashAndTotals();
  if (!positions_) return;
  for (auto& entry : positions_->entries) {
    // A count of one means no second table holds this position. Rounding it in place leaves its
    // asset id alone, so the index still finds it.
    if (entry.use_count() == 1) entry->normalize();
  }
}

}  // namespace qv
