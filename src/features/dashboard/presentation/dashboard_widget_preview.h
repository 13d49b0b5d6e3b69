#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/consumer_widget.h"

#include <memory>
#include <string>

class QTimer;

namespace qv {

struct DashboardWidgetDefinition;
struct DashboardWidgetInstance;
struct DashboardWidgetPreviewData;

// A widget kind rendered from an instance at the size it would have on the grid (cells of `cellExtent`,
// 12 px gaps), scaled down uniformly to fit the width it is given (at most `maxWidth`) and centred. The
// kind builds its preview with sample data; unless interactive, the preview takes no input.
class DashboardWidgetPreview : public ConsumerWidget {
    Q_OBJECT
public:
    struct Options {
        std::string tabId;
        DashboardOrientation orientation = DashboardOrientation::portrait;
        double maxWidth = 0;
        double cellExtent = 0;
        std::shared_ptr<const DashboardWidgetPreviewData> previewData;
        bool interactive = false;
    };

    DashboardWidgetPreview(const DashboardWidgetDefinition& definition, const DashboardWidgetInstance& instance,
                           Options options, QWidget* parent = nullptr);
    ~DashboardWidgetPreview() override;

    // The size on the grid, before scaling.
    QSizeF naturalSize() const { return natural_; }
    // The drawn size within a width (the width is capped by maxWidth).
    QSizeF drawnSize(double availableWidth) const;
    // The drawn box inside the preview's current rectangle.
    QRectF drawnRect() const;
    // The kind's widget (kept at its natural size).
    QWidget* content() const { return content_; }
    const std::string& previewCurrency() const { return currency_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void build() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildContent();
    void placeContent();
    bool contentAnimates() const;
    void followAnimations();
    void frame();

    struct Held;
    std::unique_ptr<Held> held_;
    Options options_;
    QSizeF natural_;
    std::string currency_ = "USD";
    QWidget* content_ = nullptr;
    QTimer* frames_ = nullptr;
    int settleFrames_ = 0;
};

}  // namespace qv
