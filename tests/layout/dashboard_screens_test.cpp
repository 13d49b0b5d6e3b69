// The dashboard with each shipped template applied, and its widget picker, over the demo ledger: light and
// dark, English, German and Chinese, at a wide and a narrow window. Every rendering is saved for review and
// no label or button in it may be cut.
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/presentation/dashboard_view.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_fixture.h"
#include "support/demo_ledger.h"
#include "support/label_fit.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

namespace qv {
namespace {

using testing::DashboardFixture;

// The name goes into the saved rendering's file name and the size becomes the host window's.
struct ScreenSize {
    const char* name;
    QSize size;
};
const ScreenSize kDashboardScreenSizes[] = {{"1440", QSize(1440, 900)}, {"860", QSize(860, 700)}};
const char* const kDashboardScreenLanguages[] = {"en", "de", "zh"};

// One container and one ledger serve all renderings of a test, while the host window is built anew
// for each. State set before everyScreen, such as an applied template, therefore shows in every
// combination.
class DashboardScreens : public ::testing::Test {
protected:
    DashboardScreens() {
        // Both overrides are added in the constructor, so they are in place before a test body
        // first asks for the container.
        f.extraOverrides.push_back(databaseStateProvider.overrideWithValue(ledger.database));
        f.extraOverrides.push_back(projectionCoordinatorProvider.overrideWith([](Ref&) {
            auto executor = std::make_unique<IsolateKernelExecutor>(
                [](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                    return PortfolioKernel::compute(r, log, p);
                });
            return std::make_shared<ProjectionCoordinator>(std::move(executor), nullptr);
        }));
    }

    // The predicate never holds, so the pump runs for its full time. Deferred deletions are then
    // sent by hand, because processing events does not by itself guarantee that widgets given to
    // deleteLater are gone.
    static void settle(int ms = 60) {
        DashboardFixture::pump([] { return false; }, ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The scope is attached to the host before the view is put in it, so the view finds the
    // container through its ancestors. The returned pointer is for use until everyScreen resets
    // the host.
    DashboardView* open(Brightness brightness, const char* language, QSize size) {
        host = std::make_unique<test::ThemedHost>(brightness, QString::fromLatin1(language), size);
        ProviderScope::attach(host.get(), &f.container());
        DashboardView::Navigation nav;
        // Navigation goes nowhere, which keeps the dashboard as the page being rendered.
        nav.push = [](const std::string&) {};
        auto* view = new DashboardView(
            "home", [](ProviderContainer&, const AppLocalizations&, DashboardOrientation) { return QString("Home"); },
            nav);
        host->setContent(view);
        host->show();
        settle();
        return view;
    }

    // Renders every theme, language and size with `shoot` and checks each rendering for cut texts.
    void everyScreen(const QString& name, const std::function<void(DashboardView*)>& shoot) {
        // Two themes, three languages and two sizes give 12 renderings per call.
        for (Brightness b : {Brightness::light, Brightness::dark})
            for (const char* language : kDashboardScreenLanguages)
                for (const ScreenSize& s : kDashboardScreenSizes) {
                    // For example, the picker at 1440 in light English is saved as
                    // widget_picker_page_1440_light_en.
                    const QString full = QStringLiteral("%1_%2_%3_%4")
                                             .arg(name, QString::fromLatin1(s.name),
                                                  b == Brightness::dark ? "dark" : "light", QString::fromLatin1(language));
                    SCOPED_TRACE(full.toStdString());
                    DashboardView* view = open(b, language, s.size);
                    shoot(view);
                    EXPECT_FALSE(test::saveScreen(host.get(), full).isEmpty());
                    const QStringList cut = test::clippedTexts(host.get());
                    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
                    // The window goes before the next one opens, and the short settle clears
                    // deletions it left pending.
                    host.reset();
                    settle(5);
                }
    }

    // Declared first, so UTC is already in force when the ledger below turns a local time into its
    // start.
    testing::ScopedTimeZone zone{"UTC"};
    DashboardFixture f;
    testing::DemoLedger ledger{DateTime::local(2025, 3, 1, 8)};  // its listener goes before the container
    // Declared last and so destroyed first, while the container its scope refers to still exists.
    std::unique_ptr<test::ThemedHost> host;
};

TEST_F(DashboardScreens, EachTemplateAppliedFitsEveryLanguageAndWidth) {
    for (const auto& definition : dashboardTemplateRegistry().definitions()) {
        // Both orientations get the template, so it shows whichever layout the view picks for the
        // window's size.
        f.controller()->applyTemplate({DashboardOrientation::portrait, DashboardOrientation::landscape},
                                      dashboardWidgetRegistry(), "home", definition);
        ASSERT_NE(ledger.settle(f.container()), nullptr);
        // Reset for each template: its first rendering settles for 1500 ms and the other 11 for
        // 300 ms each.
        bool first = true;
        everyScreen(QStringLiteral("dashboard_view_template_") + QString::fromStdString(definition.id),
                    [&](DashboardView*) {
                        // The first rendering waits for the kernel's figures; the others find them cached.
                        settle(first ? 1500 : 300);
                        first = false;
                    });
    }
}

TEST_F(DashboardScreens, WidgetPickerFitsEveryLanguageAndWidth) {
    everyScreen(QStringLiteral("widget_picker_page"), [&](DashboardView* view) {
        QTest::mouseClick(view->findChild<QToolButton*>("DashboardAddWidget"), Qt::LeftButton);
        settle(200);
        // A failed assertion leaves only this lambda, so everyScreen still saves and checks that
        // rendering.
        ASSERT_NE(host->findChild<QWidget*>("WidgetPickerPage"), nullptr);
    });
}

}  // namespace
}  // namespace qv
