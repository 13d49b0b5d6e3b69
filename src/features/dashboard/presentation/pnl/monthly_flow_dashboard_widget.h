#pragma once

#include "core/widgets/charts/arc_ring.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/monthly_flow_models.h"
#include "features/dashboard/presentation/dashboard_content_widget.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QVariantAnimation;
class QVBoxLayout;

namespace qv {

class AppLocalizations;
namespace l10n {
class Locale;
}

// The figures a preview shows: a flow of 3,500 against a net worth of 9,000, the configured limit, and
// no accounts when the scope selects none.
MonthlyFlowMetrics previewMonthlyFlowMetrics(const MonthlyFlowConfig& config, const MonthlyFlowDataSource& scope,
                                             const std::string& previewCurrency);
// A preview draws the limit ring with this flow, so the default preview reads 60% of the default limit.
Decimal monthlyFlowPreviewLimitFlow();

// Safe in the market "up" green (whatever the user's gain colours), warning in the tertiary colour,
// danger in the error colour.
QColor monthlyFlowTierColor(const QWidget* context, double ratio);
QColor monthlyFlowMutedColor(const QWidget* context);
QColor monthlyFlowTrackColor(const QWidget* context);
// A whole number with grouping; the mask in privacy mode.
QString monthlyFlowCompactAmount(const l10n::Locale& locale, const Decimal& amount);

// The one text that describes the whole widget to assistive technology.
QString monthlyFlowSemanticsLabel(const AppLocalizations& l10n, const l10n::Locale& locale,
                                  const MonthlyFlowConfig& config, const MonthlyFlowMetrics& metrics, bool isPreview);

// One ring: the track along the arc, the ratio's fill over it (animated in on first show) and the
// percentage in the middle. It takes no pointer input.
class MonthlyFlowRing : public QWidget {
    Q_OBJECT
public:
    MonthlyFlowRing(std::optional<double> ratio, QColor color, QColor track, QColor muted, QString label,
                    double startAngle, double endAngle, ArcCapStyle caps, QWidget* parent = nullptr);

    std::optional<double> ratio() const { return ratio_; }
    const QString& label() const { return label_; }
    QColor color() const { return color_; }
    // Whether the fill is drawn at all (a ratio above zero).
    bool drawsFill() const { return ratio_ && *ratio_ > 0; }
    double fillProgress() const { return progress_; }
    void finishAnimation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<double> ratio_;
    QColor color_, track_, muted_;
    QString label_;
    ArcRingStyle style_;
    double progress_ = 0;
    bool started_ = false;
    QVariantAnimation* animation_ = nullptr;
};

// What the registry builds for a "monthly_flow" instance: sample figures in previews, the live figures
// otherwise (the previous figures stay on screen while new ones compute).
class MonthlyFlowDashboardWidget : public DashboardContentWidget {
    Q_OBJECT
public:
    explicit MonthlyFlowDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    // Ends every ring's entry animation (screens and tests).
    void finishAnimations();

protected:
    void build() override;

private:
    void tap();

    std::optional<MonthlyFlowMetrics> shownMetrics_;
};

}  // namespace qv
