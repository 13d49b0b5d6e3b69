/*
 * Puts the debounce on the Qt event loop and the blocking service calls on the thread pool. Each
 * backend call copies its input into a pool task, and whenFinished hands the finished future to
 * the context object, where its value or exception is unpacked into the caller's callback.
 */
#include "portfolio/presentation/asset_search_backends.h"

#include "core/async/continue_on.h"
#include "portfolio/data/asset_search_service.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

QtAssetSearchTimer::QtAssetSearchTimer(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setSingleShot(true);
    // The lambda holds a raw this, while the timer belongs to the owner and can outlive this
    // wrapper, hence the stop() in the destructor.
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        // Moved out before it runs, so that a run which calls start() again sets a fresh run_
        // instead of replacing the function being executed.
        auto run = std::move(run_);
        run_ = nullptr;
        if (run) run();
    });
}

QtAssetSearchTimer::~QtAssetSearchTimer() {
    if (timer_) timer_->stop();
}

void QtAssetSearchTimer::start(int ms, std::function<void()> run) {
    if (!timer_) return;
    run_ = std::move(run);
    timer_->start(ms);
}

void QtAssetSearchTimer::cancel() {
    run_ = nullptr;
    if (timer_) timer_->stop();
}

ServiceAssetSearchBackend::ServiceAssetSearchBackend(std::shared_ptr<AssetSearchService> service, QObject* context)
    : service_(std::move(service)), context_(context) {}

void ServiceAssetSearchBackend::search(const std::string& query, std::function<void(std::vector<SearchResult>)> done,
                                       std::function<void(std::exception_ptr)> failed) {
    if (!context_) return;
    auto service = service_;
    // The task holds its own reference to the service, which therefore stays alive until the call
    // returns even if the backend is destroyed meanwhile.
    QFuture<std::vector<SearchResult>> running = QtConcurrent::run([service, query] { return service->search(query); });
    whenFinished(running, context_.data(),
                 [done = std::move(done), failed = std::move(failed)](QFuture<std::vector<SearchResult>> f) {
                     std::vector<SearchResult> hits;
                     try {
                         // result() rethrows here what the service threw on the pool thread.
                         hits = f.result();
                     } catch (...) {
                         failed(unwrapFutureException(std::current_exception()));
                         return;
                     }
                     done(std::move(hits));
                 });
}

void ServiceAssetSearchBackend::latest(const SearchResult& hit, std::function<void(std::optional<MarketQuote>)> done) {
    if (!context_) return;
    auto service = service_;
    QFuture<std::optional<MarketQuote>> running = QtConcurrent::run([service, hit] { return service->latest(hit); });
    whenFinished(running, context_.data(), [done = std::move(done)](QFuture<std::optional<MarketQuote>> f) {
        std::optional<MarketQuote> quote;
        try {
            quote = f.result();
        } catch (...) {
            // A price that cannot be had is none.
        }
        done(std::move(quote));
    });
}

}  // namespace qv
