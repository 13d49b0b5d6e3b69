#pragma once

#include "portfolio/presentation/asset_search_model.h"

#include <QPointer>

class QObject;
class QTimer;

namespace qv {

class AssetSearchService;

// The debounce on a single-shot QTimer owned by `owner`.
class QtAssetSearchTimer : public AssetSearchTimer {
public:
    explicit QtAssetSearchTimer(QObject* owner);
    ~QtAssetSearchTimer() override;
    void start(int ms, std::function<void()> run) override;
    void cancel() override;

private:
    QPointer<QTimer> timer_;
    std::function<void()> run_;
};

// The search service on the thread pool (its calls block); answers arrive on the context's thread
// and are dropped once the context is gone.
class ServiceAssetSearchBackend : public AssetSearchBackend {
public:
    ServiceAssetSearchBackend(std::shared_ptr<AssetSearchService> service, QObject* context);
    void search(const std::string& query, std::function<void(std::vector<SearchResult>)> done,
                std::function<void(std::exception_ptr)> failed) override;
    void latest(const SearchResult& hit, std::function<void(std::optional<MarketQuote>)> done) override;

private:
    std::shared_ptr<AssetSearchService> service_;
    QPointer<QObject> context_;
};

}  // namespace qv
