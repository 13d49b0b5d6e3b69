#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"
#include "portfolio/presentation/realized_gains_model.h"

#include <QFuture>

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The page's filters: kept while the app runs, never stored.
extern const StateProvider<std::optional<std::int64_t>> realizedGainsYearProvider;
extern const StateProvider<std::optional<std::string>> realizedGainsAccountProvider;
extern const StateProvider<RealizedGrouping> realizedGainsGroupingProvider;
// The report for the filters, built on a worker (50,000 disposals take tens of milliseconds) and
// kept until an input changes, so rebuilding the page never recomputes it.
extern const FutureProvider<std::shared_ptr<const RealizedGainsReport>> realizedGainsProvider;

// Every lot disposal for the chosen year and account, grouped by symbol, account or month, with
// base-currency totals and the CSV export.
class RealizedGainsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit RealizedGainsPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    const RealizedGainsReport* report() const { return report_.get(); }
    // Encodes the report for the current filters and hands it to the file saver; the returned future
    // finishes when the saver has answered.
    QFuture<void> exportCsv();

protected:
    void build() override;

private:
    using ReportPtr = std::shared_ptr<const RealizedGainsReport>;
    QWidget* buildContent(const ReportPtr& report, QWidget* previous);

    AppPage* appPage_ = nullptr;
    AsyncValueView<ReportPtr>* view_ = nullptr;
    ReportPtr report_;
    std::vector<std::pair<std::string, std::string>> accountChoices_;  // id, name
};

}  // namespace qv
