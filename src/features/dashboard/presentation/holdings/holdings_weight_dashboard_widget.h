#pragma once

// The holdings weight card: the pie of its slices with their target arcs, the empty states, the merging
// of small slices on the small size (tap "Other" to show all, the merge button to merge again), live on
// the user's data or as a preview on the sample portfolio.

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace qv {

class HoldingsWeightChart;

struct HoldingsWeightViewInputs {
    HoldingsWeightConfig config;
    HoldingsWeightMetrics metrics;
    HoldingsWeightTargetMap targets;  // all of the card's targets
    QString currencyLabel;            // in the title
    DashboardWidgetSize size = DashboardWidgetSize::small;
    QColor accent;
    QString emptyText;  // when the accounts in scope hold nothing
    // A tapped slice other than "other", with the slices shown at that moment.
    std::function<void(const HoldingsWeightSlice&, const std::vector<HoldingsWeightSlice>&)> onSliceTap;
    std::function<void()> onExitEditing;  // before any tap is acted on; may be empty
    bool showTooltip = true;
};

// The card's body and title: a missing rate, no account in scope and no slices each show their message;
// otherwise the pie.
class HoldingsWeightView : public QWidget {
    Q_OBJECT
public:
    explicit HoldingsWeightView(HoldingsWeightViewInputs inputs, QWidget* parent = nullptr);

    // A new grouping or size merges the slices again.
    void setInputs(HoldingsWeightViewInputs inputs);
    const HoldingsWeightViewInputs& inputs() const { return inputs_; }

    bool expanded() const { return expanded_; }
    const std::vector<HoldingsWeightSlice>& shownSlices() const { return shown_; }
    const HoldingsWeightTargetMap& visibleTargets() const { return visibleTargets_; }
    HoldingsWeightChart* chart() const { return chart_; }
    QToolButton* mergeButton() const { return merge_; }
    // The message of the empty state shown, or empty while the pie shows.
    const QString& emptyMessage() const { return emptyMessage_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void handleSliceTap(const HoldingsWeightSlice& slice);
    void collapse();
    void placeMergeButton();

    HoldingsWeightViewInputs inputs_;
    bool expanded_ = false;
    std::vector<HoldingsWeightSlice> shown_;
    HoldingsWeightTargetMap visibleTargets_;
    QWidget* surface_ = nullptr;
    HoldingsWeightChart* chart_ = nullptr;
    QToolButton* merge_ = nullptr;
    QString emptyMessage_;
};

// Everything the slice dialog needs besides the tapped slice, as the card had it at the tap.
struct HoldingsWeightSliceTapContext {
    std::vector<HoldingsWeightSlice> shown;  // the slices the pie showed (may include "other")
    HoldingsWeightMetrics metrics;
    HoldingsWeightTargetMap targets;  // every target of the card (the sample ones in a preview)
    HoldingsWeightGrouping grouping = HoldingsWeightGrouping::asset;
    QColor accent;
    std::string logicalId;  // the instance's effective logical id: the key of its target group
    bool readOnly = false;  // previews open the dialog read-only
};

// What the registry builds for a "holdings_weight" instance: the sample portfolio in previews, the live
// metrics and targets otherwise (the previous figures stay on screen while new ones compute).
class HoldingsWeightDashboardWidget : public ConsumerWidget {
    Q_OBJECT
public:
    explicit HoldingsWeightDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    // Set by whoever builds the card; called when a slice other than "other" is tapped, with
    // sliceTapContext() already describing that tap.
    std::function<void(const HoldingsWeightSlice&)> onSliceTapped;
    const HoldingsWeightSliceTapContext& sliceTapContext() const { return tapContext_; }

    // The pie view while data is shown, else nullptr.
    HoldingsWeightView* view() const { return view_; }
    // Ends the pie's entry sweep (screens and tests).
    void finishAnimations();

protected:
    void build() override;

private:
    void showView(HoldingsWeightViewInputs inputs);
    void showState(QWidget* surface);
    void sliceTapped(const HoldingsWeightSlice& slice, const std::vector<HoldingsWeightSlice>& shown);

    DashboardWidgetBuildContext context_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* shown_ = nullptr;
    HoldingsWeightView* view_ = nullptr;
    HoldingsWeightSliceTapContext tapContext_;
};

}  // namespace qv
