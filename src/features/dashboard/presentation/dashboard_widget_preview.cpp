/*
 * Draws a dashboard widget as a preview. The kind's own builder makes the widget at its natural
 * grid size; it then stays off-stage and is rendered through a scaling painter, or, when
 * interactive, is placed in the drawn box and shows itself. The constructor fixes the natural size
 * and builds the content, and build() makes it anew when the base currency differs from the one in
 * use. A timer repaints the scaled picture while the content animates and stops after a few quiet
 * frames or when the preview is hidden.
 */
#include "features/dashboard/presentation/dashboard_widget_preview.h"

#include "features/dashboard/domain/dashboard_widget.h"
#include "platform/preferences/preference_controllers.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double kGap = 12;
// Off the preview's own area: the kind's widget is laid out and rendered, never shown directly.
constexpr int kOffstage = -100000;
// The kind's widget paints off-screen, so its own update() never reaches the screen: while it animates
// the preview draws it again each frame. A few frames more after a change catch an animation that starts
// once the widget's new parts are shown.
constexpr int kFrameMs = 16;
// About 128 ms at 16 ms a frame.
constexpr int kSettleFrames = 8;

// A focus policy is not inherited, so each descendant is set on its own. Only those present at the
// call are reached, so it has to run after the builder has made them.
void makeInert(QWidget* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setFocusPolicy(Qt::NoFocus);
    for (auto* child : widget->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->setFocusPolicy(Qt::NoFocus);
    }
}

}  // namespace

// Holds copies, so the preview does not depend on how long the caller keeps its definition and
// instance.
struct DashboardWidgetPreview::Held {
    DashboardWidgetDefinition definition;
    DashboardWidgetInstance instance;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
};

DashboardWidgetPreview::DashboardWidgetPreview(const DashboardWidgetDefinition& definition,
                                               const DashboardWidgetInstance& instance, Options options,
                                               QWidget* parent)
    : ConsumerWidget(parent), held_(std::make_unique<Held>(Held{definition, instance})), options_(std::move(options)) {
    setObjectName("DashboardWidgetPreview");
    held_->size = instance.knownSize().value_or(definition.defaultSize);
    const auto cells = DashboardGridSpec::of(options_.orientation).dimensionsFor(held_->size);
    // Gaps lie only between cells: 2 cells of extent 100 give 2 * 100 + 1 * 12 = 212.
    natural_ = QSizeF(cells.width * options_.cellExtent + (cells.width - 1) * kGap,
                      cells.height * options_.cellExtent + (cells.height - 1) * kGap);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, &DashboardWidgetPreview::frame);
    rebuildContent();
}

// Defined here, where Held is complete, because destroying the held pointer needs the full type.
DashboardWidgetPreview::~DashboardWidgetPreview() = default;

// Shrinks to fit but never enlarges, and keeps the proportions. With a natural size of 324 x 212,
// a maximum of 400 and 162 available, the limit is 162, the factor 0.5 and the result 162 x 106. A
// width of zero or less, as before the first layout, counts as the maximum width.
QSizeF DashboardWidgetPreview::drawnSize(double availableWidth) const {
    const double available = availableWidth > 0 ? availableWidth : options_.maxWidth;
    const double limit = std::min(options_.maxWidth, available);
    if (natural_.width() > 0 && limit < natural_.width()) return natural_ * (limit / natural_.width());
    return natural_;
}

QRectF DashboardWidgetPreview::drawnRect() const {
    const QSizeF s = drawnSize(width());
    return {(width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()};
}

QSize DashboardWidgetPreview::sizeHint() const {
    return drawnSize(options_.maxWidth).toSize();
}

QSize DashboardWidgetPreview::minimumSizeHint() const {
    return {1, 1};
}

// Rounded up, so a drawn height of 105.2 asks for 106 and the last row is not cut off.
int DashboardWidgetPreview::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(drawnSize(width).height()));
}

void DashboardWidgetPreview::build() {
    std::string currency = "USD";
    try {
        const auto base = watch(baseCurrencyProvider);
        // Without a value, or with an empty code, the currency stays USD.
        if (const auto* value = base.valueOrNull(); value && !value->empty()) currency = *value;
    } catch (const std::exception&) {
        // A container without preferences (a bare test host): previews stay in dollars.
    }
    // build() can run again with nothing changed; returning here keeps the content and its state
    // instead of making it anew.
    if (currency == currency_) return;
    currency_ = currency;
    rebuildContent();
}

void DashboardWidgetPreview::rebuildContent() {
    if (content_) {
        // deleteLater() leaves the old widget alive until the event loop runs, so its filter and
        // the pointer go first and its late events cause no redraw.
        content_->removeEventFilter(this);
        content_->deleteLater();
        content_ = nullptr;
    }
    if (!held_->definition.builder) return;
    DashboardWidgetBuildContext context;
    context.instance = held_->instance;
    context.size = held_->size;
    context.editing = true;
    context.isPreview = true;
    context.previewData = options_.previewData;
    context.previewCurrency = currency_;
    content_ = held_->definition.builder(this, context);
    // A builder may return nothing. The preview then stays empty, which is why the other methods
    // test `content_` first.
    if (!content_) return;
    content_->setParent(this);
    content_->setFixedSize(std::max(1, qRound(natural_.width())), std::max(1, qRound(natural_.height())));
    if (!options_.interactive) makeInert(content_);
    content_->installEventFilter(this);
    // Moving a widget to a new parent hides it, so it has to be shown again, even off-stage.
    content_->show();
    // Comes after the natural size is set, because an interactive preview replaces that size with
    // the drawn box.
    placeContent();
    update();
    followAnimations();
}

bool DashboardWidgetPreview::contentAnimates() const {
    if (!content_) return false;
    // Finds animations at any depth, but only those owned by the content or its descendants.
    const auto animations = content_->findChildren<QAbstractAnimation*>();
    return std::any_of(animations.begin(), animations.end(),
                       [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
}

void DashboardWidgetPreview::followAnimations() {
    // Interactive content paints itself, and a hidden preview needs no frames: showEvent() calls
    // this again.
    if (!content_ || options_.interactive || !isVisible()) return;
    settleFrames_ = kSettleFrames;
    if (!frames_->isActive()) frames_->start();
}

void DashboardWidgetPreview::frame() {
    update();
    if (contentAnimates()) {
        // The countdown starts over on each animated frame. After the last one it runs from 8 down
        // to 0, so the timer stops on the eighth quiet frame.
        settleFrames_ = kSettleFrames;
        return;
    }
    if (--settleFrames_ <= 0) frames_->stop();
}

void DashboardWidgetPreview::placeContent() {
    if (!content_) return;
    if (options_.interactive) {
        // Interactive previews are not scaled: they take the drawn box as it is.
        const QRect box = drawnRect().toAlignedRect();
        content_->setFixedSize(box.size().expandedTo(QSize(1, 1)));
        content_->move(box.topLeft());
    } else {
        content_->move(kOffstage, kOffstage);
    }
}

void DashboardWidgetPreview::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // Content built while the preview was hidden got no frames, so they start here.
    followAnimations();
}

void DashboardWidgetPreview::hideEvent(QHideEvent* event) {
    ConsumerWidget::hideEvent(event);
    frames_->stop();
}

void DashboardWidgetPreview::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    // The drawn box depends on the preview's size, so interactive content has to follow it.
    placeContent();
}

bool DashboardWidgetPreview::eventFilter(QObject* watched, QEvent* event) {
    // The kind's widget changed its layout (its data arrived): draw it again.
    if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish)) {
        update();
        followAnimations();
    }
    return ConsumerWidget::eventFilter(watched, event);
}

void DashboardWidgetPreview::paintEvent(QPaintEvent*) {
    if (!content_ || options_.interactive || natural_.width() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = drawnRect();
    p.translate(box.topLeft());
    // Maps natural coordinates onto the drawn box: 324 wide drawn at 162 is a scale of 0.5. The
    // translation comes first, so the offset stays in the preview's own pixels and is not scaled.
    p.scale(box.width() / natural_.width(), box.height() / std::max(1.0, natural_.height()));
    // DrawChildren without DrawWindowBackground leaves out the content's window background, so
    // what lies behind the preview shows through there.
    content_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

}  // namespace qv
