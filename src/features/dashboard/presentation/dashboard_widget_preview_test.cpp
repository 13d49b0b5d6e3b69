/*
 * Puts real widget kinds into a shown preview and watches how the preview redraws while they
 * animate. One test samples, at each paint the preview receives, whether an animation still runs
 * below its content, then checks both the frames in between and the last one. The other looks at
 * the preview's own timers before showing, during the animation, after it and after hiding. Both
 * wait for the animation to start before they wait for it to end, because a widget that has not
 * started yet also counts as still.
 */
#include "features/dashboard/presentation/dashboard_widget_preview.h"

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

using O = DashboardOrientation;

// Searches the whole subtree, since findChildren is recursive by default. An animation is found
// only if it is parented somewhere below the widget, and a paused one counts as still.
bool animating(QWidget* w) {
    for (auto* a : w->findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running) return true;
    return false;
}

// Notes, for each paint of the preview, whether the widget it draws was still animating then.
struct PaintLog : QObject {
    QWidget* preview = nullptr;
    std::vector<bool> animatingAtPaint;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == preview && event->type() == QEvent::Paint) {
            // An event filter runs before the watched widget handles the event, so this samples
            // the state the coming frame is drawn from. Content may still be null here, which is
            // logged as not animating.
            auto* content = static_cast<DashboardWidgetPreview*>(preview)->content();
            animatingAtPaint.push_back(content && animating(content));
        }
        // Returning false lets the paint go on to the preview; true would swallow it and nothing
        // would be drawn.
        return false;
    }
};

// The charts of these kinds grow in on their first showing (bars, bubbles, the ring's fill) and ask for
// paint by update() alone. The preview must show their last frame without being told the animation ended.
TEST(DashboardWidgetPreviewFramesTest, AnAnimatingWidgetIsShownAsItDrawsAtTheEnd) {
    for (const char* kind : {"holdings_detail", "holdings_pnl", "monthly_flow"})
        for (const auto brightness : {Brightness::light, Brightness::dark}) {
            SCOPED_TRACE(kind);
            // Declared before the host so that it is destroyed after it, and the widgets go while
            // their container still exists.
            ProviderContainer container;
            test::ThemedHost host(brightness, "en", QSize(420, 260));
            ProviderScope::attach(&host, &container);
            const auto* definition = dashboardWidgetRegistry().find(kind);
            ASSERT_NE(definition, nullptr);
            DashboardWidgetPreview::Options options;
            options.orientation = O::portrait;
            options.maxWidth = 400;
            options.cellExtent = 72;
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            auto* preview = new DashboardWidgetPreview(*definition, definition->sampleInstance("p"), options);
            column->addWidget(preview);
            column->addStretch();
            PaintLog log;
            log.preview = preview;
            preview->installEventFilter(&log);
            host.setContent(box);
            host.show();
            ASSERT_NE(preview->content(), nullptr);
            // Without this wait the next one could pass at once, on a widget whose animation has
            // not begun.
            ASSERT_TRUE(QTest::qWaitFor([&] { return animating(preview->content()); }, 1000))
                << "the widget animates on its first showing";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !animating(preview->content()); }, 3000));
            QTest::qWait(150);  // a little past the end, as a user looks at it
            // Paints caused from here on, for instance by saving the picture, must not become the
            // last entry in the log.
            preview->removeEventFilter(&log);
            ASSERT_FALSE(log.animatingAtPaint.empty());
            // If the last sample were true, the preview would have stopped on a picture taken
            // before the animation ended.
            EXPECT_FALSE(log.animatingAtPaint.back()) << "the last frame drawn is the widget at the end of its animation";
            EXPECT_GE(std::count(log.animatingAtPaint.begin(), log.animatingAtPaint.end(), true), 3)
                << "the preview follows the animation frame by frame";
            host.save(QString("dashboard_widget_preview_%1").arg(kind));
        }
}

// Once the widget is still the preview stops drawing it frame by frame, and a hidden preview draws nothing.
TEST(DashboardWidgetPreviewFramesTest, AStillOrHiddenWidgetIsNotRedrawnFrameByFrame) {
    ProviderContainer container;
    test::ThemedHost host(Brightness::light, "en", QSize(420, 260));
    ProviderScope::attach(&host, &container);
    const auto* definition = dashboardWidgetRegistry().find("holdings_detail");
    ASSERT_NE(definition, nullptr);
    DashboardWidgetPreview::Options options;
    options.maxWidth = 400;
    options.cellExtent = 72;
    auto* preview = new DashboardWidgetPreview(*definition, definition->sampleInstance("p"), options);
    host.setContent(preview);
    // Only timers parented directly to the preview count; those of the widget inside it would
    // otherwise keep the answer true.
    const auto frameTimer = [&] {
        const auto timers = preview->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        return std::any_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
    };
    EXPECT_FALSE(frameTimer()) << "nothing to draw before it shows";
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return animating(preview->content()); }, 1000));
    EXPECT_TRUE(frameTimer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !animating(preview->content()); }, 3000));
    // Polled rather than checked at once, since the preview may draw a few more frames after the
    // animation stops.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frameTimer(); }, 1000)) << "still: no more frames";

    preview->hide();
    EXPECT_FALSE(frameTimer());
}

}  // namespace
}  // namespace qv
