/*
 * Shows one dashboard tab as an editable grid of cards and writes the user's changes back to the
 * workspace. build() watches the workspace and the sync notice, picks the tab's stored layout for
 * the current orientation and offers it to sync_; if that schedules a sync, the cards are rebuilt
 * in a later event loop turn. Moves and size changes alter the grid first and are then reported
 * through sync_, which was given the callback that writes positions. Adding, removing and
 * resetting go straight to the workspace notifier instead. The orientation comes from the window's
 * size, is unset until the first build, and decides both the geometry and which layout is read and
 * written.
 */
#include "features/dashboard/presentation/dashboard_view.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/material_icons.h"
#include "core/time/clock.h"
#include "platform/security/clock_provider.h"
#include "core/widgets/app_page.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_view_model.h"
#include "features/dashboard/presentation/cached_paint.h"
#include "features/dashboard/presentation/dashboard_widget_card.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/grid/slot_grid_view.h"
#include "features/dashboard/presentation/widget_picker_page.h"
#include "features/dashboard/presentation/widget_editor_debug_log.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/write_failure.h"
#include "l10n/generated/app_localizations.h"

#include <QHBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// Widest the landscape grid gets, in pixels. showAddMenu() caps the width it gives the picker at
// the same 1600, so the two have to change together.
constexpr int kLandscapeMaxWidth = 1600;

// Padding and gap come from the orientation's grid spec, while the width limit is decided here:
// portrait passes 0 in its place.
SlotGridView::Geometry geometryOf(DashboardOrientation orientation) {
    const auto& spec = DashboardGridSpec::of(orientation);
    SlotGridView::Geometry g;
    g.padding = spec.padding;
    g.gap = spec.gap;
    g.maxWidth = orientation == DashboardOrientation::landscape ? kLandscapeMaxWidth : 0;
    return g;
}

QString sizeLabel(const AppLocalizations& l, DashboardWidgetSize size) {
    switch (size) {
        case DashboardWidgetSize::small: return l.dashboardSizeSmall();
        case DashboardWidgetSize::medium: return l.dashboardSizeMedium();
        // Large leaves the switch for the return below, so the function returns a label on every
        // path.
        case DashboardWidgetSize::large: break;
    }
    return l.dashboardSizeLarge();
}

// The card a widget this version cannot show takes in its place, in the error colour.
QWidget* unsupportedCard(const AppLocalizations& l, const DashboardWidgetInstance& instance,
                         DashboardUnsupportedReason reason, const QWidget* context) {
    // The body has no parent yet, so the theme is taken from the context widget rather than from
    // the body.
    const auto& colors = Theme::of(context).colors;
    auto* body = new QWidget;
    auto* layout = bareColumn(body, 0);
    auto* message = new QLabel(reason == DashboardUnsupportedReason::unknownType   ? l.dashboardUnsupportedWidget()
                               : reason == DashboardUnsupportedReason::newerSchema ? l.dashboardUnsupportedSchema()
                                                                                   : l.dashboardUnsupportedSize(),
                               body);
    message->setObjectName("DashboardUnsupportedMessage");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    setTextStyle(message, TextStyle::bodySmall);
    const QString idText = QString::fromStdString(instance.type + " · " + instance.id);
    auto* id = new QLabel(body);
    // Type and id come from the stored instance. QLabel guesses the format by default and would
    // render text that looks like HTML, so plain text is set explicitly.
    id->setTextFormat(Qt::PlainText);
    id->setAlignment(Qt::AlignCenter);
    setTextStyle(id, TextStyle::labelMedium);
    setTextColor(id, TextColor::onSurfaceVariant);
    // The id is one unwrapped line, and the label's minimum size hint would make the card at least
    // that wide. An explicit minimum of 1 px overrides the hint, so the card can shrink; the
    // tooltip still has the full text.
    id->setMinimumWidth(1);
    id->setToolTip(idText);
    id->setText(idText);
    layout->addStretch();
    layout->addWidget(message);
    layout->addSpacing(4);
    layout->addWidget(id);
    layout->addStretch();
    auto* card = new DashboardWidgetCard(colors.error, "system_update", l.dashboardUpdateRequired(),
                                         instance.placementSize(), body);
    card->setObjectName("DashboardUnsupportedWidget");
    return card;
}

// A round 32 px button of the edit overlay: an 18 px icon on the surface at 92%.
class OverlayAction : public HoverButton {
public:
    OverlayAction(const QString& icon, const QString& tooltip, QWidget* parent)
        : HoverButton(parent), icon_(icon) {
        setToolTip(tooltip);
        // The button draws an icon and no text, so the tooltip also serves as the name for screen
        // readers.
        setAccessibleName(tooltip);
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& colors = Theme::of(this).colors;
        const bool hot = underMouse() || isDown();
        const bool focused = hasFocus();
        cache_.paint(this, QStringLiteral("%1%2%3%4").arg(hot).arg(focused).arg(colors.surface.rgba()).arg(colors.onSurface.rgba()),
                     [&](QPainter& p) {
                         p.setPen(QPen(withOpacity(colors.outlineVariant, 0.8), 1));
                         p.setBrush(withOpacity(colors.surface, hot ? 1.0 : 0.92));
                         // A pen is centred on its path, so the 1 px outline runs half a pixel
                         // inside, from 0.5 to 31.5 in the 32 px button, and is not clipped at the
                         // edge. The 2 px focus ring below is inset by a whole pixel for the same
                         // reason.
                         p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
                         if (focused) {
                             p.setPen(QPen(colors.focusRing, 2));
                             p.setBrush(Qt::NoBrush);
                             p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
                         }
                         p.drawPixmap((width() - 18) / 2, (height() - 18) / 2,
                                      material_icons::icon(icon_, colors.onSurface).pixmap(18, 18));
                     });
    }

private:
    QString icon_;
    CachedPaint cache_;
};

// One size of the switcher, drawn as a small rectangle of 5 px per cell.
class SizeButton : public HoverButton {
public:
    SizeButton(const QString& label, DashboardCellExtent cells, bool selected, QWidget* parent)
        : HoverButton(parent), cells_(cells) {
        setToolTip(label);
        setAccessibleName(label);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The check state is set before toggled is connected, and progress_ is written directly,
        // so a button created as selected appears that way at once instead of fading in.
        progress_ = selected ? 1 : 0;
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(120);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
        // A fade starts from the progress reached so far: a button unchecked at 0.4 runs from 0.4
        // to 0 and does not jump to 1 first.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            animation_->stop();
            animation_->setStartValue(progress_);
            animation_->setEndValue(on ? 1.0 : 0.0);
            animation_->start();
        });
    }
    // Scales the drawn rectangle and the corner radii only. The button's own size comes from the
    // geometry that SizeSwitcher::placeIn() sets right after this call.
    void setScale(double scale) { scale_ = scale; }
    QSize sizeHint() const override { return {36, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& colors = Theme::of(this).colors;
        const bool hot = underMouse();
        const bool focused = hasFocus();
        // Progress enters the key in whole hundredths, so frames at 0.496 and 0.504 both give 50
        // and share a key. Scale is part of it because the corner radii and the rectangle depend
        // on it.
        const QString key = QStringLiteral("%1%2,%3,%4,%5,%6")
                                .arg(hot)
                                .arg(focused)
                                .arg(qRound(progress_ * 100))
                                .arg(colors.primary.rgba())
                                .arg(colors.onSurfaceVariant.rgba())
                                .arg(scale_);
        cache_.paint(this, key, [&](QPainter& p) { paintSize(p, colors, hot, focused); });
    }

private:
    void paintSize(QPainter& p, const ColorScheme& colors, bool hot, bool focused) {
        if (hot) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(colors.onSurface, 0.06));
            p.drawRoundedRect(QRectF(rect()), 8 * scale_, 8 * scale_);
        }
        if (focused) {
            p.setPen(QPen(colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8 * scale_, 8 * scale_);
        }
        // At scale 0.5, a size of 4 by 2 cells becomes a rectangle of 10 by 5 px, centred in the
        // button.
        const double w = cells_.width * 5 * scale_;
        const double h = cells_.height * 5 * scale_;
        const QRectF box((width() - w) / 2, (height() - h) / 2, w, h);
        // Blends each channel, alpha included, in a straight line: t 0 gives a, t 1 gives b. The
        // muted colours of an unselected button thus turn into the primary ones as progress_
        // rises, and the outline grows from 1 to 1.5 px along with them.
        const auto mix = [](const QColor& a, const QColor& b, double t) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                    a.blueF() + (b.blueF() - a.blueF()) * t,
                                    a.alphaF() + (b.alphaF() - a.alphaF()) * t);
        };
        const QColor fill = mix(withOpacity(colors.onSurfaceVariant, 0.14), withOpacity(colors.primary, 0.85), progress_);
        const QColor edge = mix(withOpacity(colors.onSurfaceVariant, 0.55), colors.primary, progress_);
        p.setPen(QPen(edge, 1 + 0.5 * progress_));
        p.setBrush(fill);
        p.drawRoundedRect(box, 2.5 * scale_, 2.5 * scale_);
    }

protected:
    void nextCheckState() override {}  // the selection follows the stored size, not the click

private:
    CachedPaint cache_;
    DashboardCellExtent cells_;
    // 0 when unselected, 1 when selected, and in between while the animation runs.
    double progress_ = 0;
    double scale_ = 1;
    QVariantAnimation* animation_ = nullptr;
};

// The panel of size buttons, centred on the item and scaled down when the item is narrower.
class SizeSwitcher : public QWidget {
public:
    explicit SizeSwitcher(QWidget* parent) : QWidget(parent) { setObjectName("DashboardSizeSwitcher"); }
    // Does not reparent the button. It has to be created as a child of this switcher, because
    // placeIn() sets its geometry in the panel's own coordinates.
    void addButton(SizeButton* button) { buttons_.push_back(button); }
    // 4 px of padding on each side around buttons of 36 by 32 px: three sizes need 116 by 40.
    // placeIn() uses the same numbers to place the buttons, so a change here has to be made there
    // too.
    QSize naturalSize() const { return {8 + static_cast<int>(buttons_.size()) * 36, 8 + 32}; }
    // Lays the panel out centred in `area` at the largest scale (at most 1) that fits.
    void placeIn(const QRect& area) {
        // Three buttons in an area 58 px wide and 100 px high: the width allows 0.5, the height
        // 2.5, so the scale is 0.5. The panel becomes 58 by 20 and the buttons 18 by 16, at x 2,
        // 20 and 38.
        const QSize n = naturalSize();
        scale_ = std::min({1.0, area.width() / double(n.width()), area.height() / double(n.height())});
        const QSize s(qRound(n.width() * scale_), qRound(n.height() * scale_));
        setGeometry(area.center().x() - s.width() / 2, area.center().y() - s.height() / 2, s.width(), s.height());
        const double pad = 4 * scale_;
        // Each position is computed from the index and rounded once, not added up from the
        // previous button, so rounding errors do not pile up along the row.
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            buttons_[i]->setScale(scale_);
            buttons_[i]->setGeometry(QRectF(pad + i * 36 * scale_, pad, 36 * scale_, 32 * scale_).toRect());
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& colors = Theme::of(this).colors;
        cache_.paint(this, QStringLiteral("%1,%2").arg(colors.surface.rgba()).arg(colors.outlineVariant.rgba()),
                     [&](QPainter& p) {
                         // The panel stops 1.5 px above the bottom, a pixel more than on the other
                         // sides, because the shadow is the same shape moved down by 1 px and has
                         // to fit in the widget too.
                         const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
                         // Elevation 1: a soft edge below the panel.
                         p.setPen(Qt::NoPen);
                         p.setBrush(withOpacity(colors.shadow, 0.12));
                         p.drawRoundedRect(r.translated(0, 1), 12 * scale_, 12 * scale_);
                         p.setBrush(withOpacity(colors.surface, 0.94));
                         p.setPen(QPen(withOpacity(colors.outlineVariant, 0.6), 1));
                         p.drawRoundedRect(r, 12 * scale_, 12 * scale_);
                     });
    }

private:
    std::vector<SizeButton*> buttons_;
    double scale_ = 1;
    CachedPaint cache_;
};

// The controls over one item in edit mode: edit and delete at the top-right corner, the size switcher
// centred. Only the controls take the pointer; the rest of the item is left to the grid's gestures.
class EditOverlay : public QWidget {
public:
    explicit EditOverlay(QWidget* parent) : QWidget(parent) { setObjectName("DashboardWidgetOverlay"); }
    // The corner actions get a strip of their own above the widget, so they never cover its header.
    void setActions(std::vector<QWidget*> actions) {
        actions_ = std::move(actions);
        int tallest = 0;
        for (QWidget* action : actions_)
            tallest = std::max({tallest, action->sizeHint().height(), action->minimumHeight()});
        // Buttons of 32 px give a strip of 40: resizeEvent() puts them at y 4, which leaves 4 px
        // below. Without actions the room is 0. The property is read again in resizeEvent() to
        // place the switcher, so actions and switcher have to be set before the overlay gets its
        // size.
        setProperty(SlotGridView::kHeaderRoomProperty, tallest > 0 ? tallest + 8 : 0);
    }
    void setSwitcher(SizeSwitcher* switcher) { switcher_ = switcher; }

protected:
    void resizeEvent(QResizeEvent*) override {
        QRegion mask;
        // Places the actions from the right edge inwards, going backwards through the list, so the
        // last one sits in the corner. In an item 200 px wide, two 32 px buttons land at x 164 and
        // then 128, with 4 px between them.
        int right = width() - 4;
        for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
            (*it)->move(right - (*it)->width(), 4);
            right -= (*it)->width() + 4;
            mask += (*it)->geometry();
        }
        if (switcher_) {
            // Below the corner actions, centred in what is left of the item.
            const int strip = property(SlotGridView::kHeaderRoomProperty).toInt();
            // In an item of 200 by 160 with a 40 px strip, the switcher gets the area from (8,
            // 48), 184 wide and 104 high.
            const QRect area = QRect(0, strip, width(), height() - strip).adjusted(8, 8, -8, -8);
            switcher_->placeIn(area);
            mask += switcher_->geometry();
        }
        // Qt treats an empty region as no mask, and the overlay would then take the pointer over
        // the whole item. A single pixel stands in when there are no controls.
        setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
    }

private:
    std::vector<QWidget*> actions_;
    SizeSwitcher* switcher_ = nullptr;
};

// Empty when the workspace has no such tab, so each caller has to deal with a missing layout. The
// layout is returned by value and does not depend on how long the workspace passed in lives.
std::optional<DashboardLayout> storedLayout(const DashboardWorkspace& workspace, const std::string& tabId,
                                            DashboardOrientation orientation) {
    const auto* tab = workspace.findTab(tabId);
    if (!tab) return std::nullopt;
    return tab->layout(orientation);
}

}  // namespace

DashboardView::DashboardView(std::string tabId, Title title, Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), tabId_(std::move(tabId)), title_(std::move(title)), navigation_(std::move(navigation)) {
    setObjectName("DashboardView");
    // Has to exist before the grid view further down, which is built on its grid(). The callback
    // writes to the layout of the orientation that is current when it runs, and drops the report
    // while there is none.
    sync_ = std::make_unique<DashboardGridSync>(
        dashboardWidgetRegistry(),
        [this](const std::vector<DashboardGridPosition>& positions, const std::vector<std::string>& loadedIds) {
            if (!orientation_) return;
            runWrite(this, [&] {
                container().read(dashboardWorkspaceProvider.notifier())
                    ->updateLayoutFromGrid(*orientation_, positions, tabId_, loadedIds);
            });
        });

    const auto& l = l10nOrEnglish(this);
    backupAction_ = createIconButton("cloud_upload", l.dashboardBackupTitle());
    backupAction_->setObjectName("dashboard-backup-action");
    addAction_ = createIconButton("add", l.dashboardWidgetEditorAdd());
    addAction_->setObjectName("DashboardAddWidget");
    editAction_ = createIconButton("edit", l.dashboardEditLayout());
    editAction_->setObjectName("DashboardEditToggle");
    connect(backupAction_, &QToolButton::clicked, this, [this] {
        if (navigation_.push) navigation_.push("/settings/dashboard-sync");
    });
    connect(addAction_, &QToolButton::clicked, this, [this] { showAddMenu(); });
    connect(editAction_, &QToolButton::clicked, this, [this] { setEditing(!editing_); });

    auto* body = new QWidget;
    auto* column = bareColumn(body);
    banner_ = new QFrame(body);
    banner_->setObjectName("DashboardNoticeBanner");
    banner_->setAttribute(Qt::WA_StyledBackground);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(12, 8, 8, 8);
    bannerRow->setSpacing(8);
    bannerIcon_ = new IconLabel("cloud_done", 20, banner_);
    bannerRow->addWidget(bannerIcon_, 0, Qt::AlignVCenter);
    bannerText_ = new QLabel(banner_);
    bannerText_->setTextFormat(Qt::PlainText);
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    auto* review = createButton(l.dashboardHandleNow(), ButtonVariant::text, {}, banner_);
    review->setObjectName("DashboardNoticeReview");
    connect(review, &QPushButton::clicked, this, [this] {
        if (navigation_.push) navigation_.push("/settings/dashboard-sync");
    });
    bannerRow->addWidget(review);
    bannerReview_ = review;
    auto* dismiss = createIconButton("close", l.commonClose(), banner_);
    dismiss->setObjectName("DashboardNoticeClose");
    connect(dismiss, &QToolButton::clicked, this,
            [this] { read(dashboardSyncNoticeProvider.notifier())->clear(); });
    bannerRow->addWidget(dismiss);
    bannerClose_ = dismiss;
    // Stays hidden until build() finds a notice.
    banner_->hide();
    // The margins belong to a layout of their own around the banner. With the banner hidden this
    // layout counts as empty, and the column gives it no room, margins included.
    auto* bannerBox = new QHBoxLayout;
    bannerBox->setContentsMargins(16, 8, 16, 0);
    bannerBox->addWidget(banner_);
    column->addLayout(bannerBox);
    stack_ = new QStackedWidget(body);
    column->addWidget(stack_, 1);
    // Portrait is just a starting value: the first build() resolves the real orientation, and
    // rebuildController() then sets the matching geometry.
    grid_ = new SlotGridView(sync_->grid(), geometryOf(DashboardOrientation::portrait));
    grid_->onChanged = [this] { sync_->reportGrid(); };
    // The slot's coordinates are dropped. A tap on an empty slot opens the same picker as the add
    // button, and the new widget is handed over without a position.
    grid_->onEmptySlotTapped = [this](int, int) { showAddMenu(); };
    grid_->setOverlayBuilder([this](const std::string& id, QWidget* parent) { return buildOverlay(id, parent); });
    stack_->addWidget(grid_);

    page_ = new AppPage(QString(), body, {backupAction_, addAction_, editAction_});
    auto* layout = bareColumn(this);
    layout->addWidget(page_);
}

DashboardView::~DashboardView() = default;

// Goes by the top-level window, not by the view, so the space other parts of the window take up
// does not affect the result. As long as the view has no parent, window() is the view itself, so
// an early answer can differ from the one after it is placed.
DashboardOrientation DashboardView::resolveOrientation() const {
    const auto* w = window();
    return dashboardOrientationFor(w->width(), w->height());
}

void DashboardView::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    ensureBuilt();
    // The window may have changed shape since this view was last built, so the orientation is
    // compared again on every show, and build() runs only if it differs.
    if (const auto o = resolveOrientation(); o != orientation_) build();
}

void DashboardView::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    // Resizes before the first build are ignored, since there is no orientation to compare with.
    // Later ones lead to a build only when the window flips between portrait and landscape.
    if (orientation_ && resolveOrientation() != *orientation_) build();
}

// Loads the current orientation's layout into the grid from scratch. The old cards are cleared
// before the items change, and the new cards come last because rebuildItemWidgets() reads the
// layout from sync_, which has to be the new one by then.
void DashboardView::rebuildController() {
    if (!orientation_) return;
    const auto state = read(dashboardWorkspaceProvider);
    // A tab that is not in the workspace is shown as an empty layout. build() uses the same
    // fallback, so the grid and the page state start from the same layout.
    auto layout = storedLayout(state.workspace, tabId_, *orientation_)
                      .value_or(DashboardLayout::empty(read(clockProvider)->nowUtc()));
    grid_->clearItemWidgets();
    grid_->setGeometrySpec(geometryOf(*orientation_));
    sync_->rebuild(*orientation_, layout);
    grid_->setEditing(editing_);
    rebuildItemWidgets();
}

// Recreates the cards instead of updating them: a card receives its instance, size and edit mode
// once, when its builder runs, so a change to one of these needs a new card. Without a current
// layout the grid is just cleared.
void DashboardView::rebuildItemWidgets() {
    grid_->clearItemWidgets();
    if (const auto& layout = sync_->currentLayout())
        for (const auto& w : layout->widgets) grid_->setItemWidget(w.id, buildWidget(w));
    grid_->relayout();
}

QWidget* DashboardView::buildWidget(const DashboardWidgetInstance& instance) {
    const auto& registry = dashboardWidgetRegistry();
    if (const auto reason = dashboardUnsupportedReason(instance, registry))
        return unsupportedCard(l10nOrEnglish(this), instance, *reason, this);
    // Relies on the check above having turned away unknown types and unknown sizes: the definition
    // and knownSize() are dereferenced here without a test of their own.
    const auto* definition = registry.find(instance.type);
    DashboardWidgetBuildContext context;
    context.instance = instance;
    context.size = *instance.knownSize();
    context.editing = editing_;
    // The card may keep this callback longer than the view lives. The weak pointer turns a late
    // call into a no-op.
    context.exitEditing = [self = QPointer<DashboardView>(this)] {
        if (self) self->exitEditing();
    };
    context.push = navigation_.push;
    context.go = navigation_.go;
    if (definition->builder) return definition->builder(nullptr, context);
    // A registered type without a builder has nothing to draw and is shown like an unknown one.
    return unsupportedCard(l10nOrEnglish(this), instance, DashboardUnsupportedReason::unknownType, this);
}

QWidget* DashboardView::buildOverlay(const std::string& widgetId, QWidget* parent) {
    const auto& layout = sync_->currentLayout();
    const auto* instance = layout ? layout->find(widgetId) : nullptr;
    // No overlay for an item that is not in the current layout. The pointer into that layout is
    // used only while building; the handlers below capture a copy of the id and look the widget up
    // again when they run.
    if (!instance || !orientation_) return nullptr;
    const auto& l = l10nOrEnglish(this);
    auto* overlay = new EditOverlay(parent);
    const auto* definition = dashboardWidgetRegistry().find(instance->type);
    // With fewer than two sizes there is nothing to switch between, and the overlay has just its
    // corner actions.
    if (definition && definition->supportedSizes.size() >= 2) {
        auto* switcher = new SizeSwitcher(overlay);
        const auto& spec = DashboardGridSpec::of(*orientation_);
        for (const auto size : definition->supportedSizes) {  // small, medium, large
            // The rectangle shows the size in cells for the current orientation, since the same
            // size can span different extents in each. An instance whose stored size is not known
            // matches none of the buttons, so none is selected.
            auto* button = new SizeButton(sizeLabel(l, size), spec.dimensionsFor(size), instance->knownSize() == size,
                                          switcher);
            button->setObjectName(
                QStringLiteral("DashboardSizeButton_%1").arg(QString::fromUtf8(storageName(size).data())));
            // A click only asks for the new size. The button's selection was fixed from the
            // instance's size when the overlay was built, and nextCheckState() keeps the click
            // from changing it.
            connect(button, &QAbstractButton::clicked, this,
                    [this, widgetId, size] { changeWidgetSize(widgetId, static_cast<int>(size)); });
            switcher->addButton(button);
        }
        overlay->setSwitcher(switcher);
    }
    auto* edit = new OverlayAction("tune", l.dashboardEditWidget(), overlay);
    edit->setObjectName("DashboardEditWidget");
    connect(edit, &QAbstractButton::clicked, this, [this, widgetId] { openEditor(widgetId); });
    auto* remove = new OverlayAction("close", l.dashboardDeleteWidget(), overlay);
    remove->setObjectName("DashboardDeleteWidget");
    connect(remove, &QAbstractButton::clicked, this, [this, widgetId] { confirmDelete(widgetId); });
    overlay->setActions({edit, remove});
    return overlay;
}

// editing_ has to change before the cards are rebuilt, because buildWidget() passes it on to them.
// The final build() brings the title bar actions in line: the backup button shows only in edit
// mode, and the edit button turns into a check mark.
void DashboardView::setEditing(bool editing) {
    if (editing_ == editing) return;
    editing_ = editing;
    grid_->setEditing(editing);
    rebuildItemWidgets();
    build();
}

void DashboardView::changeWidgetSize(const std::string& widgetId, int sizeIndex) {
    const auto& layout = sync_->currentLayout();
    if (!orientation_ || !layout) return;
    const auto* instance = layout->find(widgetId);
    const auto* definition = instance ? dashboardWidgetRegistry().find(instance->type) : nullptr;
    if (!definition) return;
    const auto size = static_cast<DashboardWidgetSize>(sizeIndex);
    // Picking the current size again, or one the type does not support, ends here without a write.
    if (!definition->supports(size) || instance->size == storageName(size)) return;
    const auto extent = DashboardGridSpec::of(*orientation_).dimensionsFor(size);
    // Changes the item's extent in the grid and lets the report carry it to the workspace, the
    // same way as a change made by gesture. If update() returns false, nothing is reported.
    if (sync_->grid().update(widgetId, [&](SlotGridItem& item) {
            item.w = extent.width;
            item.h = extent.height;
        }))
        sync_->reportGrid();
}

// Removes the widget from the stored layout and leaves the grid alone: the card goes when build()
// sees the changed workspace and the sync it schedules has run.
void DashboardView::removeWidget(const std::string& widgetId) {
    if (!orientation_) return;
    runWrite(this, [&] { read(dashboardWorkspaceProvider.notifier())->removeWidget(*orientation_, tabId_, widgetId); });
}

void DashboardView::confirmDelete(const std::string& widgetId) {
    const auto& l = l10nOrEnglish(this);
    ConfirmDialogOptions options;
    options.confirmLabel = l.commonDelete();
    options.destructive = true;
    whenFinished(showConfirmDialog(this, l.dashboardDeleteWidgetTitle(), l.dashboardDeleteWidgetMessage(), options),
                 this, [this, widgetId](const QFuture<bool>& answer) {
                     // A future can finish without a result, for example when it is cancelled, and
                     // result() must not be called then. No answer counts as a no.
                     if (answer.isValid() && answer.resultCount() > 0 && answer.result()) removeWidget(widgetId);
                 });
}

// The definition forms the route from the widget id, tab and orientation, which together identify
// one instance. If the widget has left the layout or its type is not registered, nothing opens.
void DashboardView::openEditor(const std::string& widgetId) {
    const auto& layout = sync_->currentLayout();
    if (!orientation_ || !layout) return;
    const auto* instance = layout->find(widgetId);
    if (!instance) return;
    const auto* definition = dashboardWidgetRegistry().find(instance->type);
    if (!definition || instance->schemaVersion >= 2) return;
    const auto route = definition->editorRoute(widgetId, tabId_, *orientation_);
    exitEditing();
    logWidgetEditorOpen(widgetId, *orientation_, container(), tabId_);
    if (navigation_.push) navigation_.push(route);
}

// Adds a widget with its type's default size, props and data source, without going through the
// picker. Accent colour and logical id are left as they are in a new DashboardNewWidget, whereas
// the picker's draft supplies them. An unregistered type is ignored.
void DashboardView::addWidgetOfType(const std::string& type) {
    if (!orientation_) return;
    const auto* definition = dashboardWidgetRegistry().find(type);
    if (!definition) return;
    DashboardNewWidget n;
    n.definition = definition;
    n.tabId = tabId_;
    n.orientation = *orientation_;
    n.size = definition->defaultSize;
    // A type without default props gets an empty JSON object, so the props are still an object.
    n.props = definition->defaultProps ? definition->defaultProps() : DashboardJson::object();
    n.dataSource = definition->defaultDataSource;
    runWrite(this, [&] { read(dashboardWorkspaceProvider.notifier())->addWidget(n); });
}

void DashboardView::showAddMenu() {
    if (!orientation_) return;
    // Before the first layout pass the stack may have no width, and the window's is used instead.
    // In landscape the result is capped like the grid: 1920 becomes 1600, while 1200 stays.
    double width = stack_->width() > 0 ? stack_->width() : window()->width();
    if (*orientation_ == DashboardOrientation::landscape) width = std::min(width, 1600.0);
    // The picker's callbacks can run after the view or the picker is gone, so they hold both
    // weakly and check before use.
    QPointer<DashboardView> self(this);
    auto* picker = new WidgetPickerPage(tabId_, *orientation_, width, [self](DashboardOrientation o) {
        return self && self->title_ ? self->title_(self->container(), l10nOrEnglish(self), o) : QString();
    });
    QPointer<WidgetPickerPage> page(picker);
    picker->onClose = [page] {
        if (page) page->close();
    };
    picker->onDraft = [self, page](const DashboardWidgetDraft& draft) {
        if (page) page->close();
        if (!self || !self->orientation_) return;
        const auto* definition = dashboardWidgetRegistry().find(draft.type);
        if (!definition) return;
        DashboardNewWidget n;
        n.accentColor = draft.accentColor;
        n.dataSource = draft.dataSource;
        n.logicalId = draft.logicalId;
        n.props = draft.props;
        n.size = draft.size;
        n.definition = definition;
        n.orientation = *self->orientation_;
        n.tabId = self->tabId_;
        // The confirmation appears only if the write succeeded.
        if (runWrite(self, [&] { self->read(dashboardWorkspaceProvider.notifier())->addWidget(n); }))
            AppSnackbar::show(self.data(), l10nOrEnglish(self).dashboardWidgetAdded());
    };
    picker->showOver(this);
}

void DashboardView::updateActions(const DashboardLayout& layout, bool invalid) {
    const auto& l = l10nOrEnglish(this);
    backupAction_->setVisible(editing_);
    // An invalid layout cannot take new widgets; build() shows the error state for it, whose
    // action resets the orientation.
    addAction_->setEnabled(!invalid);
    editAction_->setEnabled(!layout.widgets.empty());
    editAction_->setToolTip(editing_ ? l.dashboardEditDone() : l.dashboardEditLayout());
    editAction_->setIcon(material_icons::icon(editing_ ? QStringLiteral("check") : QStringLiteral("edit"), editAction_));
    // The tooltip changes with the mode, and the accessible name has to follow it, as the button
    // has no text.
    editAction_->setAccessibleName(editAction_->toolTip());
}

void DashboardView::build() {
    const auto state = watch(dashboardWorkspaceProvider);
    const auto notice = watch(dashboardSyncNoticeProvider);
    const auto& l = l10nOrEnglish(this);

    const auto resolved = resolveOrientation();
    // On the first run orientation_ is still empty and so differs from any value, which makes this
    // the place where the grid is first filled. It has to come before the layout is read below,
    // since the orientation selects it.
    if (resolved != orientation_) {
        orientation_ = resolved;
        rebuildController();
    }
    const auto orientation = orientation_.value_or(DashboardOrientation::portrait);
    const auto layout =
        storedLayout(state.workspace, tabId_, orientation).value_or(DashboardLayout::empty(read(clockProvider)->nowUtc()));
    // The sync replaces the cards, and this build may stem from an event that one of them is still
    // handling. Running it from the event loop lets that handler return first; the weak pointer
    // covers a view deleted in the meantime.
    if (sync_->scheduleSync(layout))
        QTimer::singleShot(0, this, [self = QPointer<DashboardView>(this)] {
            if (self) self->runScheduledSync();
        });

    page_->setTitle(title_ ? title_(container(), l, orientation) : QString());
    banner_->setVisible(notice.has_value());
    if (notice) {
        using K = DashboardSyncNoticeKind;
        const auto& colors = Theme::of(this).colors;
        // Colours and icon for merged and restored notices; the other kinds replace them below. A
        // scheme may leave the container colour unset, and the plain secondary colour is used
        // then.
        QColor background = colors.secondaryContainer.isValid() ? colors.secondaryContainer : colors.secondary;
        QColor foreground = colors.onSecondaryContainer;
        QString icon = QStringLiteral("cloud_done");
        switch (notice->kind) {
            case K::merged: bannerText_->setText(l.dashboardSyncMergedNotice()); break;
            case K::restored: bannerText_->setText(l.dashboardSyncRestoredNotice()); break;
            case K::conflict:
                bannerText_->setText(l.dashboardSyncConflictNotice());
                // The scheme has no tertiary container: the tertiary colour washed over the surface.
                background = QColor::fromRgbF(
                    colors.surface.redF() * 0.84 + colors.tertiary.redF() * 0.16,
                    colors.surface.greenF() * 0.84 + colors.tertiary.greenF() * 0.16,
                    colors.surface.blueF() * 0.84 + colors.tertiary.blueF() * 0.16);
                foreground = colors.onSurface;
                icon = QStringLiteral("sync_problem");
                break;
            case K::newerBackup:
            case K::invalidBackup:
                bannerText_->setText(notice->kind == K::newerBackup ? l.dashboardSyncNewerBackup()
                                                                    : l.dashboardSyncInvalidBackup());
                background = colors.errorContainer.isValid() ? colors.errorContainer : colors.error;
                foreground = colors.onErrorContainer;
                icon = QStringLiteral("warning");
                break;
        }
        banner_->setProperty("noticeKind", static_cast<int>(notice->kind));
        // A style sheet also applies to child widgets. The id selector keeps the background and
        // the rounded corners on the banner itself.
        banner_->setStyleSheet(QStringLiteral("#DashboardNoticeBanner { background: %1; border-radius: 12px; } "
                                              "#DashboardNoticeBanner QLabel { color: %2; }")
                                   .arg(cssColor(background), cssColor(foreground)));
        bannerIcon_->setLigature(icon);
        bannerIcon_->setColor(foreground);
        // Merged and restored only inform: they close. The others lead to the sync page and stay.
        const bool closes = notice->kind == K::merged || notice->kind == K::restored;
        bannerReview_->setVisible(!closes);
        bannerClose_->setVisible(closes);
    }

    const bool invalid = state.error.has_value() || layout.invalid;
    updateActions(layout, invalid);

    // Names what the stack should show, with the first match winning: an invalid layout is never
    // reported as missing or empty. The missing state includes the orientation because its message
    // differs, so turning from one unconfigured orientation to the other still swaps the
    // placeholder.
    std::string shown = invalid                   ? "invalid"
                        : !layout.configured      ? std::string("missing:") + std::string(storageName(orientation))
                        : layout.widgets.empty() ? "empty"
                                                  : "grid";
    // Keeps the current page, and with it the placeholder's focus and state, when nothing changed.
    // The grid's contents do not depend on this point, as they are refreshed by the scheduled
    // sync.
    if (shown == shownState_) return;
    shownState_ = shown;
    // Taking a widget out of a QStackedWidget does not delete it. Deletion is deferred because the
    // placeholder's own button may have set off this build and still be in its click handler.
    if (placeholder_) {
        stack_->removeWidget(placeholder_);
        placeholder_->deleteLater();
        placeholder_ = nullptr;
    }
    if (shown == "grid") {
        stack_->setCurrentWidget(grid_);
        return;
    }
    // Creates a new button per call, so the invalid state, which offers a reset instead, does not
    // leave an unused one behind.
    const auto addButton = [&] {
        auto* button = createButton(l.dashboardWidgetEditorAdd(), ButtonVariant::filled, "add");
        button->setObjectName("DashboardPlaceholderAdd");
        connect(button, &QPushButton::clicked, this, [this] { showAddMenu(); });
        return button;
    };
    if (shown == "invalid") {
        // The reset covers this tab in the current orientation; the layout for the other
        // orientation is not part of the call.
        placeholder_ = new ErrorState(l.dashboardInvalidMessage(), [this] {
            if (orientation_)
                runWrite(this, [&] { read(dashboardWorkspaceProvider.notifier())->resetOrientation(*orientation_, tabId_); });
        });
    } else if (shown == "empty") {
        placeholder_ = new EmptyState(l.dashboardEmptyTitle(), l.dashboardEmptyMessage(), "dashboard", addButton());
    } else {
        placeholder_ = new StateMessage("dashboard_customize",
                                        orientation == DashboardOrientation::portrait
                                            ? l.dashboardPortraitNotConfigured()
                                            : l.dashboardLandscapeNotConfigured(),
                                        {}, addButton());
    }
    placeholder_->setObjectName("DashboardPlaceholder");
    stack_->addWidget(placeholder_);
    stack_->setCurrentWidget(placeholder_);
}

// Reads the workspace again instead of using the layout build() saw, since it may have changed
// before this turn of the event loop. A tab that has vanished passes on an empty optional. The
// cards are rebuilt afterwards so that they match the layout sync_ now holds.
void DashboardView::runScheduledSync() {
    if (!orientation_) return;
    const auto state = read(dashboardWorkspaceProvider);
    sync_->runScheduledSync(storedLayout(state.workspace, tabId_, *orientation_));
    rebuildItemWidgets();
}

}  // namespace qv
