/*
 * Turns the rows of a running statement into results on several threads. The reading thread
 * captures rows into blocks, hands each full block to Qt's global thread pool, and builds one
 * itself when too many are waiting. `finish` builds what is left, waits for the rest and gives the
 * results in the order the rows were read. One mutex guards the block list and its counters, while
 * the build function runs outside it and must therefore bear being called from several threads at
 * once.
 */
#include "core/database/parallel_row_builder.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace qv::db {

// Only an estimate: deleted rows leave it too high, an empty table gives null and so 0, and a
// negative rowid is raised to 0.
std::size_t rowCountHint(Executor& ex, const TableInfo& table) {
    const auto largest = ex.selectValue("SELECT max(rowid) FROM " + table.name());
    if (!largest || largest->isNull()) return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(largest->toInt(), 0));
}

void CapturedRows::add(const StatementRow& row) {
    // The first row sets the width for the whole block, so every row added must have the same
    // number of columns.
    if (rows_ == 0) width_ = row.size();
    row.capture(columns_, bytes_);
    ++rows_;
}

// Each pool task holds its own reference to this state, so a task that starts after the builder is
// gone still finds it and sees that its block is taken.
struct ParallelRowBuilder::Shared {
    enum class State { Waiting, Building, Built };
    struct Block {
        std::unique_ptr<CapturedRows> rows;
        State state = State::Waiting;
        std::shared_ptr<void> result;
        std::exception_ptr failure;
    };

    explicit Shared(Build b) : build(std::move(b)) {}

    const Build build;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> blocks;  // references stay valid as blocks are added
    // Only moves forward, since a block never returns to Waiting.
    std::size_t firstWaiting = 0;
    std::size_t waiting = 0;
    std::size_t built = 0;

    // Builds block `index` unless another thread took it; false when there was nothing to do.
    bool buildBlock(std::size_t index) {
        Block* block = nullptr;
        {
            std::lock_guard lock(mutex);
            // Checking and changing the state under one lock gives the block to a single thread,
            // which may then read its rows without the lock.
            if (index >= blocks.size() || blocks[index].state != State::Waiting) return false;
            block = &blocks[index];
            block->state = State::Building;
            --waiting;
        }
        std::shared_ptr<void> result;
        std::exception_ptr failure;
        try {
            result = build(*block->rows);
        } catch (...) {
            // An exception must not leave a pool thread, so it is kept with the block for `finish`
            // to throw again.
            failure = std::current_exception();
        }
        std::unique_ptr<CapturedRows> done;
        {
            std::lock_guard lock(mutex);
            done = std::move(block->rows);
            block->result = std::move(result);
            block->failure = failure;
            block->state = State::Built;
            ++built;
        }
        changed.notify_all();
        return true;  // the captured rows are freed here, outside the lock
    }

    // The oldest block no thread has taken yet, or none.
    std::size_t oldestWaiting() {
        std::lock_guard lock(mutex);
        while (firstWaiting < blocks.size() && blocks[firstWaiting].state != State::Waiting) ++firstWaiting;
        // With nothing waiting this equals the number of blocks, an index that `buildBlock`
        // answers with false.
        return firstWaiting;
    }
};

ParallelRowBuilder::ParallelRowBuilder(Build build, std::size_t rowsPerBlock)
    : shared_(std::make_shared<Shared>(std::move(build))), rowsPerBlock_(std::max<std::size_t>(rowsPerBlock, 1)) {}

ParallelRowBuilder::~ParallelRowBuilder() {
    // Left early (the statement failed): blocks nobody took are dropped, blocks being built are waited for,
    // since their rows belong to this read.
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    for (auto& b : s.blocks)
        if (b.state == Shared::State::Waiting) {
            // Marked as built, a dropped block is refused by the pool task that still comes for
            // it, and the count below can be reached.
            b.state = Shared::State::Built;
            b.rows.reset();
            --s.waiting;
            ++s.built;
        }
    s.changed.wait(lock, [&] { return s.built == s.blocks.size(); });
}

void ParallelRowBuilder::add(const StatementRow& row) {
    if (!filling_) filling_ = std::make_unique<CapturedRows>();
    filling_->add(row);
    if (filling_->size() >= rowsPerBlock_) dispatch();
}

void ParallelRowBuilder::dispatch() {
    Shared& s = *shared_;
    QThreadPool& pool = *QThreadPool::globalInstance();
    std::size_t index = 0;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(s.mutex);
        index = s.blocks.size();
        // The move leaves `filling_` empty, so the next `add` starts a new block.
        s.blocks.push_back({std::move(filling_), Shared::State::Waiting, nullptr, nullptr});
        waiting = ++s.waiting;
    }
    pool.start([shared = shared_, index] { shared->buildBlock(index); });
    // The pool is behind: build the oldest waiting block here rather than hold ever more captured rows.
    const auto limit = static_cast<std::size_t>(std::max(pool.maxThreadCount(), 1)) * 2;
    if (waiting > limit) s.buildBlock(s.oldestWaiting());
}

std::vector<std::shared_ptr<void>> ParallelRowBuilder::finish() {
    Shared& s = *shared_;
    if (filling_ && filling_->size() > 0) dispatch();
    filling_.reset();
    // Another thread may take the block between the two calls and end this loop early; blocks
    // still waiting then are built by their own pool tasks.
    while (s.buildBlock(s.oldestWaiting())) {
    }
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.built == s.blocks.size(); });
    std::vector<std::shared_ptr<void>> results;
    results.reserve(s.blocks.size());
    for (auto& b : s.blocks) {
        // The failure thrown is that of the earliest block in row order, not the first one to
        // happen.
        if (b.failure) std::rethrow_exception(b.failure);
        results.push_back(std::move(b.result));
    }
    return results;
}

}  // namespace qv::db
