#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/portfolio/presentation/realized_gains_model.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The page's filters: kept while the app runs, never stored.
extern const StateProvider<std::optional<std::int64_t>> realizedGainsYearProvider;
extern const StateProvider<std::optional<std::string>> realizedGainsAccountProvider;
extern const StateProvider<RealizedGrouping> realizedGainsGroupingProvider;

// Every lot disposal for the chosen year and account, grouped by symbol, account or month, with
// base-currency totals and the CSV export.
class RealizedGainsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit RealizedGainsPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    const RealizedGainsReport* report() const { return report_ ? &*report_ : nullptr; }
    // Encodes the report for the current filters and hands it to the file saver.
    void exportCsv();

protected:
    void build() override;

private:
    QWidget* buildContent(const RealizedGainsReport& report, QWidget* previous);

    AppPage* appPage_ = nullptr;
    AsyncValueView<RealizedGainsReport>* view_ = nullptr;
    std::optional<RealizedGainsReport> report_;
    std::vector<std::pair<std::string, std::string>> accountChoices_;  // id, name
};

}  // namespace qv
