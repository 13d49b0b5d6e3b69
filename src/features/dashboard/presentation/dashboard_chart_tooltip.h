#pragma once

// The hover card of the dashboard charts: drawn in the window's root overlay above every page, never
// inside the widget's card, and transparent to the mouse so the chart below keeps its hover.

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace qv {

struct DashboardChartTooltipRow {
    QString label;
    QString value;  // already formatted
    std::optional<QColor> color{};
    bool dashed = false;
    bool showLineSample = false;
};

// The card's top-left corner in an overlay of `overlay` size for a card of `card` size anchored at
// `anchor`: beside the pointer (flipped left or above near an edge) or centred above it, always
// inside an 8 px margin when the card fits.
QPointF dashboardChartTooltipPosition(const QSizeF& overlay, const QSizeF& card, const QPointF& anchor,
                                      bool anchorAbove);

// The dashes (x from, x to) of a line swatch: one segment when solid; 3 px dashes with 2 px gaps.
std::vector<std::pair<double, double>> dashboardChartLineSampleSegments(double width, bool dashed);

// Hover tooltips exist on desktop platforms only.
bool dashboardChartHoverEnabled();

// A short line swatch (height 2) in the colour, solid or dashed.
class DashboardChartLineSample : public QWidget {
public:
    DashboardChartLineSample(QColor color, bool dashed, int width, QWidget* parent = nullptr);
    void set(QColor color, bool dashed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool dashed_;
};

class DashboardChartTooltipCard : public QWidget {
public:
    DashboardChartTooltipCard(QString title, std::vector<DashboardChartTooltipRow> rows, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& title() const { return title_; }
    const std::vector<DashboardChartTooltipRow>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::vector<DashboardChartTooltipRow> rows_;
};

// One per chart: shows, moves and hides its card in the root overlay of the chart's window. The
// chart hides it on leave, scroll, configuration change and when it goes away (the destructor too).
class DashboardChartTooltipOverlay {
public:
    DashboardChartTooltipOverlay() = default;
    ~DashboardChartTooltipOverlay();
    DashboardChartTooltipOverlay(const DashboardChartTooltipOverlay&) = delete;
    DashboardChartTooltipOverlay& operator=(const DashboardChartTooltipOverlay&) = delete;

    // Takes `content`; with no root overlay around `context` the content is dropped and nothing shows.
    void show(QWidget* context, QWidget* content, QPoint globalPosition, bool anchorAbove = false);
    void hide();

    bool isShown() const { return !entry_.isNull(); }
    QWidget* entry() const { return entry_; }
    QPointF position() const { return position_; }
    bool anchorAbove() const { return anchorAbove_; }

private:
    QPointer<QWidget> entry_;
    QPointer<QObject> host_;  // the overlay host the entry was inserted in
    QPointF position_;
    bool anchorAbove_ = false;
};

}  // namespace qv
