#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/holdings_data/data_overview_models.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QVBoxLayout;

namespace qv {

struct DashboardWidgetDraft;

// The editor of a data overview widget: one or two metrics in order, the currency line, the accounts,
// the historical P&L setting, the display currency and the accent, with a live preview. Saving writes
// the current props layout (the older metric lists are dropped).
class DataOverviewWidgetEditorPage : public ConsumerWidget {
    Q_OBJECT
public:
    DataOverviewWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                                 QWidget* parent = nullptr);
    ~DataOverviewWidgetEditorPage() override;

    bool isCreating() const { return instanceId_ == "new"; }
    const std::string& instanceId() const { return instanceId_; }
    const std::string& tabId() const { return tabId_; }
    DashboardOrientation orientation() const { return orientation_; }
    bool isMissing() const { return missing_; }

    DataOverviewConfig draftConfig() const;
    const std::vector<DataOverviewMetricSelection>& selections() const { return selections_; }
    bool allAccounts() const { return allAccounts_; }
    const std::set<std::string>& selectedAccountIds() const { return selectedIds_; }
    const std::optional<std::string>& accent() const { return accent_; }
    DashboardWidgetInstance previewInstance() const;

    // Removes a selection in the list; adds one at the end while fewer than two are chosen; else says
    // that two is the most.
    void toggleMetric(const DataOverviewMetricSelection& selection);
    // `to` counts positions in the list without the moved entry.
    void reorderMetrics(int from, int to);
    void setShowTitle(bool on);
    void setIncludeHistoricalPnl(bool on);
    void setDisplayCurrency(std::optional<std::string> code);
    void setAccountScope(bool all, std::set<std::string> ids);
    void setAccent(std::optional<std::string> accent);
    void save();

    std::function<void(const DashboardWidgetDraft&)> onDraft;
    std::function<void()> onClose;

protected:
    void build() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadInitial();
    void rebuildBody();
    QWidget* metricsEditor();
    DashboardJson buildDataSource() const;
    std::optional<DashboardWidgetInstance> storedInstance() const;
    void editDisplayCurrency();
    void editAccounts();
    void close();

    std::string instanceId_;
    std::string tabId_;
    DashboardOrientation orientation_;
    bool loaded_ = false;
    bool missing_ = false;
    bool showTitle_ = true;
    std::optional<std::string> displayCurrency_;
    bool includeHistoricalPnl_ = false;
    std::vector<DataOverviewMetricSelection> selections_;
    bool allAccounts_ = true;
    std::set<std::string> selectedIds_;
    std::optional<std::string> accent_;
    std::vector<std::string> accountIds_;
    std::string baseCurrency_ = "USD";
    bool showExperimental_ = false;
    std::set<std::string> expanded_;  // open groups of the picker
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* saveAction_ = nullptr;
};

}  // namespace qv
