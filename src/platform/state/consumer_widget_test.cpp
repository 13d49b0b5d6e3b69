/*
 * Checks when a ConsumerWidget builds, which providers it stays subscribed to and how it finds its
 * container. ClicksView counts its builds and keeps what it read, and the tests change providers
 * and then run the event loop, because rebuilds are queued rather than immediate. The last tests
 * cover a widget and a container that are destroyed in either order.
 */
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace qv {
namespace {

// Several passes, so that events posted while handling earlier ones are handled too.
void drainWidgetEvents() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

inline const StateProvider<int> clicksProvider{"clicksProvider", [](Ref&) { return 0; }};
inline const Provider<QString> clicksTextProvider{
    "clicksTextProvider", [](Ref& ref) { return QString::number(ref.watch(clicksProvider)) + " clicks"; }};
inline const StateProvider<QString> draftTextProvider{"draftTextProvider", [](Ref&) { return QString("draft"); },
                                                      Disposal::autoDispose};

class ClicksView : public ConsumerWidget {
public:
    using ConsumerWidget::ConsumerWidget;
    // Static, so that it can still be read after the widget is destroyed.
    static inline int allBuilds = 0;
    int builds = 0;
    int clicks = 0;
    bool showDraft = true;
    QString text;
    QString draft;

protected:
    void build() override {
        ++builds;
        ++allBuilds;
        clicks = watch(clicksProvider);
        text = watch(clicksTextProvider);
        // Skipping the watch leaves this build without a subscription to the draft.
        draft = showDraft ? watch(draftTextProvider) : QString();
    }
};

TEST(ConsumerWidget, BuildsOnShowAndOnceForManyChangesInOneTurn) {
    ProviderContainer c;
    ClicksView view(&c);
    EXPECT_EQ(view.builds, 0);
    view.show();
    EXPECT_EQ(view.builds, 1);
    EXPECT_EQ(view.text, "0 clicks");

    auto clicks = c.read(clicksProvider.notifier());
    // The first set queues a rebuild and the other nine find it already scheduled. The single
    // build then reads the last value, 10.
    for (int i = 1; i <= 10; ++i) clicks->set(i);
    drainWidgetEvents();
    EXPECT_EQ(view.builds, 2);
    EXPECT_EQ(view.text, "10 clicks");

    drainWidgetEvents();
    EXPECT_EQ(view.builds, 2);  // nothing changed since
}

TEST(ConsumerWidget, StopsWatchingWhatTheLastBuildNoLongerReads) {
    ProviderContainer c;
    ClicksView view(&c);
    view.ensureBuilt();
    EXPECT_EQ(view.draft, "draft");
    EXPECT_TRUE(c.contains(draftTextProvider));

    view.showDraft = false;
    // Changing showDraft alone schedules nothing; this change triggers the build. Once that build
    // is done the previous subscriptions are dropped, the draft's among them.
    c.read(clicksProvider.notifier())->set(1);
    drainWidgetEvents();
    EXPECT_EQ(view.builds, 2);
    // The auto-dispose provider lost its only watcher.
    EXPECT_FALSE(c.contains(draftTextProvider));
}

TEST(ConsumerWidget, NoBuildAfterDestruction) {
    ProviderContainer c;
    ClicksView::allBuilds = 0;
    {
        ClicksView view(&c);
        view.ensureBuilt();
        c.read(clicksProvider.notifier())->set(5);  // the widget's rebuild is now queued
    }
    drainWidgetEvents();  // the queued rebuild must not run on the destroyed widget
    EXPECT_EQ(ClicksView::allBuilds, 1);
    // The destructor closed the subscriptions, so this change has no widget to notify.
    c.read(clicksProvider.notifier())->set(6);
    drainWidgetEvents();
    EXPECT_EQ(ClicksView::allBuilds, 1);
}

TEST(ConsumerWidget, FindsTheContainerOfAnAncestorScope) {
    ProviderContainer c({clicksProvider.overrideWithValue(3)});
    QWidget root;
    ProviderScope::attach(&root, &c);
    auto* layout = new QVBoxLayout(&root);
    auto* view = new ClicksView;
    // The layout makes root the parent of the view, so the search for a scope reaches root and
    // root deletes the view.
    layout->addWidget(view);
    root.show();
    EXPECT_EQ(&view->container(), &c);
    EXPECT_EQ(view->text, "3 clicks");

    QWidget orphanParent;
    // It has a parent, but no widget on the way up carries a container.
    ClicksView orphan(&orphanParent);
    EXPECT_EQ(ProviderScope::of(&orphan), nullptr);
    EXPECT_THROW(orphan.container(), std::logic_error);
}

TEST(ConsumerWidget, OutlivingItsContainerIsHarmless) {
    auto view = std::make_unique<ClicksView>();
    {
        ProviderContainer c;
        ProviderScope::attach(view.get(), &c);
        view->ensureBuilt();
        // Queues a rebuild that is still waiting when the container is destroyed. It then finds no
        // container and returns without calling build(), so the count stays at 1.
        c.read(clicksProvider.notifier())->set(2);
    }
    drainWidgetEvents();
    EXPECT_EQ(view->builds, 1);
    // The property is still set on the widget, but its QPointer became null with the container, so
    // the search passes over it.
    EXPECT_EQ(ProviderScope::of(view.get()), nullptr);
    view.reset();
}

}  // namespace
}  // namespace qv
