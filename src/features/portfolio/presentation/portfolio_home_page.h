#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/state/consumer_widget.h"

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace qv {

class AppPage;
class Chip;
class LabelledDropdown;
struct PortfolioSummary;
template <class T>
class AsyncValueView;

// The holdings page: the summary card, the filter bar, the totals of what passes the filters, the
// treemap, the allocation and the holdings grouped and sorted as chosen; a table from 900 px wide,
// tiles below. Holdings of holdings-tracked accounts offer the quick edit.
class PortfolioHomePage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<void(const std::string& location)> go;
        std::function<std::string(const std::string& assetId)> assetRoute;
    };
    static constexpr int kWideFrom = 900;

    explicit PortfolioHomePage(Navigation navigation = {}, QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    bool isWide() const;
    // Portfolios with more holdings than this get their figures on a worker; fewer show in the first frame.
    void setInlineHoldings(int count) { inlineHoldings_ = count; }

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildContent(const PortfolioSummary& summary, QWidget* previous);
    void editHolding(std::size_t entryIndex);
    void openAsset(const std::string& assetId);

    struct Parts;
    struct HomeJob;
    Navigation navigation_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<PortfolioSummary>* view_ = nullptr;
    std::shared_ptr<Parts> parts_;
    std::shared_ptr<HomeJob> job_;
    int inlineHoldings_ = 300;
    bool builtWide_ = false;
};

}  // namespace qv
