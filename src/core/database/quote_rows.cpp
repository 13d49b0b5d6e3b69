#include "core/database/quote_rows.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// Freeing a million rows takes the UI thread tens of milliseconds; small lists are freed where they end.
constexpr std::size_t kReleaseAsideFrom = 4096;

// One thread that frees large lists handed to it, in order. It is never stopped: lists still queued at exit
// go with the process.
class Releaser {
public:
    static Releaser& instance() {
        static Releaser* releaser = new Releaser();  // never destroyed, so late releases still find it
        return *releaser;
    }

    void release(const std::vector<QuoteRecord>* rows) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(rows);
        }
        cv_.notify_one();
    }

private:
    Releaser() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            const std::vector<QuoteRecord>* rows = nullptr;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                rows = queue_.front();
                queue_.pop_front();
            }
            delete rows;
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<const std::vector<QuoteRecord>*> queue_;
};

void releaseRows(const std::vector<QuoteRecord>* rows) {
    if (rows->size() < kReleaseAsideFrom) {
        delete rows;
        return;
    }
    try {
        Releaser::instance().release(rows);
    } catch (...) {
        delete rows;  // no thread to hand it to
    }
}

const std::vector<QuoteRecord>& noRows() {
    static const std::vector<QuoteRecord> none;
    return none;
}

}  // namespace

QuoteRows::QuoteRows(std::vector<QuoteRecord> rows)
    : rows_(new std::vector<QuoteRecord>(std::move(rows)), &releaseRows) {}

const std::vector<QuoteRecord>& QuoteRows::rows() const {
    return rows_ ? *rows_ : noRows();
}

std::shared_ptr<const std::vector<QuoteRecord>> QuoteRows::shared() const {
    if (rows_) return rows_;
    return std::shared_ptr<const std::vector<QuoteRecord>>(std::shared_ptr<void>(), &noRows());
}

}  // namespace qv
