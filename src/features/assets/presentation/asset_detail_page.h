#pragma once

#include "core/database/tables/asset_records.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QToolButton;

namespace qv {

class AppCard;
class AppPage;
class AssetPriceChart;
class Decimal;
class ExpandableRow;
template <class T>
class AsyncValueView;

// The price text of the asset page: 4 fraction digits below 1 in magnitude, else 2, no currency; "+" before
// a positive value when `signedValue`; the mask in privacy mode.
QString formatPriceOnly(const QWidget* context, const Decimal& value, bool signedValue = false);

// The page of one asset: its latest price and the day's change, the price chart, the open positions, lots
// and disposals, classifications, recent activities and stored quotes. The title bar edits the profile and
// adds a quote.
class AssetDetailPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<std::string(const std::string& activityId)> activityRoute;
    };

    explicit AssetDetailPage(std::string assetId, Navigation navigation = {}, QWidget* parent = nullptr);

    const std::string& assetId() const { return assetId_; }
    AppPage* appPage() const { return appPage_; }
    AssetPriceChart* chart() const { return chart_; }

    // The title-bar actions.
    void editProfile();
    void addQuote();

protected:
    void build() override;

private:
    // A watched value; a provider that throws counts as failed.
    template <class H>
    typename H::Value watchSafely(const H& handle) {
        try {
            return watch(handle);
        } catch (...) {
            return H::Value::error(std::current_exception());
        }
    }
    QWidget* buildBody(const std::optional<AssetRecord>& asset, QWidget* previous);
    void updateHeader(const AssetRecord& asset);
    void updateChart();
    void updatePositions();
    void updateLots();
    void updateClassification(const AssetRecord& asset);
    void updateActivities();
    void updateQuotes(const AssetRecord& asset);
    void quotesChanged();

    std::string assetId_;
    Navigation navigation_;
    std::optional<AssetRecord> asset_;
    bool advanced_ = false;
    bool classification_ = false;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::optional<AssetRecord>>* view_ = nullptr;
    QToolButton* editAction_ = nullptr;
    QToolButton* quoteAction_ = nullptr;
    QWidget* body_ = nullptr;
    AppCard* header_ = nullptr;
    AppCard* chartCard_ = nullptr;
    QWidget* chartEmpty_ = nullptr;
    QWidget* chartLoading_ = nullptr;
    QWidget* chartShown_ = nullptr;
    AssetPriceChart* chart_ = nullptr;
    QLabel* chartRange_ = nullptr;
    QLabel* chartNote_ = nullptr;
    QWidget* chartNoteRow_ = nullptr;
    AppCard* positions_ = nullptr;
    AppCard* lots_ = nullptr;
    AppCard* classificationCard_ = nullptr;
    AppCard* activities_ = nullptr;
    AppCard* quotes_ = nullptr;
    ExpandableRow* quotesRow_ = nullptr;
};

}  // namespace qv
