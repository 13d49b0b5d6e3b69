/*
 * Keeps a book of cash buckets, running totals and positions made of lots, in tables, chunks and
 * blocks that several books can share; a writer looks at use_count and copies a shared part before
 * changing it. Edits can be bracketed: beginChange notes the old values and opens the book's arena
 * on this thread, addCash, position and mutablePosition record what they replace, and then
 * commitChange normalises what was touched or undoChange puts the old values back. Normalising
 * also turns dust quantities into zero and drops closed lots. It passes over parts that are shared
 * or equal to their earlier value, which relies on those having been normalised before.
 */
#include "kernel/account_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <stdexcept>

#include "kernel/kernel_decimal.h"

namespace qv {

// Carves small records out of growing blocks for one thread and reuses returned ones through free
// lists by size. The object counts references instead of having an owner: it deletes itself when
// the book's link and the last record are gone, so a record may outlive the book that made it.
class BookArena {
public:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kLargestRecord = 1024;  // larger ones come from the heap

    BookArena() : owner_(threadToken()) {}
    BookArena(const BookArena&) = delete;
    BookArena& operator=(const BookArena&) = delete;

    bool ownedHere() const noexcept { return owner_ == threadToken(); }
    void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The acquire-release order makes everything other threads did before their own release
    // visible to the thread that deletes the arena.
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Only on the owning thread.
    void* allocate(std::size_t bytes) {
        // Sizes round up to whole grains: 40 bytes give (40 + 15) / 16 = 3 grains, a 48-byte
        // record. The largest record, 1024 bytes, gives 64, the last index of free_.
        const std::size_t grains = (bytes + kGrain - 1) / kGrain;
        retain();
        if (FreeRecord* reused = free_[grains]) {
            free_[grains] = reused->next;
            return reused;
        }
        const std::size_t size = grains * kGrain;
        // Before the first block both pointers are null, so the difference is 0 and grow() runs.
        // Later, the unused tail of a block too short for this record is left behind until the
        // arena goes.
        if (static_cast<std::size_t>(end_ - next_) < size) grow();
        void* out = next_;
        next_ += size;
        return out;
    }
    // Takes the same byte count as allocate, since the size picks the free list. On another thread
    // the record is not put on a list, because the lists have no locking; its memory then stays in
    // its block until the arena is deleted.
    void deallocate(void* p, std::size_t bytes) noexcept {
        if (ownedHere()) {
            const std::size_t grains = (bytes + kGrain - 1) / kGrain;
            // The link is written into the freed record itself, which is at least one grain of 16
            // bytes and so has room for a pointer.
            auto* record = static_cast<FreeRecord*>(p);
            record->next = free_[grains];
            free_[grains] = record;
        }
        // Must come last: this may delete the arena, free lists included.
        release();
    }

private:
    struct FreeRecord {
        FreeRecord* next;
    };
    // Blocks grow from small (a book refolded for a month) to large (years of keyframes).
    static constexpr std::size_t kFirstBlock = 4 * 1024;
    static constexpr std::size_t kLargestBlock = 256 * 1024;

    // Private, so that release() is the way an arena ends. Each block is freed with the alignment
    // it was allocated with, as aligned operator new requires.
    ~BookArena() {
        for (void* block : blocks_) ::operator delete(block, std::align_val_t(kGrain));
    }
    // The address of a thread_local variable differs between threads running at the same time, so
    // it serves as a cheap thread identity; the value of the variable is not used.
    static const void* threadToken() noexcept {
        static thread_local const char token = 0;
        return &token;
    }
    // Block sizes go 4 KiB, 8 KiB, 16 KiB and so on up to 256 KiB, then stay there. Even the first
    // holds the largest record, so one call is enough for allocate. Blocks start on a grain
    // boundary and records are whole grains, which keeps each record aligned to 16 bytes.
    void grow() {
        blockSize_ = blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, 2 * blockSize_);
        next_ = static_cast<char*>(::operator new(blockSize_, std::align_val_t(kGrain)));
        blocks_.push_back(next_);
        end_ = next_ + blockSize_;
    }

    std::atomic<long> refs_{1};  // the book's link and every record carved
    const void* owner_;
    std::array<FreeRecord*, kLargestRecord / kGrain + 1> free_{};
    std::vector<void*> blocks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t blockSize_ = 0;
};

namespace {

// The arena of the innermost open change on this thread, or null outside a change. beginChange
// sets it, and commitChange or undoChange puts the outer one back.
thread_local BookArena* openArena = nullptr;

}  // namespace

BookArena* currentBookArena() noexcept {
    return openArena;
}

// Records above the limit bypass the arena and take no reference on it, so they do not keep it
// alive.
void* allocateFromBookArena(BookArena* arena, std::size_t bytes) {
    if (bytes > BookArena::kLargestRecord) return ::operator new(bytes);
    return arena->allocate(bytes);
}

// The byte count must be the one given at allocation: it alone decides between the heap and the
// arena.
void deallocateToBookArena(BookArena* arena, void* p, std::size_t bytes) noexcept {
    if (bytes > BookArena::kLargestRecord) {
        ::operator delete(p);
        return;
    }
    arena->deallocate(p, bytes);
}

// Hands over the reference the other link held, so the count of that arena does not change; only
// the arena this link held before is released.
AccountState::ArenaLink& AccountState::ArenaLink::operator=(ArenaLink&& o) noexcept {
    if (this != &o) {
        if (arena) arena->release();
        arena = std::exchange(o.arena, nullptr);
    }
    return *this;
}

AccountState::ArenaLink::~ArenaLink() {
    if (arena) arena->release();
}

namespace {

// Whether normalising `value` would give `normalised` itself: it is the same inline number.
bool sameInline(const Decimal& value, const Decimal& normalised) {
    return value.isInline() && normalised.isInline() && value == normalised;
}

}  // namespace

// Tells whether the absolute value is at most the dust threshold, the threshold itself included.
// The usual case compares integers and avoids decimal arithmetic; values or thresholds that do not
// fit this path go through absDecimalValue.
bool withinDust(const Decimal& value) {
    // The threshold is 10^-places; another threshold takes the general comparison.
    static const std::int32_t places = [] {
        // If the threshold's unscaled value is 1, it is a pure power of ten and its scale is all
        // that is needed. Otherwise places becomes -1, which switches the integer path off. This
        // is worked out once, on the first call.
        __int128 unit = 0;
        const Decimal& dust = dustThreshold();
        return dust.unscaled128(unit) && unit == 1 ? dust.scale() : -1;
    }();
    // Holds 10^0 to 10^37. The last multiplication makes 10^38, which still fits a signed 128-bit
    // integer (about 1.7 * 10^38).
    static const std::array<__int128, 38> powers = [] {
        std::array<__int128, 38> out{};
        __int128 p = 1;
        for (auto& power : out) {
            power = p;
            p *= 10;
        }
        return out;
    }();
    __int128 u = 0;
    if (places < 0 || !value.unscaled128(u)) return absDecimalValue(value) <= dustThreshold();
    if (u == 0) return true;
    // A nonzero value of fewer places is at least 10^-scale, above the threshold.
    if (value.scale() < places) return false;
    // The threshold expressed in the value's own scale is 10^shift. With places 8, a value of
    // scale 10 has shift 2 and is dust up to an unscaled 100; 101 is not.
    const std::size_t shift = static_cast<std::size_t>(value.scale() - places);
    if (shift >= powers.size()) return absDecimalValue(value) <= dustThreshold();
    return (u < 0 ? -u : u) <= powers[shift];
}

Decimal PositionState::quantity() const {
    return lots.openQuantity();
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

// Gathers in one walk over the lots what quantity(), costBasis() and bookCostBase() give
// separately, and the book cost in the account's currency field as well.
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
    // A lot with nothing open has no unit cost; returning zero also keeps the division below from
    // a zero divisor.
    if (effective.sign() <= 0) return Decimal();
    return divideDecimal(cost, effective);
}

// The dust test runs on the quantity after it has been normalised. Only the quantity is set to
// zero then; the costs keep their values until the lot is removed.
void Lot::normalize() {
    splitRatio = normalizeKernelDecimal(splitRatio);
    quantity = normalizeKernelDecimal(quantity);
    cost = normalizeKernelDecimal(cost);
    bookCostAccount = normalizeKernelDecimal(bookCostAccount);
    bookCostBase = normalizeKernelDecimal(bookCostBase);
    if (withinDust(quantity)) quantity = Decimal();
}

// Answers, without changing the lot, whether normalize() would change a value. The two must stay
// in step, because LotList::normalize leaves a shared lot alone when this returns false.
bool Lot::needsNormalizing() const {
    for (const Decimal* value : {&splitRatio, &quantity, &cost, &bookCostAccount, &bookCostBase}) {
        if (normalizeKernelDecimal(*value) != *value) return true;
    }
    // By here the quantity equals its normalised form, so testing it directly gives the same
    // answer as the dust test in normalize().
    return !quantity.isZero() && withinDust(quantity);
}

void LotList::throwOutOfRange() {
    throw std::out_of_range("LotList: no lot at this index");
}

LotList::LotList(std::initializer_list<Lot> lots) {
    reserve(lots.size());
    for (const Lot& lot : lots) push_back(lot);
    // Sets openKnown_, after which push_back, removeClosed and normalizeOwned keep open_ up to
    // date by differences.
    recountOpen();
}

LotList::LotList(std::vector<Lot> lots) {
    *this = std::move(lots);
}

LotList& LotList::operator=(std::vector<Lot> lots) {
    clear();
    reserve(lots.size());
    for (Lot& lot : lots) push_back(std::move(lot));
    recountOpen();
    return *this;
}

// Appends to the last block, or to a new one when size_ is a multiple of kBlockSize. The last
// block is reached through ownBlock because another list may hold it too.
void LotList::push_back(Lot lot) {
    if (openKnown_) open_ += lot.effectiveQuantity();
    const std::size_t slot = size_ % kBlockSize;
    Block& block = slot == 0 ? (blocks_.push_back(makeBookShared<Block>()), *blocks_.back()) : ownBlock(blocks_.size() - 1);
    // The new lot may itself be closed, so the mark that lets removeClosed skip this block no
    // longer holds.
    block.noneClosed.store(false, std::memory_order_relaxed);
    block.lots[slot] = makeBookShared<Lot>(std::move(lot));
    ++size_;
}

// Cuts the list at `first` and appends the kept handles; the lots themselves are neither copied
// nor changed. With blocks of 8 and first = 11, block 1 keeps three slots and later blocks are
// dropped. It does not adjust open_, so the caller has to.
void LotList::keepFrom(std::size_t first, std::vector<std::shared_ptr<Lot>> kept) {
    // The block holding `first` keeps its lots before it; the blocks after are made anew.
    const std::size_t b = first / kBlockSize;
    const std::size_t before = first % kBlockSize;
    if (before == 0) {
        blocks_.resize(b);
    } else {
        Block& block = ownBlock(b);
        for (std::size_t k = before; k < kBlockSize; ++k) block.lots[k].reset();
        blocks_.resize(b + 1);
    }
    size_ = first;
    for (auto& lot : kept) {
        const std::size_t slot = size_ % kBlockSize;
        if (slot == 0) blocks_.push_back(makeBookShared<Block>());
        blocks_.back()->lots[slot] = std::move(lot);
        ++size_;
    }
}

// Searches for the first closed lot, then rebuilds the list from there, so blocks before it stay
// shared with other lists. A lot counts as closed when its quantity is within dust. When none is
// closed, nothing but the marks is written.
void LotList::removeClosed() {
    std::size_t first = size_;
    for (std::size_t b = 0; b < blocks_.size() && first == size_; ++b) {
        const Block& block = *blocks_[b];
        // The mark saves reading the lots of a long list again after each event. It holds only
        // while whoever changes a lot in the block clears it, as push_back, normalize and
        // normalizeOwned do.
        if (block.noneClosed.load(std::memory_order_relaxed)) continue;
        const std::size_t end = std::min(size_, (b + 1) * kBlockSize);
        bool none = true;
        for (std::size_t i = b * kBlockSize; i < end; ++i) {
            if (withinDust(block.lots[i % kBlockSize]->quantity)) {
                first = i;
                none = false;
                break;
            }
        }
        // A block is full or the last one; a lot added to it clears the mark.
        if (none) block.noneClosed.store(true, std::memory_order_relaxed);
    }
    if (first == size_) return;
    std::vector<std::shared_ptr<Lot>> kept;
    kept.reserve(size_ - first);
    // A closed lot may still carry a quantity of dust that was counted in open_, so it is taken
    // off here and for each further lot dropped.
    if (openKnown_) open_ -= handle(first)->effectiveQuantity();
    for (std::size_t i = first + 1; i < size_; ++i) {
        const std::shared_ptr<Lot>& lot = handle(i);
        if (withinDust(lot->quantity)) {
            if (openKnown_) open_ -= lot->effectiveQuantity();
            continue;
        }
        kept.push_back(lot);
    }
    keepFrom(first, std::move(kept));
}

Decimal LotList::openQuantity() const {
    if (openKnown_) return open_;
    Decimal sum;
    for (std::size_t i = 0; i < size_; ++i) sum += handle(i)->effectiveQuantity();
    return sum;
}

void LotList::recountOpen() {
    Decimal sum;
    for (std::size_t i = 0; i < size_; ++i) sum += handle(i)->effectiveQuantity();
    open_ = std::move(sum);
    openKnown_ = true;
}

// Changes a lot in place only if this list alone holds both the lot and its block. A lot that is
// shared either way is replaced by a copy, and only when its values would change, so other lists
// see no difference and sharing is kept where possible.
void LotList::normalize() {
    for (std::size_t i = 0; i < size_; ++i) {
        const std::shared_ptr<Lot>& lot = handle(i);
        if (lot.use_count() == 1 && blocks_[i / kBlockSize].use_count() == 1) {
            lot->normalize();
        } else if (lot->needsNormalizing()) {
            std::shared_ptr<Lot>& mine = ownBlock(i / kBlockSize).lots[i % kBlockSize];
            mine = makeBookShared<Lot>(*mine);
            mine->normalize();
        }
    }
    for (auto& block : blocks_) {
        // Normalising may have turned a quantity into dust, so these blocks must be searched
        // again. Blocks still shared here were not written to, and their marks stand.
        if (block.use_count() == 1) block->noneClosed.store(false, std::memory_order_relaxed);
    }
    recountOpen();
}

// Normalises only lots that no other list holds, on the ground that an edit makes its own copy
// first. Shared lots are passed over without a check, unlike in normalize().
void LotList::normalizeOwned() {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        // A lot in a shared block is shared too.
        if (blocks_[b].use_count() != 1) continue;
        Block& block = *blocks_[b];
        const std::size_t end = std::min(size_, (b + 1) * kBlockSize);
        for (std::size_t i = b * kBlockSize; i < end; ++i) {
            std::shared_ptr<Lot>& lot = block.lots[i % kBlockSize];
            if (lot.use_count() != 1) continue;
            block.noneClosed.store(false, std::memory_order_relaxed);
            if (!openKnown_) {
                lot->normalize();
                continue;
            }
            // Rounding a lot (or its dust to zero) changes the open quantity by what it changed the lot.
            const Decimal before = lot->effectiveQuantity();
            lot->normalize();
            const Decimal after = lot->effectiveQuantity();
            if (after != before) open_ += after - before;
        }
    }
    // With the total unknown, the loop could not adjust it, so it is counted once at the end.
    if (!openKnown_) recountOpen();
}

std::vector<Lot> LotList::toVector() const {
    std::vector<Lot> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(*handle(i));
    return out;
}

// Compares cheapest first: a block both lists share is skipped whole, then a shared lot by its
// pointer, and only then the lot's values.
bool operator==(const LotList& a, const LotList& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (i % LotList::kBlockSize == 0 && a.blocks_[i / LotList::kBlockSize] == b.blocks_[i / LotList::kBlockSize]) {
            // The loop's own ++i adds the last step, landing on the next block. In a partly filled
            // last block this passes size_ and ends the loop.
            i += LotList::kBlockSize - 1;  // the very same lots
            continue;
        }
        if (a.handle(i) != b.handle(i) && !(*a.handle(i) == *b.handle(i))) return false;
    }
    return true;
}

void PositionState::removeClosedLots() {
    lots.removeClosed();
}

void PositionState::normalize() {
    lots.normalize();
    normalizeTotals();
}

void PositionState::normalizeChanged() {
    lots.normalizeOwned();
    normalizeTotals();
}

// `before` must be the normalised position this one was copied from. A total that is the same
// inline number as there is normalised already and is skipped; the others are normalised.
void PositionState::normalizeChanged(const PositionState& before) {
    lots.normalizeOwned();
    removeClosedLots();
    Decimal* mine[] = {&realized, &realizedBase, &income, &incomeBase, &fees, &taxes};
    const Decimal* theirs[] = {&before.realized,   &before.realizedBase, &before.income,
                               &before.incomeBase, &before.fees,         &before.taxes};
    for (std::size_t i = 0; i < std::size(mine); ++i) {
        if (!sameInline(*mine[i], *theirs[i])) *mine[i] = normalizeKernelDecimal(*mine[i]);
    }
}

// Also removes closed lots, so callers normalise the lots first: a quantity that only becomes dust
// by normalising is then dropped in the same pass.
void PositionState::normalizeTotals() {
    removeClosedLots();
    realized = normalizeKernelDecimal(realized);
    realizedBase = normalizeKernelDecimal(realizedBase);
    income = normalizeKernelDecimal(income);
    incomeBase = normalizeKernelDecimal(incomeBase);
    fees = normalizeKernelDecimal(fees);
    taxes = normalizeKernelDecimal(taxes);
}

AccountState::AccountState(std::string id, std::string currency) : id_(std::move(id)), currency_(std::move(currency)) {}

const std::string& AccountState::noText() {
    static const std::string none;
    return none;
}

const std::vector<CashBucket>& AccountState::cash() const {
    static const std::vector<CashBucket> none;
    return cash_ ? *cash_ : none;
}

// The pointer leads into the cash table and holds only until the next addCash, which may grow or
// replace that table.
const CashBucket* AccountState::findCash(std::string_view currency) const {
    if (!cash_) return nullptr;
    for (const CashBucket& bucket : *cash_) {
        if (bucket.currency == currency) return &bucket;
    }
    return nullptr;
}

// Adds to the currency's bucket, or appends one. Buckets are never inserted in between, which lets
// commitChange and undoChange match old and new buckets by position.
void AccountState::addCash(const std::string& currency, const Decimal& amount) {
    Change* change = link_.change;
    // Runs once per change and before the table is replaced below, since it must catch the old
    // table and its bucket count. A null table is noted as copied too, so undoing brings the null
    // back.
    if (change && !change->cashTouched) {
        change->cashTouched = true;
        change->cashCount = cash_ ? cash_->size() : 0;
        // A table someone else holds (a keyframe) is copied; the change keeps the one it replaced.
        if (!cash_ || cash_.use_count() > 1) {
            change->cashCopied = true;
            change->cash = cash_;
        }
    }
    if (!cash_) {
        cash_ = makeBookShared<std::vector<CashBucket>>();
    } else if (cash_.use_count() > 1) {
        cash_ = makeBookShared<std::vector<CashBucket>>(*cash_);
    }
    for (std::size_t i = 0; i < cash_->size(); ++i) {
        CashBucket& bucket = (*cash_)[i];
        if (bucket.currency == currency) {
            // Each addition notes the amount before it, even for the same bucket: from 100, adding
            // 5 and then 3 notes 100 and 105.
            if (change && !change->cashCopied) change->cashAmounts.emplace_back(i, bucket.amount);
            bucket.amount += amount;
            return;
        }
    }
    cash_->push_back(CashBucket{currency, amount});
}

std::size_t AccountState::positionCount() const {
    return positions_ ? positions_->count : 0;
}

namespace {

// The first four bytes of the id as a big-endian number, padded with zeros: a smaller prefix means
// a smaller id (by bytes, as std::string orders), and equal prefixes leave it to the ids. Four bytes
// already tell generated ids apart, and the index is copied whenever a position is added.
std::uint32_t idPrefix(std::string_view id) {
    std::uint32_t prefix = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast to unsigned char keeps bytes from 0x80 up from turning negative, so they sort
        // above ASCII. "AB" gives 0x41420000.
        prefix = (prefix << 8) | (i < id.size() ? static_cast<unsigned char>(id[i]) : 0u);
    }
    return prefix;
}

}  // namespace

// Tries the slot found last, then searches the index by prefix, reading the ids of positions only
// where prefixes are equal. The remembered slot is merely a hint: it is checked against the count
// and the id, so one left over from an undone change costs no more than a search. Being atomic, it
// can be updated by const lookups on several threads at once.
std::optional<std::size_t> AccountState::indexOf(std::string_view assetId) const {
    if (!positions_ || !positions_->index) return std::nullopt;
    const PositionTable& table = *positions_;
    // A slot holds the position of one asset id, and no other slot holds it.
    if (const std::uint32_t last = lastSlot_.slot.load(std::memory_order_relaxed);
        last < table.count && table.at(last)->assetId == assetId)
        return last;
    const auto& index = *table.index;
    const std::uint32_t prefix = idPrefix(assetId);
    auto it = std::lower_bound(index.begin(), index.end(), assetId,
                               [&](const PositionTable::IndexEntry& e, std::string_view key) {
                                   if (e.prefix != prefix) return e.prefix < prefix;
                                   return table.at(e.slot)->assetId < key;
                               });
    if (it == index.end() || it->prefix != prefix || table.at(it->slot)->assetId != assetId) return std::nullopt;
    lastSlot_.slot.store(it->slot, std::memory_order_relaxed);
    return it->slot;
}

const PositionState* AccountState::findPosition(std::string_view assetId) const {
    auto i = indexOf(assetId);
    return i ? positions_->at(*i).get() : nullptr;
}

// Returns a table no other book holds, creating or copying it if needed. The open change keeps the
// first table replaced this way, null included, and undoChange then simply puts it back.
AccountState::PositionTable& AccountState::ownTable() {
    Change* change = link_.change;
    if (!positions_ || positions_.use_count() > 1) {
        if (change && !change->tableCopied) {
            change->tableCopied = true;
            change->table = positions_;
        }
    }
    if (!positions_) {
        positions_ = makeBookShared<PositionTable>();
    } else if (positions_.use_count() > 1) {
        positions_ = makeBookShared<PositionTable>(*positions_);
    }
    return *positions_;
}

// Needs an open change. The scan is linear over the positions noted so far in this change.
bool AccountState::touchedInChange(std::size_t slot) const {
    const Change& change = *link_.change;
    if (slot >= change.positionCount) return true;  // added by the change
    for (const auto& [touched, before] : change.positions) {
        if (touched == slot) return true;
    }
    return false;
}

// Makes the path to one position private: the table, then its chunk, then the position. Skipping a
// level would write into a book that shares it.
PositionState& AccountState::ownPosition(std::size_t index) {
    PositionTable& table = ownTable();
    std::shared_ptr<PositionTable::Chunk>& chunk = table.chunks[index / PositionTable::kChunkSize];
    if (chunk.use_count() > 1) chunk = makeBookShared<PositionTable::Chunk>(*chunk);
    std::shared_ptr<PositionState>& entry = (*chunk)[index % PositionTable::kChunkSize];
    if (link_.change != nullptr) {
        // The first change of a position in a change makes a new one and keeps the one before.
        if (!touchedInChange(index)) {
            // The old position is kept even if no other book holds it, because undoChange restores
            // it and commitChange compares against it. The copy made here belongs to this change,
            // so later calls return it without copying again.
            link_.change->positions.emplace_back(index, entry);
            entry = makeBookShared<PositionState>(*entry);
        }
        return *entry;
    }
    if (entry.use_count() > 1) entry = makeBookShared<PositionState>(*entry);
    return *entry;
}

// Finds the position or appends one in the next free slot. Slots do not move afterwards; only the
// index is ordered by id. Adding C to B (slot 0) and D (slot 1) gives C slot 2 and the index order
// 0, 2, 1.
PositionState& AccountState::position(const std::string& assetId, const std::string& currency) {
    if (auto i = indexOf(assetId)) return ownPosition(*i);
    PositionTable& table = ownTable();
    // Saved once, before the first addition, so that undoChange can shrink a table that was
    // extended in place.
    if (Change* change = link_.change; change && !change->shapeSaved) {
        change->shapeSaved = true;
        change->chunkCount = table.chunks.size();
        change->index = table.index;
    }
    const std::size_t slot = table.count;
    if (slot % PositionTable::kChunkSize == 0) {
        table.chunks.push_back(makeBookShared<PositionTable::Chunk>());
    } else if (table.chunks.back().use_count() > 1) {
        table.chunks.back() = makeBookShared<PositionTable::Chunk>(*table.chunks.back());
    }
    std::shared_ptr<PositionState>& entry = (*table.chunks.back())[slot % PositionTable::kChunkSize];
    entry = makeBookShared<PositionState>(assetId, currency);
    ++table.count;
    // The insertion point among the other slots, whose positions all have other asset ids.
    auto index = std::make_shared<std::vector<PositionTable::IndexEntry>>();
    index->reserve(slot + 1);
    const std::uint32_t prefix = idPrefix(assetId);
    const PositionTable::IndexEntry added{prefix, static_cast<std::uint32_t>(slot)};
    if (table.index) {
        const auto& old = *table.index;
        auto it = std::lower_bound(old.begin(), old.end(), assetId,
                                   [&](const PositionTable::IndexEntry& e, const std::string& key) {
                                       if (e.prefix != prefix) return e.prefix < prefix;
                                       return table.at(e.slot)->assetId < key;
                                   });
        index->assign(old.begin(), it);
        index->push_back(added);
        index->insert(index->end(), it, old.end());
    } else {
        index->push_back(added);
    }
    table.index = std::move(index);
    return *entry;
}

// Unlike position(), this adds nothing and returns null for an unknown id.
PositionState* AccountState::mutablePosition(std::string_view assetId) {
    auto i = indexOf(assetId);
    return i ? &ownPosition(*i) : nullptr;
}

// Looks first and writes second, so a table shared with another book is copied only when some
// amount really changes.
void AccountState::normalizeCash(std::shared_ptr<std::vector<CashBucket>>& cash) {
    if (!cash) return;
    bool changed = false;
    for (const CashBucket& bucket : *cash) {
        if (normalizeKernelDecimal(bucket.amount) != bucket.amount) changed = true;
    }
    if (changed) {
        if (cash.use_count() > 1) cash = makeBookShared<std::vector<CashBucket>>(*cash);
        for (CashBucket& bucket : *cash) bucket.amount = normalizeKernelDecimal(bucket.amount);
    }
}

void AccountState::normalizeCashAndTotals() {
    normalizeCash(cash_);
    for (Decimal* total :
         {&netContribution, &netContributionBase, &realized, &realizedBase, &income, &incomeBase, &fees, &taxes}) {
        *total = normalizeKernelDecimal(*total);
    }
}

// Checks every position, whether changed or not. The work is done on a copy, and ownPosition is
// called only if the result differs, so positions already normalised stay shared.
void AccountState::normalize() {
    normalizeCashAndTotals();
    for (std::size_t i = 0; i < positionCount(); ++i) {
        PositionState probe = positionAt(i);
        probe.normalize();
        if (!(probe == positionAt(i))) ownPosition(i) = std::move(probe);
    }
}

void AccountState::normalizeChanged() {
    normalizeCashAndTotals();
    normalizePositionsChanged();
}

// For a book that was copied from `before` and then edited; `before` must be normalised. The same
// cash pointer means no cash was written, and the cash step is skipped.
void AccountState::normalizeChanged(const AccountState& before) {
    if (cash_ && cash_ != before.cash_) {
        // Buckets are only added at the end, and one the event left as it was is normalised.
        const std::vector<CashBucket>& old = before.cash();
        bool changed = false;
        for (std::size_t i = 0; i < cash_->size() && !changed; ++i) {
            const Decimal& amount = (*cash_)[i].amount;
            if (i < old.size() && sameInline(amount, old[i].amount)) continue;
            changed = normalizeKernelDecimal(amount) != amount;
        }
        if (changed) normalizeCash(cash_);
    }
    Decimal* mine[] = {&netContribution, &netContributionBase, &realized, &realizedBase,
                       &income,          &incomeBase,          &fees,     &taxes};
    const Decimal* theirs[] = {
        &before.netContribution, &before.netContributionBase, &before.realized, &before.realizedBase,
        &before.income,          &before.incomeBase,          &before.fees,     &before.taxes};
    for (std::size_t i = 0; i < std::size(mine); ++i) {
        if (!sameInline(*mine[i], *theirs[i])) *mine[i] = normalizeKernelDecimal(*mine[i]);
    }
    normalizePositionsChanged();
}

// Drops the references to replaced tables and positions. Fields not reset here are set by
// beginChange or read only when their flag is true.
void AccountState::Change::clear() {
    cashTouched = false;
    cashCopied = false;
    cash.reset();
    cashAmounts.clear();
    tableCopied = false;
    table.reset();
    shapeSaved = false;
    index.reset();
    positions.clear();
}

// Opens the bracket that commitChange or undoChange closes. The book keeps a plain pointer to
// `change`, so that object must stay in place until then.
void AccountState::beginChange(Change& change) {
    change.clear();
    // An arena may be carved from only on its own thread, so a book that moved to another thread
    // gets a new one. The old arena lives on while records from it remain.
    if (arena_.arena == nullptr || !arena_.arena->ownedHere()) {
        if (arena_.arena) arena_.arena->release();
        arena_.arena = new BookArena;
    }
    // Keeping the outer arena lets changes of different books nest on one thread, provided they
    // are closed in reverse order.
    change.outerArena = std::exchange(openArena, arena_.arena);
    // The order of these eight must match the `mine` arrays in commitChange and undoChange, which
    // pair them by position.
    change.totals = {netContribution, netContributionBase, realized, realizedBase, income, incomeBase, fees, taxes};
    change.disposals = disposals;
    change.issues = issues;
    change.diagnostics = diagnostics;
    change.positionCount = positionCount();
    link_.change = &change;
}

// Needs an open change. Normalises only the cash, totals and positions the change touched,
// comparing with the noted values to skip those that came out the same.
void AccountState::commitChange() {
    Change& change = *link_.change;
    link_.change = nullptr;
    openArena = change.outerArena;
    if (change.cashTouched && cash_) {
        // Buckets are only added at the end, and those the change did not touch are normalised.
        bool changed = false;
        auto check = [&](const Decimal& amount, const Decimal* before) {
            if (changed || (before != nullptr && sameInline(amount, *before))) return;
            changed = normalizeKernelDecimal(amount) != amount;
        };
        if (change.cashCopied) {
            const std::vector<CashBucket>* old = change.cash.get();
            for (std::size_t i = 0; i < cash_->size(); ++i) {
                check((*cash_)[i].amount, old != nullptr && i < old->size() ? &(*old)[i].amount : nullptr);
            }
        } else {
            // A bucket added to several times is checked against each amount noted for it, the
            // first being the one from before the change. Buckets from cashCount on are new and
            // have nothing to compare with.
            for (const auto& [i, before] : change.cashAmounts) check((*cash_)[i].amount, &before);
            for (std::size_t i = change.cashCount; i < cash_->size(); ++i) check((*cash_)[i].amount, nullptr);
        }
        if (changed) normalizeCash(cash_);
    }
    Decimal* mine[] = {&netContribution, &netContributionBase, &realized, &realizedBase,
                       &income,          &incomeBase,          &fees,     &taxes};
    for (std::size_t i = 0; i < std::size(mine); ++i) {
        if (!sameInline(*mine[i], change.totals[i])) *mine[i] = normalizeKernelDecimal(*mine[i]);
    }
    if (positions_) {
        PositionTable& table = *positions_;
        if (change.tableCopied) {
            // As after a copy of the book: the positions no other table holds are the changed ones.
            normalizePositionsChanged();
        } else {
            // Positions noted by the change are compared with their earlier state; those from
            // positionCount on are new and are normalised without one.
            for (const auto& [slot, before] : change.positions) table.at(slot)->normalizeChanged(*before);
            for (std::size_t slot = change.positionCount; slot < table.count; ++slot)
                table.at(slot)->normalizeChanged();
        }
    }
    // Comes last because the steps above read the old cash, totals and positions out of the
    // change.
    change.clear();
}

// Needs an open change. Restores the noted values as they were, without normalising; a table that
// was copied is swapped back whole, and one edited in place is repaired piece by piece.
void AccountState::undoChange() {
    Change& change = *link_.change;
    link_.change = nullptr;
    openArena = change.outerArena;
    if (change.cashTouched) {
        if (change.cashCopied) {
            cash_ = std::move(change.cash);
        } else {
            // Goes backwards so that the oldest amount is written last: with 100 and 105 noted for
            // one bucket, it ends at 100. Buckets the change appended are cut off afterwards.
            for (auto it = change.cashAmounts.rbegin(); it != change.cashAmounts.rend(); ++it) {
                (*cash_)[it->first].amount = std::move(it->second);
            }
            cash_->erase(cash_->begin() + static_cast<std::ptrdiff_t>(change.cashCount), cash_->end());
        }
    }
    Decimal* mine[] = {&netContribution, &netContributionBase, &realized, &realizedBase,
                       &income,          &incomeBase,          &fees,     &taxes};
    for (std::size_t i = 0; i < std::size(mine); ++i) *mine[i] = std::move(change.totals[i]);
    disposals = std::move(change.disposals);
    issues = std::move(change.issues);
    diagnostics = std::move(change.diagnostics);
    if (change.tableCopied) {
        positions_ = std::move(change.table);
    } else if (positions_) {
        PositionTable& table = *positions_;
        // The chunks the change wrote to are this table's own.
        for (auto it = change.positions.rbegin(); it != change.positions.rend(); ++it) {
            (*table.chunks[it->first / PositionTable::kChunkSize])[it->first % PositionTable::kChunkSize] =
                std::move(it->second);
        }
        if (change.shapeSaved) {
            // Added slots in a chunk that stays must be emptied one by one; the rest go with their
            // chunks. With chunks of 16, a count going back from 35 to 18 empties slots 18 to 31,
            // and the resize drops 32 to 34.
            for (std::size_t slot = change.positionCount; slot < table.count; ++slot) {
                if (slot / PositionTable::kChunkSize < change.chunkCount)
                    (*table.chunks[slot / PositionTable::kChunkSize])[slot % PositionTable::kChunkSize].reset();
            }
            table.chunks.resize(change.chunkCount);
            table.count = change.positionCount;
            table.index = std::move(change.index);
        }
    }
    change.clear();
}

// Finds the edited positions by their use counts alone, so it needs no list of them. Slots past
// the last position are null and are skipped.
void AccountState::normalizePositionsChanged() {
    // Only a table, chunk and position that no other book shares can hold a change of this book.
    if (!positions_ || positions_.use_count() > 1) return;
    for (auto& chunk : positions_->chunks) {
        if (chunk.use_count() > 1) continue;
        for (auto& entry : *chunk) {
            if (entry && entry.use_count() == 1) entry->normalizeChanged();
        }
    }
}

}  // namespace qv
