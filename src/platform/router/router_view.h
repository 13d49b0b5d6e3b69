#pragma once

#include <QPointer>
#include <QWidget>

#include "core/widgets/app_page.h"

#include <cstdint>
#include <map>

class QStackedLayout;
class QStackedWidget;

namespace qv {

class Router;

// Shows what a router says: the shell with the current branch's page, or the top-level page above
// it. Every page widget lives as long as its entry stays on a stack, so a branch keeps its pages
// (and their scroll positions and inputs) while another branch is shown. The page shown tells its app
// bar's back button whether the router can pop; Escape that no control inside took is a back too.
class RouterView : public QWidget, public PageBackSource {
    Q_OBJECT
public:
    explicit RouterView(Router& router, QWidget* parent = nullptr);
    ~RouterView() override;

    Router& router() const { return *router_; }
    // The widget of the page shown now.
    QWidget* currentPage() const;
    // The shell frame (built on first need), or nullptr.
    QWidget* shell() const { return shell_; }
    // The user's back (Alt+Left, the mouse's back button): the page shown may handle it itself
    // (BackHandler); otherwise the top page closes. False when nothing happened.
    bool back();
    // Builds every page again (another language): the shown pages now, the others when next shown.
    // Each keeps its route and the state its providers hold; the shown page keeps its scroll offsets.
    void rebuildPages();

    // The page shown now (or a frame inside it) while the router can pop.
    bool canGoBack(const QWidget* page) const override;
    void goBack() override { back(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();
    QWidget* widgetFor(const struct RouteEntry& entry, QStackedWidget* stack);

    QPointer<Router> router_;
    QStackedLayout* layers_ = nullptr;
    QStackedWidget* branchContent_ = nullptr;
    QStackedWidget* topContent_ = nullptr;
    QWidget* shell_ = nullptr;
    std::map<std::uint64_t, QPointer<QWidget>> pages_;
};

}  // namespace qv
