#pragma once

// A widget editor page in a themed host over a dashboard fixture, in the home tab's portrait layout,
// with the draft it hands back and how often it closed.

#include "core/widgets/app_snackbar.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::testing {

template <class Page>
class DashboardEditorFixture : public ::testing::Test {
protected:
    explicit DashboardEditorFixture(QSize hostSize) : hostSize_(hostSize) {}

    // Opens the editor of `instanceId` ("new" while creating); `Opened` is the page's own class.
    template <class Opened = Page>
    void openEditor(const std::string& instanceId, Brightness brightness = Brightness::light) {
        openPage([&] { return new Opened(instanceId, "home", DashboardOrientation::portrait); }, brightness);
    }
    // Shows the page `make` builds once the host is there.
    void openPage(const std::function<Page*()>& make, Brightness brightness = Brightness::light) {
        host = std::make_unique<test::ThemedHost>(brightness, "en", hostSize_);
        ProviderScope::attach(host.get(), &f.container());
        editor = make();
        editor->onDraft = [this](const DashboardWidgetDraft& d) { draft = d; };
        editor->onClose = [this] { ++closed; };
        host->setContent(editor);
        host->show();
        settle();
    }
    virtual void settle() {
        DashboardFixture::pump([] { return false; }, 40);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A widget of `type` in the home tab's portrait layout; returns its id.
    std::string placeWidget(const char* type, DashboardWidgetSize size, const DashboardJson& props,
                            std::optional<DashboardJson> dataSource, std::optional<std::string> accent = {}) {
        DashboardNewWidget n;
        n.definition = dashboardWidgetRegistry().find(type);
        n.orientation = DashboardOrientation::portrait;
        n.tabId = "home";
        n.size = size;
        n.props = props;
        n.dataSource = std::move(dataSource);
        n.accentColor = std::move(accent);
        return f.controller()->addWidget(n);
    }
    // Changes the stored widget as another build or device may have written it.
    void restore(const std::string& id, const std::function<void(DashboardWidgetInstance&)>& change) {
        const auto workspace = f.shown();
        auto tab = *workspace.findTab("home");
        auto widgets = tab.portrait.widgets;
        for (auto& w : widgets)
            if (w.id == id) change(w);
        tab.portrait = tab.portrait.copyWith(widgets);
        f.controller()->replaceFromSync(workspace.withTab(tab, workspace.updatedAt));
    }
    // A copy: the shown workspace is a value.
    std::optional<DashboardWidgetInstance> stored(const std::string& id) {
        const auto workspace = f.shown();
        const auto* tab = workspace.findTab("home");
        const auto* widget = tab ? tab->layout(DashboardOrientation::portrait).find(id) : nullptr;
        return widget ? std::optional<DashboardWidgetInstance>(*widget) : std::nullopt;
    }

    // Saves through the page and returns the widget as stored then, checking that the page closed and that
    // the save was the one write since `revisionBefore`.
    std::optional<DashboardWidgetInstance> saveOnce(const std::string& id, std::int64_t revisionBefore) {
        editor->save();
        settle();
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(f.shown().revision, revisionBefore + 1);
        return stored(id);
    }

    QAbstractButton* chip(const char* name) { return editor->template findChild<QAbstractButton*>(name); }
    void tap(const char* name) {
        QTest::mouseClick(chip(name), Qt::LeftButton);
        settle();
    }
    // The texts of the snack bar shown now, joined by "|" (empty without one).
    QString snackbarText() {
        auto* bar = host->messenger()->current();
        if (!bar) return {};
        QStringList texts;
        for (auto* label : bar->template findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        return texts.join(u'|');
    }
    bool snackbarShows(const QString& text) {
        auto* bar = host->messenger()->current();
        if (!bar) return false;
        for (auto* label : bar->template findChildren<QLabel*>())
            if (label->text() == text) return true;
        return false;
    }

    DashboardFixture f;
    std::unique_ptr<test::ThemedHost> host;
    Page* editor = nullptr;
    std::optional<DashboardWidgetDraft> draft;
    int closed = 0;

private:
    QSize hostSize_;
};

}  // namespace qv::testing
