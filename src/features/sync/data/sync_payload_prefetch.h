#pragma once

#include "features/sync/data/sync_apply_mappers.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

class Clock;
struct SyncApplyEvent;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// Decodes the payloads of a large batch's upserts on other threads, a window of events ahead of the writes,
// so that the database thread only writes. A window is let go once the writes have moved past it, so a
// snapshot's batch never holds more than two windows of decoded payloads. A payload that does not decode
// fails only when its event is written, as it would without the prefetch: a skipped event never fails.
class PayloadPrefetch {
public:
    static constexpr std::size_t kWindow = 512;
    static constexpr std::size_t kThreadsPerWindow = 4;

    // Starts on the first window at once, so that it decodes while the database thread still reads.
    explicit PayloadPrefetch(const std::vector<SyncApplyEvent>& events) : events_(events), slots_(events.size()) {
        start(0, kNone);
    }
    PayloadPrefetch(const PayloadPrefetch&) = delete;
    PayloadPrefetch& operator=(const PayloadPrefetch&) = delete;
    ~PayloadPrefetch() { waitAll(); }

    // Worth the threads from a few hundred events: a pulled page's writes then start after the first half
    // of its decoding and the rest is decoded beside them.
    static bool pays(const std::vector<SyncApplyEvent>& events) { return events.size() >= kWindow / 2; }

    // Writes the upsert at `index` from what was prepared for it; a decoding failure is thrown here.
    void write(db::Executor& ex, db::AppDatabase& db, const Clock& clock, std::size_t index);
    // The single row the upsert at `index` writes, once decoded; nothing for one that failed to decode or
    // writes otherwise. Good until the writes move to a later window.
    const SyncUpsertRow* row(std::size_t index);
    static std::size_t windowOf(std::size_t index) { return index / kWindow; }

private:
    // The row to write, built ahead; the decoded payload only for the kinds that write several rows.
    struct Slot {
        std::optional<SyncUpsertRow> row;
        nlohmann::json payload;
        std::exception_ptr failure;
    };

    void decodeRange(std::size_t from, std::size_t to);
    std::pair<std::size_t, std::size_t> slice(std::size_t window, std::size_t part) const;
    void release(std::size_t window);
    void start(std::size_t window, std::size_t done);
    void waitAll();
    void moveTo(std::size_t window);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::vector<SyncApplyEvent>& events_;
    std::vector<Slot> slots_;
    std::vector<std::future<void>> pending_;  // after the slots: joined before the slots they write go
    std::size_t current_ = kNone;              // the window the writes are in
    std::size_t started_ = kNone;              // the window under way on the helper threads
};

}  // namespace qv
