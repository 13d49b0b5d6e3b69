#include "core/widgets/app_page.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/kit_style.h"

namespace qv {

namespace {
constexpr int kAppBarHeight = 64;
constexpr int kFabMargin = 16;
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

void AppPage::placeFab() {
    if (!fab_) return;
    const QSize size = fab_->sizeHint().expandedTo(QSize(56, 56));
    const int lift = FloatingNavInset::of(this);
    fab_->setGeometry(width() - kFabMargin - size.width(), height() - kFabMargin - lift - size.height(), size.width(),
                      size.height());
    fab_->raise();
}

void AppPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFab();
}

void AppPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeFab();
}

}  // namespace qv
