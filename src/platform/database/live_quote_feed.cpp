#include "platform/database/live_quote_feed.h"

#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/quote_records.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

namespace {

// The one watched query of the quote table of one database, shared by its listeners. It lives while someone
// listens (each subscription holds it) and keeps its database open meanwhile. Used on the database's thread.
class LiveQuoteFeed : public std::enable_shared_from_this<LiveQuoteFeed> {
public:
    explicit LiveQuoteFeed(std::shared_ptr<db::AppDatabase> database) : database_(std::move(database)) {}

    Subscription listen(Stream<QuoteRows>::DataFn onData, Stream<QuoteRows>::ErrorFn onError) {
        auto entry = std::make_shared<Entry>(Entry{std::move(onData), std::move(onError)});
        entries_.push_back(entry);
        if (!started_) {
            start();
        } else if (last_) {
            if (last_->rows) {
                deliverData(*entry, *last_->rows);
            } else {
                deliverError(*entry, last_->error);
            }
        }
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([self = shared_from_this(), weakEntry] {
            auto e = weakEntry.lock();
            if (!e) return;
            e->active = false;
            std::erase(self->entries_, e);
        });
    }

private:
    struct Entry {
        Stream<QuoteRows>::DataFn onData;
        Stream<QuoteRows>::ErrorFn onError;
        bool active = true;
    };
    // The last outcome, for listeners that join later.
    struct Outcome {
        std::optional<QuoteRows> rows;
        std::exception_ptr error;
    };

    void start() {
        started_ = true;
        std::weak_ptr<LiveQuoteFeed> weak = weak_from_this();
        // After the first read, only the rows written since are read again. The first may come with the
        // ledger's, read beside it.
        auto live = std::make_shared<db::LiveQuoteRows>();
        database_->setReadBeside(live);
        handle_ = database_->watch<QuoteRows>(
            [live](db::Executor& ex) { return live->read(ex); },
            {QuoteRecordsTable::info().name()},
            [weak](const QuoteRows& rows) {
                if (auto self = weak.lock()) self->publish(Outcome{rows, nullptr});
            },
            [weak](const std::exception_ptr& error) {
                if (auto self = weak.lock()) self->publish(Outcome{std::nullopt, error});
            });
    }

    void publish(Outcome outcome) {
        last_ = std::move(outcome);
        const Outcome current = *last_;  // a listener may add or cancel listeners meanwhile
        const auto entries = entries_;
        for (const auto& e : entries) {
            if (!e->active) continue;
            if (current.rows) {
                deliverData(*e, *current.rows);
            } else {
                deliverError(*e, current.error);
            }
        }
    }

    // One listener's failure is its own: the others still get the rows.
    static void deliverData(Entry& e, const QuoteRows& rows) {
        if (!e.onData) return;
        try {
            e.onData(rows);
        } catch (...) {
            deliverError(e, std::current_exception());
        }
    }
    static void deliverError(Entry& e, const std::exception_ptr& error) {
        if (!e.onError) return;
        try {
            e.onError(error);
        } catch (...) {
        }
    }

    std::shared_ptr<db::AppDatabase> database_;
    db::WatchHandle handle_;
    bool started_ = false;
    std::optional<Outcome> last_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// The live feed of a database, made on first use.
std::shared_ptr<LiveQuoteFeed> feedOf(const std::shared_ptr<db::AppDatabase>& database) {
    struct Registry {
        std::mutex mutex;
        std::vector<std::pair<std::weak_ptr<db::AppDatabase>, std::weak_ptr<LiveQuoteFeed>>> feeds;
    };
    static auto* registry = new Registry();  // never destroyed: feeds may end during exit
    std::lock_guard lock(registry->mutex);
    std::erase_if(registry->feeds, [](const auto& f) { return f.second.expired(); });
    for (const auto& [owner, feed] : registry->feeds) {
        if (owner.lock() != database) continue;
        if (auto live = feed.lock()) return live;
    }
    auto feed = std::make_shared<LiveQuoteFeed>(database);
    registry->feeds.emplace_back(database, feed);
    return feed;
}

}  // namespace

Stream<QuoteRows> liveQuoteStream(const std::shared_ptr<db::AppDatabase>& database) {
    return Stream<QuoteRows>(
        [database](Stream<QuoteRows>::DataFn onData, Stream<QuoteRows>::ErrorFn onError, Stream<QuoteRows>::DoneFn) {
            return feedOf(database)->listen(std::move(onData), std::move(onError));
        });
}

}  // namespace qv
