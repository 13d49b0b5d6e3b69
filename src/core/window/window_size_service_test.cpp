/*
 * Checks the sizing arithmetic with a table of cases, then the start-up path and the delayed
 * saving with a real widget. The fixture puts an in-memory store beneath the preferences service,
 * so the tests read what the keeper saved straight from the store. Display sizes are injected,
 * which makes the results independent of the screen the tests run on.
 */
#include "core/window/window_size_service.h"

#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"

#include <QResizeEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace qv {
namespace {

// One row of the sizing table; name is printed on failure to tell the rows apart.
struct SizingCase {
    const char* name;
    std::optional<QSize> display;
    std::optional<double> width, height;
    QSize minimum, initial;
};

TEST(WindowSizing, FromDisplayAndStoredSize) {
    const SizingCase cases[] = {
        {"first start on a large display", QSize(2400, 1600), {}, {}, {960, 600}, {1280, 820}},
        {"display that cannot be measured", std::nullopt, {}, {}, {960, 600}, {1280, 820}},
        {"stored size fits", QSize(1920, 1080), 1500.0, 900.0, {960, 600}, {1500, 900}},
        {"stored size below the minimum is ignored", QSize(1920, 1080), 800.0, 500.0, {960, 600}, {1280, 820}},
        {"stored size larger than the display is clamped", QSize(1440, 900), 3000.0, 2000.0, {960, 600}, {1440, 900}},
        {"only a width stored", QSize(1920, 1080), 1500.0, {}, {960, 600}, {1280, 820}},
        {"small display shrinks minimum and default", QSize(800, 600), {}, {}, {800, 600}, {800, 600}},
        {"small display with a stored size", QSize(800, 600), 1000.0, 700.0, {800, 600}, {800, 600}},
    };
    for (const auto& c : cases) {
        const WindowSizing s = computeWindowSizing(c.display, c.width, c.height);
        EXPECT_EQ(s.minimum, c.minimum) << c.name;
        EXPECT_EQ(s.initial, c.initial) << c.name;
    }
}

class WindowSizeServiceTest : public ::testing::Test {
protected:
    // Shared with the service so that a test can look at the stored values from beneath it.
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::unique_ptr<PreferencesService> preferences = PreferencesService::create(store, AppLogger("Quenval.偏好设置"));
    // Declared last and therefore destroyed first: the keeper is a child of the window and refers
    // to the preferences.
    QWidget window;
};

TEST_F(WindowSizeServiceTest, ShowsTheWindowAtTheComputedSize) {
    // Larger than the injected display, so the window must open clamped to 1440 x 900.
    preferences->setWindowSize(3000, 2000);
    initializeWindowSize(&window, *preferences, [] { return std::optional<QSize>(QSize(1440, 900)); });
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1440, 900));
    EXPECT_EQ(window.minimumSize(), QSize(960, 600));
}

TEST_F(WindowSizeServiceTest, KeeperStoresOnlyTheLastSizeOfABurst) {
    initializeWindowSize(&window, *preferences, [] { return std::optional<QSize>(QSize(2400, 1600)); });
    EXPECT_EQ(window.size(), QSize(1280, 820));
    // Nothing of the initial sizing is stored.
    EXPECT_FALSE(store->getDouble("window_width").has_value());

    // Events as the window system sends them while the user drags.
    for (QSize s : {QSize(1000, 700), QSize(1100, 720), QSize(1200, 760)}) {
        // Sending the event does not resize the widget, which stays at 1280 x 820; the keeper has
        // to take the size from the event.
        QResizeEvent e(s, window.size());
        QCoreApplication::sendEvent(&window, &e);
        // Well under the 450 ms pause, so each event restarts the timer before it can fire.
        QTest::qWait(50);
    }
    EXPECT_FALSE(store->getDouble("window_width").has_value()) << "saved before the pause";
    // The extra 150 ms gives a late timer some room.
    QTest::qWait(window_size::kSaveDebounceMs + 150);
    EXPECT_EQ(store->getDouble("window_width"), 1200.0);
    EXPECT_EQ(store->getDouble("window_height"), 760.0);

    // A size below the minimum is never stored.
    QResizeEvent tooSmall(QSize(900, 700), window.size());
    QCoreApplication::sendEvent(&window, &tooSmall);
    QTest::qWait(window_size::kSaveDebounceMs + 150);
    EXPECT_EQ(store->getDouble("window_width"), 1200.0);
}

TEST_F(WindowSizeServiceTest, AFailingDisplayProbeAndNoWindowAreSwallowed) {
    // A null window must return before anything is touched.
    initializeWindowSize(nullptr, *preferences);
    // The probe's exception costs only the measurement: the window is still shown, at the default
    // size for the assumed display.
    initializeWindowSize(&window, *preferences, []() -> std::optional<QSize> { throw std::runtime_error("no"); });
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1280, 820));
}

}  // namespace
}  // namespace qv
