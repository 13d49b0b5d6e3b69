/*
 * Serves writes and row lookups from slots, one per event, which helper threads fill a window at a
 * time. A call for an event outside the current window goes through moveTo, which joins the
 * helpers, makes that window current and sets them on the next one. The slots are shared without a
 * lock: the caller reads the current window only after the join, while the helpers work on other
 * windows. Calls therefore belong on one thread, in rising order of index.
 */
#include "features/sync/data/sync_payload_prefetch.h"

#include "core/database/executor.h"
#include "features/sync/domain/sync_apply_event.h"

#include <algorithm>

namespace qv {

void PayloadPrefetch::write(db::Executor& ex, db::AppDatabase& db, const Clock& clock, std::size_t index) {
    const std::size_t window = windowOf(index);
    if (window != current_) moveTo(window);
    const Slot& slot = slots_[index];
    // Tested before the row: a failed slot has neither a row nor a payload, and would otherwise be
    // written from an empty one.
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (slot.row)
        ex.upsertWithoutChecks(*slot.row->table, slot.row->values);
    else
        writeSyncUpsert(ex, db, clock, events_[index], slot.payload);
}

const SyncUpsertRow* PayloadPrefetch::row(std::size_t index) {
    if (events_[index].op != SyncOperation::upsert) return nullptr;
    const std::size_t window = windowOf(index);
    if (window != current_) moveTo(window);
    const Slot& slot = slots_[index];
    return slot.failure || !slot.row ? nullptr : &*slot.row;
}

void PayloadPrefetch::decodeRange(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (events_[i].op != SyncOperation::upsert) continue;
        try {
            auto payload = decodeSyncPayload(events_[i].payload);
            slots_[i].row = syncUpsertRow(events_[i], payload);
            if (!slots_[i].row) slots_[i].payload = std::move(payload);
        } catch (...) {
            slots_[i].failure = std::current_exception();
        }
    }
}

std::pair<std::size_t, std::size_t> PayloadPrefetch::slice(std::size_t window, std::size_t part) const {
    // The last window may be short: with 700 events, window 1 runs from 512 to 700 and its parts
    // start at 512, 559, 606 and 653. A window that starts past the last event must not be asked
    // for, as `to - from` would wrap.
    const std::size_t from = window * kWindow, to = std::min(events_.size(), from + kWindow);
    return {from + (to - from) * part / kThreadsPerWindow, from + (to - from) * (part + 1) / kThreadsPerWindow};
}

void PayloadPrefetch::release(std::size_t window) {
    const auto [from, to] = std::pair{slice(window, 0).first, slice(window, kThreadsPerWindow - 1).second};
    for (std::size_t i = from; i < to; ++i) slots_[i] = Slot{};
}

// Decodes `window` and lets go of the one `done` (the writes are past it), both on the helper threads: a tree
// freed on the database thread would cost it as much as decoding it.
void PayloadPrefetch::start(std::size_t window, std::size_t done) {
    started_ = window;
    // Past the last event no helper starts, so `done` then keeps its slots until the object goes.
    if (window * kWindow >= events_.size()) return;
    for (std::size_t k = 0; k < kThreadsPerWindow; ++k) {
        const auto decode = slice(window, k);
        const auto gone = done == kNone ? std::pair<std::size_t, std::size_t>{0, 0} : slice(done, k);
        pending_.push_back(std::async(std::launch::async, [this, decode, gone] {
            for (std::size_t i = gone.first; i < gone.second; ++i) slots_[i] = Slot{};
            decodeRange(decode.first, decode.second);
        }));
    }
}

void PayloadPrefetch::waitAll() {
    for (auto& job : pending_)
        if (job.valid()) job.wait();  // decodeRange keeps its failures in the slots
    pending_.clear();
}

void PayloadPrefetch::moveTo(std::size_t window) {
    if (started_ != window) {
        // The first window, or one after a window none of whose events were written: start from here.
        waitAll();
        if (current_ != kNone) release(current_);
        if (started_ != kNone && started_ * kWindow < events_.size()) release(started_);
        current_ = kNone;
        start(window, kNone);
    }
    waitAll();
    const std::size_t done = current_;
    current_ = window;
    start(window + 1, done);
}

}  // namespace qv
