/*
 * Streams the live activities of a date window as CSV chunks without holding the whole export in
 * memory. A pool thread takes the row order once, reads the rows page by page and has the pages
 * encoded by further pool jobs. Chunks go out in order, an optional byte order mark first, then
 * the header and the pages, through queued calls to the main thread, where the listener's
 * callbacks run. ActivityStreamRun is shared by the worker, the queued calls and the subscription:
 * its credits hold the worker back and its flag stops it.
 */
#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/tables/activity_records.h"
#include "features/export/data/csv_dataset_rows.h"
#include "features/export/data/csv_export_service.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <deque>

namespace qv {
namespace {

// Each row of a page becomes one bound parameter in fetch(), so raising this also moves the query
// towards SQLite's limit on parameters.
constexpr std::size_t kActivityPage = 1000;
// Pages handed to the listener but not yet taken: the reader waits beyond this, so memory stays flat
// however slowly the listener writes.
constexpr int kPagesInFlight = 4;
// Pages being encoded at once.
constexpr std::size_t kPagesEncoding = 3;

// Held by shared pointer because queued calls can still be waiting after the worker has returned
// or the subscription is gone. The callbacks are set before the worker starts and are called only
// on the main thread.
struct ActivityStreamRun {
    Stream<QByteArray>::DataFn onData;
    Stream<QByteArray>::ErrorFn onError;
    Stream<QByteArray>::DoneFn onDone;
    // Atomic because the subscription sets it while the worker polls it from another thread.
    std::atomic<bool> cancelled{false};
    // One credit is taken for each queued chunk, the byte order mark and header included, and
    // given back after the listener has had it.
    QSemaphore credits{kPagesInFlight};

    // Delivers on the main thread; false once the listener has cancelled.
    bool deliver(QByteArray chunk, const std::shared_ptr<ActivityStreamRun>& self) {
        // Waiting in steps of 50 ms lets the worker notice a cancel even when no credit comes
        // back.
        while (!credits.tryAcquire(1, 50))
            if (cancelled) return false;
        if (cancelled) return false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, chunk = std::move(chunk)] {
                // The listener may have cancelled while the chunk sat in the queue, so the flag is
                // checked again here. The credit is returned either way.
                if (!self->cancelled && self->onData) self->onData(chunk);
                self->credits.release();
            },
            Qt::QueuedConnection);
        return !cancelled;
    }
    // Needs no credit. Qt delivers queued calls from one thread to one object in the order they
    // were posted, so this arrives after the last chunk. A null error means success, and a
    // cancelled run reports neither error nor end.
    void finish(std::exception_ptr error, const std::shared_ptr<ActivityStreamRun>& self) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (self->cancelled) return;
                if (error) {
                    if (self->onError) self->onError(error);
                } else if (self->onDone) {
                    self->onDone();
                }
            },
            Qt::QueuedConnection);
    }
};

QByteArray bytesOf(const std::string& text) {
    // This constructor copies the bytes, so the result outlives the string it was made from.
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A page in the export's order, as CSV rows. A slice of the whole order sorted by the same key is that
// slice again, so the database need not sort it.
QByteArray encodeActivityPage(std::vector<ActivityRecord> page, const csv_rows::CsvLiveLookups& lookups) {
    // fetch() asks for no particular order, so the page is sorted here. The key must stay the same
    // as the ORDER BY in runActivityStream(), or rows would be out of place within their page. The
    // id settles ties, which makes the order definite.
    std::sort(page.begin(), page.end(), [](const ActivityRecord& a, const ActivityRecord& b) {
        if (const int c = a.activityDate.compareTo(b.activityDate)) return c < 0;
        if (const int c = a.createdAt.compareTo(b.createdAt)) return c < 0;
        return a.id < b.id;
    });
    std::string text;
    text.reserve(page.size() * 256);
    for (const auto& a : page) appendCsvStreamRow(text, csv_rows::activityRow(a, lookups));
    return bytesOf(text);
}

// Must not run on the main thread: it blocks on futures and, in deliver(), on credits that only
// the main thread's event loop gives back. Database and encoding errors come out of result() as
// exceptions for the caller to catch; a cancel simply returns early.
void runActivityStream(const std::shared_ptr<db::AppDatabase>& database, const CsvDateWindow& window, bool includeBom,
                       const std::shared_ptr<ActivityStreamRun>& run) {
    // The order is taken once as row numbers, so every page is a handful of key lookups rather than a
    // sort of the whole table, and rows written meanwhile cannot shift later pages.
    auto [lookups, order] = database
                                ->run([window](db::Executor& ex) {
                                    auto lookups = csv_rows::readLiveLookups(ex);
                                    const auto [where, args] = csv_rows::liveActivitiesWhere(window);
                                    std::vector<std::int64_t> order;
                                    for (const auto& r : ex.select("SELECT rowid FROM activity_records " + where +
                                                                       " ORDER BY activity_date, created_at, id",
                                                                   args))
                                        order.push_back(r.at(0).toInt());
                                    return std::make_pair(std::move(lookups), std::move(order));
                                })
                                .result();
    if (includeBom && !run->deliver(QByteArray("\xEF\xBB\xBF"), run)) return;
    std::string text;
    appendCsvStreamRow(text, csv_rows::activityHeader());
    // The header goes out before the first page is requested, so a window without activities still
    // gives a valid CSV file with its column names.
    if (!run->deliver(bytesOf(text), run)) return;

    // Starts the read and returns at once. With 2500 rows, from = 2000 takes the last 500. The ids
    // move into the job, so it does not depend on this frame if the stream is cancelled.
    const auto fetch = [&database, &order](std::size_t from) {
        const std::size_t to = std::min(order.size(), from + kActivityPage);
        std::vector<std::int64_t> ids(order.begin() + std::ptrdiff_t(from), order.begin() + std::ptrdiff_t(to));
        std::sort(ids.begin(), ids.end());  // read in file order
        return database->run([ids = std::move(ids)](db::Executor& ex) {
            // The deletion check is repeated because a row may have been deleted since the order
            // was taken. Its page just gets shorter; the others keep their rows.
            std::string tail = "WHERE deleted_at IS NULL AND rowid IN (";
            db::SqlArgs args;
            args.reserve(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                tail += i ? ",?" : "?";
                args.emplace_back(ids[i]);
            }
            tail += ")";
            return ex.selectRows<ActivityRecord>(tail, args, ids.size());
        });
    };
    // Pages are read one ahead and encoded on several workers at once; they go out in order.
    const auto shared = std::make_shared<const csv_rows::CsvLiveLookups>(std::move(lookups));
    std::deque<QFuture<QByteArray>> encoded;
    // Waits for the oldest page even if a later one is ready, which keeps the output in order. A
    // page whose rows have all been deleted is empty and counts as delivered. The queue must not
    // be empty.
    const auto deliverOldest = [&] {
        QByteArray bytes = encoded.front().result();
        encoded.pop_front();
        return bytes.isEmpty() || run->deliver(std::move(bytes), run);
    };
    QFuture<std::vector<ActivityRecord>> next;
    if (!order.empty()) next = fetch(0);
    for (std::size_t from = 0; from < order.size(); from += kActivityPage) {
        auto page = next.result();
        if (run->cancelled) return;
        // The next read is started before this page is encoded, so the database works while the
        // encoders do.
        if (from + kActivityPage < order.size()) next = fetch(from + kActivityPage);
        // Each job shares ownership of the lookups, so a job still running after an early return
        // has them to read.
        encoded.push_back(QtConcurrent::run(
            [page = std::move(page), shared]() mutable { return encodeActivityPage(std::move(page), *shared); }));
        // With 2500 rows the third page fills the queue and page 0 goes out here; the loop below
        // sends the other two.
        while (encoded.size() >= kPagesEncoding)
            if (!deliverOldest()) return;
    }
    while (!encoded.empty())
        if (!deliverOldest()) return;
}

}  // namespace

Stream<QByteArray> CsvExportService::activityCsvStream(const CsvDateWindow& window, bool includeBom) const {
    // The captures are copies, so the stream does not refer back to the service or to the caller's
    // window.
    return Stream<QByteArray>([database = database_, window, includeBom](Stream<QByteArray>::DataFn onData,
                                                                          Stream<QByteArray>::ErrorFn onError,
                                                                          Stream<QByteArray>::DoneFn onDone) {
        auto run = std::make_shared<ActivityStreamRun>();
        run->onData = std::move(onData);
        run->onError = std::move(onError);
        run->onDone = std::move(onDone);
        QThreadPool::globalInstance()->start([database, window, includeBom, run] {
            try {
                runActivityStream(database, window, includeBom, run);
                run->finish(nullptr, run);
            } catch (...) {
                run->finish(unwrapFutureException(std::current_exception()), run);
            }
        });
        // Cancelling sets the flag and does not wait. The worker stops at its next check, and
        // chunks already queued are dropped on arrival.
        return Subscription([run] { run->cancelled = true; });
    });
}

}  // namespace qv
