#pragma once

#include "core/widgets/charts/cloud_events_ring.h"
#include "core/widgets/charts/sync_ring_geometry.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/sync/application/data_sync_figures.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace qv {

class AppLocalizations;
class SyncRing;

// What a tap on a ring does.
enum class DataSyncAction { none, syncMarket, refreshMail, openMail, syncEvents, openSyncSettings, openDataSync };

// One ring of the widget.
struct DataSyncRingData {
    std::string id;  // "market", "mail", "events" or "enter"
    QString label;
    std::optional<QString> status;  // shown instead of the label when not empty
    QString icon;
    std::vector<SyncRingSegment> segments;
    int badgeCount = 0;
    bool busy = false;
    QColor accent;  // invalid: the widget's accent
    DataSyncAction action = DataSyncAction::none;
    bool showText = true;  // in the small size, the status (or label) inside the ring

    QString shownText() const { return status && !status->isEmpty() ? *status : label; }
};

DataSyncRingData dataSyncMarketRing(const DataSyncMarketInputs& in, const DataSyncColors& colors,
                                    const AppLocalizations& l10n);
DataSyncRingData dataSyncMailRing(const DataSyncMailInputs& in, const DataSyncColors& colors,
                                  const AppLocalizations& l10n);
DataSyncRingData dataSyncEventsRing(const CloudEventsRingState& state, const DataSyncColors& colors,
                                    const AppLocalizations& l10n);
DataSyncRingData dataSyncEnterRing(const DataSyncColors& colors, const AppLocalizations& l10n);
// The sample rings of a preview: none busy, none tappable.
std::vector<DataSyncRingData> dataSyncPreviewRings(const DataSyncColors& colors, const AppLocalizations& l10n);

// The ring's diameter in a cell of the wide layout: room for the status line below it.
double dataSyncWideRingDiameter(double cellWidth, double cellHeight);

// The four rings laid out for the widget's size: two by two with the text inside in the small size, one
// row with a status line under each ring otherwise.
class DataSyncRingsView : public QWidget {
    Q_OBJECT
public:
    DataSyncRingsView(DashboardWidgetSize size, QColor accent, QWidget* parent = nullptr);

    // Replaces the rings' contents; taps go to `onAction`.
    void setRings(const std::vector<DataSyncRingData>& rings, std::function<void(DataSyncAction)> onAction);
    SyncRing* ring(const std::string& id) const;
    bool compact() const { return compact_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Cell;
    void relayout();

    bool compact_;
    QColor accent_;
    std::vector<Cell*> cells_;
};

// What the registry builds for a "data_sync" instance: sample rings in previews, the live state of the
// quote sync, the mailbox and the cloud sync otherwise.
class DataSyncDashboardWidget : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DataSyncDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    DataSyncRingsView* rings() const { return view_; }

protected:
    void build() override;

private:
    void run(DataSyncAction action);
    void syncMarket();
    void refreshMail();
    void syncEvents();
    void open(const char* location);

    DashboardWidgetBuildContext context_;
    DataSyncRingsView* view_ = nullptr;
};

}  // namespace qv
