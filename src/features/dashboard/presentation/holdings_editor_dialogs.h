#pragma once

// The small modal dialogs of the holdings widget editors. Each completes with the new value on Save and
// with nothing on Cancel or dismissal; none writes anything itself.

#include "features/dashboard/domain/holdings_display_modes.h"
#include "features/dashboard/domain/holdings_kit_models.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace qv {

struct DashboardAccountSelection {
    bool all = true;
    std::vector<std::string> accountIds;  // empty when all; sorted otherwise
    bool operator==(const DashboardAccountSelection&) const = default;
};

// The account dialog's choice, kept apart from its rows so the rules are plain to test.
class DashboardAccountSelectionState {
public:
    DashboardAccountSelectionState(bool all, std::set<std::string> ids) : all_(all), ids_(std::move(ids)) {}
    bool all() const { return all_; }
    const std::set<std::string>& ids() const { return ids_; }
    bool isChecked(const std::string& id) const { return all_ || ids_.contains(id); }
    // Loaded accounts counted as selected (ids of accounts no longer listed are not counted).
    int selectedCount(const std::vector<std::string>& loadedIds) const;
    // The select-all row: true checked, false unchecked, none mixed.
    std::optional<bool> selectAllState(const std::vector<std::string>& loadedIds) const;
    void tapSelectAll(const std::vector<std::string>& loadedIds);
    // Ticking the last unticked account becomes "all accounts", which also covers later ones.
    void toggleAccount(const std::string& id, bool checked, const std::vector<std::string>& loadedIds);
    DashboardAccountSelection result() const;

private:
    bool all_;
    std::set<std::string> ids_;
};

// A threshold field: trimmed, every "," removed, read as a decimal and divided by 100.
std::optional<double> parseThresholdField(const QString& text);
// Valid only when all three parse and 0 < low < medium < high.
std::optional<HoldingRiskThresholds> thresholdsFromFields(const QString& low, const QString& medium,
                                                         const QString& high);

// The display currencies offered after "follow the base currency" (the empty text).
const std::vector<QString>& holdingsDisplayCurrencies();

QFuture<std::optional<DashboardAccountSelection>> showDashboardAccountSelectionDialog(
    QWidget* context, bool all, const std::set<std::string>& selectedIds);
QFuture<std::optional<HoldingRiskThresholds>> showHoldingsRiskThresholdDialog(QWidget* context,
                                                                              const HoldingRiskThresholds& current);
QFuture<std::optional<QString>> showHoldingsDisplayCurrencyDialog(const QString& baseCurrency, QWidget* context,
                                                                  const std::optional<QString>& current);
// The two choices every widget editor offers: each opens its dialog over `context` and hands a saved
// choice to `apply` while `context` lives; Cancel, dismissal or a page gone meanwhile hand nothing.
// The display currency is none for "follow the base currency".
void chooseHoldingsDisplayCurrency(QWidget* context, const QString& baseCurrency,
                                   const std::optional<std::string>& current,
                                   std::function<void(std::optional<std::string>)> apply);
void chooseDashboardAccounts(QWidget* context, bool all, const std::set<std::string>& selectedIds,
                             std::function<void(bool all, std::set<std::string> ids)> apply);

QFuture<std::optional<HoldingsViewMode>> showHoldingsViewModeDialog(QWidget* context, const QString& hint,
                                                                    std::optional<HoldingsViewMode> current);
QFuture<std::optional<HoldingsChartGrouping>> showHoldingsGroupingDialog(QWidget* context, const QString& hint,
                                                                         std::optional<HoldingsChartGrouping> current);

}  // namespace qv
