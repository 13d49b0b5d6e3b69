#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "features/portfolio/domain/kernel/aggregate.h"

namespace qv {

class KernelResult;

// The headline figures of a summary: total value, total gain, cost, cash, unrealized, and the
// note on missing or converted rates.
class PortfolioSummaryCard : public QWidget {
    Q_OBJECT
public:
    // `context` gives the language and locale when the card is made before it has a parent.
    PortfolioSummaryCard(const PortfolioSummary& summary, const QWidget* context, QWidget* parent = nullptr);
};

// The allocation by asset class, sector or country with a chooser; nullptr when the report has no
// slices at all. A line leads (through `push`) to the allocation detail location.
QWidget* createAllocationOverview(const KernelResult& result, const PortfolioSummary& summary,
                                  std::function<void(const std::string& location)> push,
                                  const QWidget* context = nullptr);

// "/reports/allocation?group=" + group + "&key=" + the key encoded as a URI component.
std::string allocationDetailLocation(const std::string& group, const std::string& key);

}  // namespace qv
