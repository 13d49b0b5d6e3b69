#pragma once

#include <functional>
#include <string>

#include "platform/state/consumer_widget.h"

class QToolButton;

namespace qv {

class AppPage;
struct PortfolioSummary;
template <class T>
class AsyncValueView;

// The fixed overview of the portfolio: quote-sync progress, portfolio selector, summary, net worth with
// its period return, accounts, performance, allocation, quick actions and the top holdings.
class DashboardPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<void(const std::string& location)> go;
        std::function<void(const std::string& assetId)> openAsset;
    };

    explicit DashboardPage(Navigation navigation = {}, QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    // The desktop form of pull-to-refresh (the refresh button, F5, Ctrl+R): a quote sync, then a fresh
    // summary. A refresh already running is not started again.
    void refresh();
    bool isRefreshing() const { return refreshing_; }

protected:
    void build() override;

private:
    QWidget* buildContent(const PortfolioSummary& summary);

    Navigation navigation_;
    AppPage* appPage_ = nullptr;
    QToolButton* privacy_ = nullptr;
    QToolButton* manage_ = nullptr;
    QToolButton* refresh_ = nullptr;
    AsyncValueView<PortfolioSummary>* view_ = nullptr;
    bool privacyOn_ = false;
    bool refreshing_ = false;
    bool awaitingSummary_ = false;  // the sync is done; the refresh ends with the next summary
};

}  // namespace qv
