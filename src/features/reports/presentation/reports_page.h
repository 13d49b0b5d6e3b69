#pragma once

#include <QPointer>

#include <QList>

#include <functional>
#include <memory>
#include <string>

#include "platform/state/consumer_widget.h"

namespace qv {

class AppPage;
class KernelResult;
class PerformanceBlock;
class PopupMenuButton;
class ReportsPage;
class ReportsRangeSelector;
struct PortfolioSummary;
template <class T>
class AsyncValueView;

// What a report card placed in the reports page is built from.
struct ReportsCardContext {
    const PortfolioSummary& summary;
    std::shared_ptr<const KernelResult> kernel;  // null while there is none
    std::function<void(const std::string& location)> push;
    ReportsPage* page;  // a card that reads a provider watches it through the page
};
using ReportsCardBuilder = std::function<QList<QWidget*>(const ReportsCardContext&)>;

// The report cards that sit in the page's fixed places; each builder may give nothing.
struct ReportsPageCards {
    ReportsCardBuilder analytics;   // under the summary, only with a kernel result
    ReportsCardBuilder charges;     // under the performance block
    ReportsCardBuilder allocation;  // last
};

// The analytics card with the allocation by taxonomy under it, the charges of all live activities and the
// holdings' allocation card.
ReportsPageCards summaryReportCards();

// The reports of the selected portfolio on one scrolling page: the summary, the report cards, the range
// with the performance figures and the benchmark comparison. The app bar chooses the measure profile.
class ReportsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ReportsPage(std::function<void(const std::string& location)> push = {}, ReportsPageCards cards = {},
                         QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    PopupMenuButton* profileMenu() const { return profile_; }
    ReportsRangeSelector* rangeSelector() const;
    PerformanceBlock* performanceBlock() const;

    // For the card builders, while the page builds: reads a provider and rebuilds the page when it changes.
    template <class H>
    typename H::Value watchForCard(const H& handle) {
        return watch(handle);
    }
    // For a card whose figures came from a worker: builds the page again.
    void rebuildForCard() { scheduleRebuild(); }

protected:
    void build() override;

private:
    QWidget* buildContent(const PortfolioSummary& summary, QWidget* previous);

    std::function<void(const std::string&)> push_;
    ReportsPageCards cards_;
    AppPage* appPage_ = nullptr;
    PopupMenuButton* profile_ = nullptr;
    AsyncValueView<PortfolioSummary>* view_ = nullptr;
    // Parts of the data view, which the empty or error state replaces (and deletes).
    QPointer<QWidget> list_;
    QPointer<QWidget> summaryHost_;
    QPointer<QWidget> analyticsHost_;
    QPointer<ReportsRangeSelector> range_;
    QPointer<PerformanceBlock> performance_;
    QPointer<QWidget> chargesHost_;
    QPointer<QWidget> allocationHost_;
};

}  // namespace qv
