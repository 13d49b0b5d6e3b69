#pragma once

// The reports page's cards over net worth, income, allocation, classification, charges and holding
// weights, and the metric block every report figure uses. They compute no figures of their own: the
// numbers come from the analytics; the cards choose, order, label and format them.

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class KernelResult;
struct AllocationSlice;
struct ChargesSummary;
struct HoldingResult;
struct PortfolioSummary;
struct TaxonomyCategoryRecord;
struct TaxonomyRecord;
template <class T>
class SharedList;
using ReportPush = std::function<void(const std::string& location)>;

// A block 130 wide: the label in small muted text above the value in bold title text, in the market
// up colour when `up` is true, the down colour when false, the text colour without it.
QWidget* createReportMetric(const QString& label, const QString& value, std::optional<bool> up,
                            const QWidget* context);

// Net worth, assets, liabilities and income of every account of the result, the six report links
// and the allocation of the summary by class, instrument type, risk and custom group.
QWidget* createAnalyticsCard(const KernelResult& result, const PortfolioSummary& summary, ReportPush push,
                             const QWidget* context);

// One slice: label, weight, value and a chevron; a click opens the slice's holdings.
QWidget* createAllocationLine(const QString& label, const std::string& key, const AllocationSlice& slice,
                              const QString& currency, const std::string& group, ReportPush push,
                              const QWidget* context);

// The allocation by the categories of each taxonomy that has assignments; nullptr when none remains.
QWidget* createTaxonomyAllocationSections(const PortfolioSummary& summary, const std::vector<TaxonomyRecord>& taxonomies,
                                          const std::vector<TaxonomyCategoryRecord>& categories,
                                          const std::map<std::string, std::map<std::string, std::string>>& assignments,
                                          ReportPush push, const QWidget* context);

// Fee and tax totals per label, with a button that copies them as CSV to the clipboard.
QWidget* createChargesCard(const ChargesSummary& charges, const QWidget* context);

// The holdings' weights: a doughnut of the six largest with its legend, and a row with a bar for
// every holding.
QWidget* createAllocationCard(const std::vector<HoldingResult>& holdings, const QWidget* context);
// The same over a shared list, which the painted rows keep rather than copy.
QWidget* createAllocationCard(const SharedList<HoldingResult>& holdings, const QWidget* context);

}  // namespace qv
