#pragma once

#include "app/shell/app_navigation.h"
#include "app/shell/nav_custom_tabs.h"
#include "app/shell/shell_services.h"
#include "platform/state/consumer_widget.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QStackedLayout;

namespace qv::l10n {
class LocalizationsScope;
}

namespace qv {

class GroupedNavBar;
class GroupedNavRail;
class QuoteStartupKeeper;
class Router;
class SyncKeeper;
class SyncErrorBanner;
class DashboardBackupKeeper;

// The frame around the pages of the shell's branches: the sync key gate for a signed-in user, the
// keepers, and the navigation (a floating bar below 900 px, a rail from 900, extended from 1200).
class AppShell : public ConsumerWidget {
    Q_OBJECT
public:
    // `content` shows the current branch's page; the shell owns it from now on.
    AppShell(Router& router, QWidget* content, QWidget* parent = nullptr);
    ~AppShell() override;

    AppNavSide activeSide() const { return activeSide_; }
    NavLayout navLayout() const { return layout_; }
    const NavEntries& entries() const { return entries_; }
    std::optional<std::string> selectedId() const;
    GroupedNavBar* navBar() const { return bar_; }
    GroupedNavRail* navRail() const { return rail_; }
    QWidget* contentArea() const { return contentArea_; }
    SyncErrorBanner* syncErrorBanner() const { return banner_; }
    // The view shown now: "navigation", "boot", "keyGate" or "keyGateError".
    QString mode() const;

    // A tap on an entry of the bar or the rail.
    void tap(const AppNavEntry& entry);

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onRouterChanged();
    void refreshNavigation();
    void placeBar();
    void showGate(const char* page, const std::string& message);

    QPointer<Router> router_;
    QPointer<l10n::LocalizationsScope> languageScope_;
    QStackedLayout* modes_ = nullptr;
    QWidget* frame_ = nullptr;
    QWidget* contentArea_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* divider_ = nullptr;
    GroupedNavRail* rail_ = nullptr;
    GroupedNavBar* bar_ = nullptr;
    QWidget* boot_ = nullptr;
    QWidget* gatePage_ = nullptr;
    SyncErrorBanner* banner_ = nullptr;
    QuoteStartupKeeper* quoteKeeper_ = nullptr;
    QWidget* projectionKeeper_ = nullptr;
    SyncKeeper* syncKeeper_ = nullptr;
    std::unique_ptr<DashboardBackupKeeper> dashboardKeeper_;

    AppNavSide activeSide_ = AppNavSide::mine;
    NavLayout layout_ = NavLayout::bar;
    NavEntries entries_;
    NavCustomTabs tabs_;
    bool developerUnlocked_ = false;
    int badge_ = 0;
    bool built_ = false;
    std::string lastPath_;
    std::string gateShown_;
};

// The cover the app-lock gate lays over the window while the application is not in the foreground.
class ObscureScreen : public QWidget {
    Q_OBJECT
public:
    explicit ObscureScreen(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qv
