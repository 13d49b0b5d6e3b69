/*
 * Shows one of three views in a stacked layout: the navigation frame, a boot screen or a key gate
 * page. build() looks at the session first and returns early while a signed-in user is not past
 * the gate; otherwise it shows the frame, creates the keepers and stores the inputs of the
 * navigation in members. From then on router changes, resizes, taps and language changes lead to
 * refreshNavigation(), which rebuilds the entries from those members and fills either the bar or
 * the rail. activeSide_ outlives these refreshes and is changed by paths and taps.
 */
#include "app/shell/app_shell.h"

#include "app/shell/grouped_nav_bar.h"
#include "app/shell/grouped_nav_rail.h"
#include "app/shell/shell_keepers.h"
#include "app/shell/sync_error_banner.h"
#include "core/widgets/floating_nav_inset.h"
#include "features/dashboard/application/dashboard_backup_keeper.h"
#include "features/sync/presentation/sync_key_gate_page.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <string_view>

namespace qv {
namespace {

Q_LOGGING_CATEGORY(shellLog, "quenvale.shell")

// A plain page with a centred progress indicator, while the key gate has not answered.
class ShellBootScreen : public QWidget {
public:
    ShellBootScreen() {
        setObjectName("ShellBootScreen");
        auto* layout = new QVBoxLayout(this);
        auto* progress = new LinearProgress;
        progress->setObjectName("shellBootProgress");
        progress->setFixedWidth(160);
        layout->addStretch(1);
        layout->addWidget(progress, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::of(this).background);
    }
};

}  // namespace

AppShell::AppShell(Router& router, QWidget* content, QWidget* parent) : ConsumerWidget(parent), router_(&router) {
    setObjectName("AppShell");
    modes_ = new QStackedLayout(this);
    modes_->setContentsMargins(0, 0, 0, 0);

    frame_ = new QWidget;
    frame_->setObjectName("shellFrame");
    auto* row = new QHBoxLayout(frame_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail_ = new GroupedNavRail;
    rail_->onTap = [this](const AppNavEntry& e) { tap(e); };
    row->addWidget(rail_);
    divider_ = new QWidget;
    divider_->setObjectName("shellRailDivider");
    divider_->setFixedWidth(1);
    divider_->setProperty("kitRole", "divider");
    divider_->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(divider_);
    contentArea_ = new QWidget;
    contentArea_->setObjectName("shellContent");
    auto* stack = new QVBoxLayout(contentArea_);
    stack->setContentsMargins(0, 0, 0, 0);
    content_ = content;
    if (content_) stack->addWidget(content_);
    row->addWidget(contentArea_, 1);
    // The bar and the banner are children of the content area but not in its layout, so they float
    // over the page. Their positions have to be set by hand, which refreshNavigation() does.
    bar_ = new GroupedNavBar(contentArea_);
    bar_->onHeadTap = [this](const AppNavEntry& e) { tap(e); };
    bar_->onTabTap = [this](const AppNavEntry& e) { tap(e); };
    banner_ = new SyncErrorBanner(contentArea_);
    banner_->onOpen = [this] {
        if (router_) router_->push("/settings/data-sync");
    };
    modes_->addWidget(frame_);

    boot_ = new ShellBootScreen;
    modes_->addWidget(boot_);

    connect(&router, &Router::changed, this, &AppShell::onRouterChanged);
    // The signal reports later changes only, so the starting path is read here. A top-level page
    // is passed over, as in onRouterChanged(), because it says nothing about the shell's side.
    if (!router.showsTopLevel()) {
        lastPath_ = router.currentLocation().path;
        activeSide_ = activeSideForPath(activeSide_, lastPath_);
    }
}

AppShell::~AppShell() = default;

// While a gate is shown, the result is the page name held in gateShown_, "SyncKeyGatePage" or
// "SyncKeyGateErrorPage".
QString AppShell::mode() const {
    if (modes_->currentWidget() == boot_) return "boot";
    if (gatePage_ && modes_->currentWidget() == gatePage_) return QString::fromStdString(gateShown_);
    return "navigation";
}

// Takes the path from the top of the current branch's stack and matches it against entries_, so
// the entries must be rebuilt first when they change. No branch, an empty stack or a path without
// an entry all give nullopt.
std::optional<std::string> AppShell::selectedId() const {
    if (!router_ || router_->branchCount() == 0) return std::nullopt;
    const auto& stack = router_->branchStack(router_->currentBranch());
    if (stack.empty()) return std::nullopt;
    const auto found = findSelectedNavEntry(entries_, stack.back().state.location.path);
    return found ? std::optional<std::string>(found->id) : std::nullopt;
}

// The page name both selects the view and serves as its key: the same name keeps the existing
// widget and its state, a different one replaces it.
void AppShell::showGate(const char* page, const std::string& message) {
    const bool errorPage = std::string_view(page) == "SyncKeyGateErrorPage";
    if (gateShown_ != page) {
        // deleteLater() keeps the old page alive until the event loop runs again, so a handler of
        // that page which led here can still return.
        if (gatePage_) gatePage_->deleteLater();
        if (errorPage)
            gatePage_ = new SyncKeyGateErrorPage(message);
        else
            gatePage_ = new SyncKeyGatePage;
        modes_->addWidget(gatePage_);
        gateShown_ = page;
    } else if (errorPage) {
        // A retry that fails again shows the new reason.
        static_cast<SyncKeyGateErrorPage*>(gatePage_)->setMessage(message);
    }
    modes_->setCurrentWidget(gatePage_);
}

void AppShell::build() {
    const auto session = watch(shellSessionProvider);
    bool syncAvailable = false;
    if (session.signedIn) {
        switch (session.gate) {
        case ShellSessionState::Gate::loading:
            modes_->setCurrentWidget(boot_);
            break;
        case ShellSessionState::Gate::required:
            showGate("SyncKeyGatePage", {});
            break;
        case ShellSessionState::Gate::error:
            showGate("SyncKeyGateErrorPage", session.message);
            break;
        case ShellSessionState::Gate::failed: {
            std::string message = session.message;
            if (message.empty() && l10n::LocalizationsScope::find(this))
                message = AppLocalizations::of(this).commonUnexpectedError().toStdString();
            showGate("SyncKeyGateErrorPage", message);
            break;
        }
        case ShellSessionState::Gate::allowed:
            syncAvailable = session.syncAvailable;
            break;
        }
        if (session.gate != ShellSessionState::Gate::allowed) {
            // A keeper left alive would go on syncing behind the gate.
            delete syncKeeper_;
            syncKeeper_ = nullptr;
            return;
        }
    }
    // Pointer and name are cleared together: with a stale name showGate() would take the page for
    // present and show a null widget.
    if (gatePage_) {
        gatePage_->deleteLater();
        gatePage_ = nullptr;
        gateShown_.clear();
    }
    modes_->setCurrentWidget(frame_);

    // The keepers live with the shell; the sync keeper only while signed in past the gate.
    if (!projectionKeeper_) projectionKeeper_ = new ProjectionKeeper(&container(), frame_);
    if (!quoteKeeper_) quoteKeeper_ = new QuoteStartupKeeper(container(), this);
    if (!dashboardKeeper_) {
        // Backups of the dashboard from other devices are merged for as long as the shell lives.
        try {
            dashboardKeeper_ = std::make_unique<DashboardBackupKeeper>(container());
        } catch (const std::exception& e) {
            // The shell works without this keeper. The pointer stays null, so the next build()
            // tries again.
            qCWarning(shellLog).noquote() << "dashboard backup keeper unavailable:" << e.what();
        }
    }
    // A signed-in session reaches this point only past the gate, so syncAvailable holds the
    // session's value.
    if (session.signedIn) {
        if (!syncKeeper_)
            syncKeeper_ = new SyncKeeper(container(), syncAvailable, this);
        else
            syncKeeper_->setSyncAvailable(syncAvailable);
    } else if (syncKeeper_) {
        delete syncKeeper_;
        syncKeeper_ = nullptr;
    }

    tabs_ = watch(navCustomTabsProvider);
    try {
        developerUnlocked_ = watch(accessPolicyProvider).state().developerUnlocked();
    } catch (const std::exception&) {
        developerUnlocked_ = false;
    }
    badge_ = watch(mailUnreadCountProvider);
    banner_->setError(watch(shellSyncErrorProvider));
    // Set once the inputs are stored; until then resizes and router changes must not refresh from
    // default values.
    built_ = true;
    // A new language renames the entries.
    if (auto* scope = l10n::LocalizationsScope::find(this); scope && scope != languageScope_) {
        // Remembering the scope makes one connection per scope, where each build() would otherwise
        // add another.
        languageScope_ = scope;
        connect(scope, &l10n::LocalizationsScope::resourcesChanged, this, [this] { refreshNavigation(); });
    }
    refreshNavigation();
}

void AppShell::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    if (built_) refreshNavigation();
}

void AppShell::onRouterChanged() {
    if (!router_ || router_->showsTopLevel()) return;
    const auto path = router_->currentLocation().path;
    // A notification with the same path leaves the side as a tap set it.
    if (path != lastPath_) {
        lastPath_ = path;
        activeSide_ = activeSideForPath(activeSide_, path);
    }
    if (built_) refreshNavigation();
}

void AppShell::refreshNavigation() {
    if (!l10n::LocalizationsScope::find(this)) return;
    const int w = width();
    // A square window counts as portrait. Orientation picks the tabs and width alone the layout,
    // so 899 by 700 has landscape tabs in the floating bar.
    const auto orientation = w > height() ? DashboardOrientation::landscape : DashboardOrientation::portrait;
    entries_ = buildNavEntries(tabs_, developerUnlocked_, AppLocalizations::of(this), orientation);
    const auto selected = selectedId();
    layout_ = navLayoutForWidth(w);
    if (layout_ == NavLayout::bar) {
        rail_->hide();
        divider_->hide();
        FloatingNavInset::set(contentArea_, kFloatingNavInset);
        // The bar gets the tabs of one side, while the rail receives all entries. activeSide_
        // keeps the real side, so dashboard tabs that appear later are shown at the next refresh.
        const auto side = shownNavSide(activeSide_, entries_);
        GroupedNavBar::Data data{entries_.primary,
                                 entries_.secondary,
                                 side == AppNavSide::dashboard ? entries_.dashboardTabs : entries_.mineTabs,
                                 side,
                                 selected,
                                 badge_};
        bar_->setData(std::move(data), w);
        bar_->show();
        placeBar();
        banner_->place(kFloatingNavInset);
    } else {
        bar_->hide();
        FloatingNavInset::set(contentArea_, 0);
        rail_->setData(entries_, selected, layout_ == NavLayout::extendedRail, badge_);
        rail_->show();
        divider_->show();
        banner_->place(0);
    }
}

void AppShell::placeBar() {
    // Centred at the bottom, 12 from the sides and 16 from the bottom edge, floating over the content.
    const int m = GroupedNavBar::kShadowMargin;
    const int x = (width() - bar_->width()) / 2;
    const int y = height() - 16 - GroupedNavBar::kHeight - m;
    bar_->move(std::max(12 - m, x), y);
    bar_->raise();
}

void AppShell::tap(const AppNavEntry& entry) {
    if (!router_) return;
    const auto outcome = navTap(entry, entries_, router_->currentBranch(), activeSide_);
    // Stored before goBranch(), because a path change reported by the router works out the next
    // side from it. The refresh at the end covers a tap that leaves the path as it was.
    activeSide_ = outcome.side;
    router_->goBranch(outcome.branch, outcome.reset);
    if (built_) refreshNavigation();
}

ObscureScreen::ObscureScreen(QWidget* parent) : QWidget(parent) {
    setObjectName("ObscureScreen");
}

void ObscureScreen::paintEvent(QPaintEvent*) {
    const auto& c = Theme::of(this).colors;
    QPainter p(this);
    p.fillRect(rect(), c.surface);
    QFont font(material_icons::family());
    font.setPixelSize(40);
    p.setFont(font);
    p.setPen(c.primary);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("lock"));
}

}  // namespace qv
