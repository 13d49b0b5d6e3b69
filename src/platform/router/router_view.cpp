/*
 * Shows the router's state as widgets: one stacked widget for branch pages, another for pages that
 * cover the shell, and a layer switch between them. Each change signal of the router leads to
 * sync(), which drops the widgets of vanished entries and builds or reuses the widget of the entry
 * on top. Widgets are kept by entry id, so a page keeps its contents while its entry stays on a
 * stack. The back shortcut, the mouse's back button and Escape meet in back(), which changes the
 * router and leaves the widgets to sync().
 */
#include "platform/router/router_view.h"

#include "platform/router/back_handler.h"
#include "platform/router/router.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedLayout>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <set>
#include <vector>

namespace qv {

RouterView::RouterView(Router& router, QWidget* parent) : QWidget(parent), router_(&router) {
    setObjectName("RouterView");
    layers_ = new QStackedLayout(this);
    layers_->setContentsMargins(0, 0, 0, 0);
    branchContent_ = new QStackedWidget;
    branchContent_->setObjectName("RouterBranchContent");
    topContent_ = new QStackedWidget;
    topContent_->setObjectName("RouterTopContent");
    const auto& config = router.config();
    // The builder is handed branchContent_ to place inside its own frame. Without a builder, or if
    // it returns null, the branch pages fill the layer themselves.
    if (config.shell && config.shell->builder) {
        shell_ = config.shell->builder(router, branchContent_);
    }
    if (!shell_) shell_ = branchContent_;
    layers_->addWidget(shell_);
    layers_->addWidget(topContent_);
    connect(&router, &Router::changed, this, &RouterView::sync);
    auto* backKey = new QShortcut(QKeySequence::Back, this);
    // Limits the shortcut to times when the focus is on this view or a widget inside it.
    backKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(backKey, &QShortcut::activated, this, [this] { back(); });
    // The router already has a state that no signal will announce, so the first page is shown
    // here.
    sync();
}

bool RouterView::back() {
    if (!router_) return false;
    // The page is asked first, so that its inner steps close before it does. False means that
    // nothing was done, and the event handlers then pass their event on.
    if (auto* handler = dynamic_cast<BackHandler*>(currentPage()); handler && handler->handleBack()) return true;
    if (!router_->canPop()) return false;
    router_->pop();
    return true;
}

void RouterView::mousePressEvent(QMouseEvent* event) {
    // Reaches here when no control under the pointer took the press.
    if (event->button() == Qt::BackButton && back()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RouterView::keyPressEvent(QKeyEvent* event) {
    // Reaches here when neither the focused control nor the page (an editor, an open step) took it;
    // a dialog takes its own Escape.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && back()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// True only for the page on show or a widget inside it, so a page kept in the background gets
// false even while the router can pop.
bool RouterView::canGoBack(const QWidget* page) const {
    if (!router_ || !page || !router_->canPop()) return false;
    QWidget* shown = currentPage();
    return shown && (shown == page || shown->isAncestorOf(page));
}

RouterView::~RouterView() = default;

void RouterView::rebuildPages() {
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);
    // Where the user was reading on the shown page: its scroll areas' offsets, in the order it made them.
    std::vector<int> offsets;
    if (QWidget* shown = currentPage())
        for (const QAbstractScrollArea* area : shown->findChildren<QAbstractScrollArea*>())
            offsets.push_back(area->verticalScrollBar()->value());
    for (auto& [id, page] : pages_) {
        if (!page) continue;
        // The old page lives until its deferred deletion runs, so it is taken out of the stack
        // now, before sync() adds its successor.
        if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget())) stack->removeWidget(page);
        page->hide();
        page->deleteLater();
    }
    pages_.clear();
    sync();
    QWidget* page = currentPage();
    if (!page) return;
    if (hadFocus) page->setFocus(Qt::OtherFocusReason);
    // After the new page has laid out (and built what it builds when shown).
    QTimer::singleShot(0, page, [page, offsets] {
        const auto areas = page->findChildren<QAbstractScrollArea*>();
        if (static_cast<std::size_t>(areas.size()) != offsets.size()) return;
        for (std::size_t i = 0; i < offsets.size(); ++i) areas[static_cast<qsizetype>(i)]->verticalScrollBar()->setValue(offsets[i]);
    });
}

// Null until sync() has built a widget for the current entry, and also when that widget was
// destroyed elsewhere.
QWidget* RouterView::currentPage() const {
    if (!router_) return nullptr;
    const auto it = pages_.find(router_->currentEntry().id);
    return it == pages_.end() ? nullptr : it->second.data();
}

QWidget* RouterView::widgetFor(const RouteEntry& entry, QStackedWidget* stack) {
    auto& slot = pages_[entry.id];
    // An empty slot is either a new entry or a page whose widget was destroyed; both are built
    // here.
    if (!slot) {
        QWidget* page = nullptr;
        const auto& config = router_->config();
        // Errors are sorted out before entry.route is followed.
        if (entry.isError()) {
            if (config.errorBuilder) page = config.errorBuilder(entry.state, *router_);
        } else if (entry.route->builder) {
            page = entry.route->builder(entry.state, *router_);
        }
        // The stack needs a widget, so an entry without one shows its location as text, such as
        // "/nowhere?x=1".
        if (!page) page = new QLabel(QString::fromStdString(entry.state.location.toString()));
        slot = page;
        stack->addWidget(page);
    }
    return slot;
}

void RouterView::sync() {
    if (!router_) return;
    auto& router = *router_;
    // Entries on every stack count, not just those shown, which is what keeps the pages of hidden
    // branches.
    std::set<std::uint64_t> alive;
    for (int b = 0; b < router.branchCount(); ++b)
        for (const auto& e : router.branchStack(b)) alive.insert(e.id);
    for (const auto& e : router.topStack()) alive.insert(e.id);
    for (auto it = pages_.begin(); it != pages_.end();) {
        if (!alive.count(it->first)) {
            if (it->second) it->second->deleteLater();
            if (it->second) it->second->hide();
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
    // The back buttons are set before a page is shown, so that the focus a stack hands to the incoming
    // page can land on its back button.
    if (router.branchCount() > 0 && !router.branchStack(router.currentBranch()).empty()) {
        QWidget* page = widgetFor(router.branchStack(router.currentBranch()).back(), branchContent_);
        AppPage::refreshBackIn(page);
        branchContent_->setCurrentWidget(page);
    }
    if (router.showsTopLevel()) {
        QWidget* page = widgetFor(router.topStack().back(), topContent_);
        AppPage::refreshBackIn(page);
        topContent_->setCurrentWidget(page);
        layers_->setCurrentWidget(topContent_);
    } else {
        layers_->setCurrentWidget(shell_);
    }
}

}  // namespace qv
