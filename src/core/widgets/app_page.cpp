#include "core/widgets/app_page.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/kit_style.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"

namespace qv {

namespace {
constexpr int kAppBarHeight = 64;
constexpr int kFabMargin = 16;
constexpr const char* kBaseBottomMargin = "qv.baseBottomMargin";

QSize fabSize(const QWidget* fab) {
    return fab->sizeHint().expandedTo(QSize(56, 56));
}

// `needed` pixels free below the end of `area`'s content; false where the area has no way to take it.
void giveBottomRoom(QAbstractScrollArea* area, int needed) {
    if (area->metaObject()->indexOfMethod("setBottomRoom(int)") >= 0) {
        QMetaObject::invokeMethod(area, "setBottomRoom", Qt::DirectConnection, Q_ARG(int, needed));
        return;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
        QWidget* content = scroll->widget();
        if (!content) return;
        // What the content already leaves (its layout's own bottom margin) counts; only the rest is added,
        // on top of the margin the content had before the page first touched it.
        QVariant base = content->property(kBaseBottomMargin);
        if (!base.isValid()) {
            base = content->contentsMargins().bottom();
            content->setProperty(kBaseBottomMargin, base);
        }
        const int own = content->layout() ? content->layout()->contentsMargins().bottom() : 0;
        const int bottom = base.toInt() + std::max(0, needed - own - base.toInt());
        QMargins m = content->contentsMargins();
        if (m.bottom() != bottom) {
            m.setBottom(bottom);
            content->setContentsMargins(m);
        }
    }
}
}  // namespace

AppPage::AppPage(const QString& title, QWidget* body, const QList<QWidget*>& actions, QWidget* floatingActionButton,
                 QWidget* parent)
    : QWidget(parent), body_(body ? body : new QWidget), fab_(floatingActionButton) {
    setObjectName("AppPage");
    setKitRole(this, "page");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    appBar_ = new QWidget(this);
    appBar_->setObjectName("appBar");
    setKitRole(appBar_, "appBar");
    appBar_->setFixedHeight(kAppBarHeight);
    auto* bar = new QHBoxLayout(appBar_);
    bar->setContentsMargins(spacing::xl, 0, spacing::lg, 0);
    bar->setSpacing(spacing::xs);
    // Created first, so that it also leads the page's Tab order.
    back_ = createIconButton(QStringLiteral("arrow_back"), QString(), appBar_);
    back_->setObjectName("appBarBack");
    back_->setVisible(false);
    back_->installEventFilter(this);
    connect(back_, &QToolButton::clicked, this, [this] {
        if (PageBackSource* source = backSource()) source->goBack();
    });
    bar->addWidget(back_, 0, Qt::AlignVCenter);
    title_ = new QLabel(title, appBar_);
    title_->setObjectName("appBarTitle");
    title_->setTextFormat(Qt::PlainText);
    setKitRole(title_, "appBarTitle");
    bar->addWidget(title_, 1);
    for (QWidget* action : actions) bar->addWidget(action, 0, Qt::AlignVCenter);

    column->addWidget(appBar_);
    column->addWidget(body_, 1);

    // The bar lifts (a hairline) once content scrolls under it.
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(body_)) {
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, appBar_, [this](int value) {
            const bool under = value > 0;
            if (appBar_->property("scrolledUnder").toBool() == under) return;
            appBar_->setProperty("scrolledUnder", under);
            repolish(appBar_);
        });
    }
    if (fab_) {
        fab_->setParent(this);
        fab_->setObjectName(fab_->objectName().isEmpty() ? QStringLiteral("floatingActionButton") : fab_->objectName());
        fab_->raise();
    }
}

AppPage* AppPage::fill(QWidget* page, const QString& title, QWidget* body, const QList<QWidget*>& actions,
                       QWidget* floatingActionButton) {
    auto* frame = new AppPage(title, body, actions, floatingActionButton, page);
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(frame);
    return frame;
}

void AppPage::setTitle(const QString& title) {
    title_->setText(title);
}
QString AppPage::title() const {
    return title_->text();
}

PageBackSource* AppPage::backSource() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        // An enclosing frame shows the page's back button, not this one.
        if (qobject_cast<AppPage*>(up)) return nullptr;
        if (auto* source = dynamic_cast<PageBackSource*>(up)) return source;
    }
    return nullptr;
}

void AppPage::refreshBack() {
    // The tooltip follows a change of language while the page is open.
    if (!l10nScope_) {
        l10nScope_ = l10n::LocalizationsScope::find(this);
        if (l10nScope_) connect(l10nScope_, &l10n::LocalizationsScope::resourcesChanged, this, &AppPage::refreshBack);
    }
    PageBackSource* source = backSource();
    const bool show = source && source->canGoBack(this);
    if (show) {
        const QString tip = l10nOrEnglish(this).commonBack();
        back_->setToolTip(tip);
        back_->setAccessibleName(tip);
    }
    // Hidden while the source says no: a button that would do nothing is never offered.
    if (back_->isVisibleTo(appBar_) != show) back_->setVisible(show);
    // The button sits in the bar's leading margin; the title keeps its distance from it.
    QMargins margins = appBar_->layout()->contentsMargins();
    margins.setLeft(show ? spacing::sm : spacing::xl);
    appBar_->layout()->setContentsMargins(margins);
    title_->setContentsMargins(show ? spacing::sm : 0, 0, 0, 0);
}

void AppPage::refreshBackIn(QWidget* page) {
    if (!page) return;
    if (auto* frame = qobject_cast<AppPage*>(page)) frame->refreshBack();
    for (AppPage* frame : page->findChildren<AppPage*>()) frame->refreshBack();
}

bool AppPage::eventFilter(QObject* watched, QEvent* event) {
    // Enter presses the back button as Space does.
    if (watched == back_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier &&
            back_->isEnabled()) {
            back_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int AppPage::floatingClearance() const {
    int room = FloatingNavInset::of(this);
    if (fab_ && !fab_->isHidden()) room += fabSize(fab_).height() + 2 * kFabMargin;
    return room;
}

void AppPage::keepScrollEndsClear() {
    const int clearance = floatingClearance();
    auto areas = body_->findChildren<QAbstractScrollArea*>();
    if (auto* own = qobject_cast<QAbstractScrollArea*>(body_)) areas.prepend(own);
    for (QAbstractScrollArea* area : areas) {
        if (!qobject_cast<QScrollArea*>(area) && !qobject_cast<QAbstractItemView*>(area)) continue;  // fields
        if (area->isWindow() || area->window() != window()) continue;  // popups
        // Only the outermost scroll areas of this frame: nested ones scroll inside them, and a frame inside
        // the body looks after its own.
        bool outermost = true;
        for (QWidget* up = area->parentWidget(); up && up != this; up = up->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(up) || qobject_cast<AppPage*>(up)) {
                outermost = false;
                break;
            }
        if (!outermost) continue;
        const int below = height() - area->mapTo(this, QPoint(0, area->height())).y();
        giveBottomRoom(area, std::max(0, clearance - std::max(0, below)));
    }
}

void AppPage::keepClearIn(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* page = qobject_cast<AppPage*>(w)) {
            page->keepScrollEndsClear();
            page->keepClearLater();
            return;
        }
}

void AppPage::keepClearLater() {
    // What was just put in the body has its geometry once its layout ran: measure again then, once.
    if (clearQueued_) return;
    clearQueued_ = true;
    QMetaObject::invokeMethod(this, [page = QPointer<AppPage>(this)] {
        if (!page) return;
        page->clearQueued_ = false;
        page->keepScrollEndsClear();
    }, Qt::QueuedConnection);
}

bool AppPage::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == FloatingNavInset::changedEvent()) {
        placeFab();
        keepScrollEndsClear();
    }
    return handled || event->type() == FloatingNavInset::changedEvent();
}

void AppPage::placeFab() {
    if (!fab_) return;
    const QSize size = fabSize(fab_);
    const int lift = FloatingNavInset::of(this);
    fab_->setGeometry(width() - kFabMargin - size.width(), height() - kFabMargin - lift - size.height(), size.width(),
                      size.height());
    fab_->raise();
}

void AppPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFab();
    keepScrollEndsClear();
    keepClearLater();
}

void AppPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshBack();
    placeFab();
    keepScrollEndsClear();
}

}  // namespace qv
