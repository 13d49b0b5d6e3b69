/*
 * Builds a page that previews one dashboard template in both orientations and writes it into a
 * dashboard tab. The constructor lays out everything from the definition it is given but keeps
 * only the template's id, so the later steps look the template up again in the registry. Control
 * then runs from the apply button to apply(), which asks in a dialog which orientations to
 * replace, and on to applyTo(), which writes through the workspace notifier. The page ends by
 * calling onDone: false from the back button, true after a saved write. A cancelled dialog or a
 * failed write leaves the page open without that call.
 */
#include "features/dashboard/presentation/dashboard_template_page.h"

#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/widget_picker_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/consumer_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {

// Prepares the page widget itself and returns a scroll area that has no parent and no content yet.
// The caller must set its widget and put it in a layout, which then takes ownership.
QScrollArea* dashboardPickerScroll(QWidget* page, const char* objectName) {
    page->setObjectName(objectName);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    page->setAttribute(Qt::WA_StyledBackground);
    setKitRole(page, "page");
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, so word-wrapped labels reflow instead of
    // forcing a horizontal scroll.
    scroll->setWidgetResizable(true);
    return scroll;
}

QLabel* dashboardPickerLabel(const QString& text, QWidget* parent, bool bold, bool muted) {
    auto* label = new QLabel(text, parent);
    // Text is shown literally: with Qt's default of guessing the format, a tab label such as
    // "<b>Home</b>" would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        // Works on a copy of the label's font, so the change takes effect only through setFont;
        // family and size stay as they were.
        auto f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    if (muted) setKitRole(label, "muted");
    return label;
}

namespace {

// Serves as the outer margin, the gap between the two cards and part of the width test that places
// them side by side, so changing it also moves that breakpoint.
constexpr int kTemplatePageMargin = 16;

// The miniature of a template layout: the grid with cells of 34 px, each placement a preview of its kind
// in the template's configuration, scaled down uniformly (never up) into the box, anchored top left.
class TemplateCanvas : public QWidget {
public:
    // Creates one child widget per resolved placement and records its unscaled rectangle;
    // resizeEvent does the actual positioning. The definition is read only here and not kept.
    TemplateCanvas(const DashboardTemplateDefinition& definition, DashboardOrientation orientation,
                   const std::string& tabId, QWidget* parent)
        : QWidget(parent), size_(templateCanvasSize(definition, orientation)) {
        setObjectName("TemplateCanvas");
        setAttribute(Qt::WA_StyledBackground);
        const auto& spec = DashboardGridSpec::of(orientation);
        // Read once, so all previews of a canvas carry the same updatedAt.
        const auto now = systemClock().nowUtc();
        for (const auto& r : resolveDashboardTemplatePlacements(spec, definition.layout(orientation))) {
            const auto cells = spec.dimensionsFor(r.placement.size);
            // The pitch is one cell plus the 12 px gap, 46 px with 34 px cells. A widget of n
            // cells spans n cells and n - 1 gaps: two cells give 2 * 34 + 12 = 80 px. The gap
            // appears in both formulas and must stay the same in each.
            const double pitch = kTemplateCanvasCell + 12;
            const QRectF rect(spec.padding + r.x * pitch, spec.padding + r.y * pitch,
                              cells.width * kTemplateCanvasCell + (cells.width - 1) * 12,
                              cells.height * kTemplateCanvasCell + (cells.height - 1) * 12);
            QWidget* shown = nullptr;
            if (const auto* kind = dashboardWidgetRegistry().find(r.placement.widgetType)) {
                DashboardWidgetInstance instance;
                // The position in the id tells apart placements of the same type: type "a" at
                // column 2, row 0 gets "template_preview_a_2_0".
                instance.id = "template_preview_" + r.placement.widgetType + "_" + intText(r.x) + "_" +
                              intText(r.y);
                instance.type = r.placement.widgetType;
                instance.schemaVersion = 1;
                instance.size = std::string(storageName(r.placement.size));
                instance.x = r.x;
                instance.y = r.y;
                instance.updatedAt = now;
                instance.accentColor = r.placement.accentColor;
                instance.dataSource = r.placement.dataSource;
                instance.props = r.placement.props;
                DashboardWidgetPreview::Options options;
                options.tabId = tabId;
                options.orientation = orientation;
                // Width before scaling; resizeEvent may later give the preview a smaller geometry.
                options.maxWidth = rect.width();
                options.cellExtent = kTemplateCanvasCell;
                shown = new DashboardWidgetPreview(*kind, instance, options, this);
            } else {
                // A type missing from the registry still takes up its place, as a card showing the
                // raw type name, so the miniature keeps the template's shape.
                auto* box = new QLabel(QString::fromStdString(r.placement.widgetType), this);
                box->setAlignment(Qt::AlignCenter);
                box->setWordWrap(true);
                box->setAttribute(Qt::WA_StyledBackground);
                setKitRole(box, "card");
                shown = box;
            }
            placed_.push_back({rect, shown});
        }
        setMinimumHeight(120);
        // The height does not depend on the card's width, so a tall layout shrinks even when there
        // is room to the side: 480 px of canvas gives a scale of 0.5.
        setFixedHeight(240);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The tighter of the two directions decides and 1.0 is the cap. A 400 x 300 canvas in a
        // 300 x 240 box gives min(1, 0.75, 0.8) = 0.75.
        const double scale = std::min({1.0, width() / size_.width, height() / size_.height});
        // Scales from the stored original rectangles each time, so rounding to whole pixels does
        // not build up over repeated resizes.
        for (const auto& [rect, widget] : placed_) {
            const QRectF r(rect.left() * scale, rect.top() * scale, rect.width() * scale, rect.height() * scale);
            widget->setGeometry(r.toRect());
            if (auto* preview = dynamic_cast<DashboardWidgetPreview*>(widget)) preview->updateGeometry();
        }
    }
    // Must use the same scale formula as resizeEvent, or the background would no longer line up
    // with the widgets on it.
    void paintEvent(QPaintEvent*) override {
        // The canvas's own area, so the miniature reads as a grid.
        const double scale = std::min({1.0, width() / size_.width, height() / size_.height});
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(Theme::of(this).colors.onSurface, 0.04));
        p.drawRoundedRect(QRectF(0, 0, size_.width * scale, size_.height * scale), 12, 12);
    }

private:
    TemplateCanvasSize size_;
    // Rectangles in unscaled canvas coordinates, each with its widget. The pointers do not own:
    // the widgets are Qt children of the canvas.
    std::vector<std::pair<QRectF, QWidget*>> placed_;
};

// Needs a non-null parent, which supplies the theme and owns the card. The same code serves both
// orientations; object name, icon, title and layout follow from the argument.
QWidget* previewCard(const DashboardTemplateDefinition& definition, DashboardOrientation orientation,
                     const std::string& tabId, QWidget* parent) {
    const auto& l = l10nOrEnglish(parent);
    auto* card = new QFrame(parent);
    card->setObjectName(orientation == DashboardOrientation::portrait ? "TemplatePreviewPortrait"
                                                                     : "TemplatePreviewLandscape");
    card->setAttribute(Qt::WA_StyledBackground);
    setKitRole(card, "card");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    auto* phone = new IconLabel(orientation == DashboardOrientation::portrait ? "stay_current_portrait"
                                                                             : "stay_current_landscape",
                                18, card);
    phone->setColor(Theme::of(parent).colors.primary);
    header->addWidget(phone);
    header->addWidget(dashboardPickerLabel(orientation == DashboardOrientation::portrait ? l.dashboardTemplatePortraitTitle()
                                                                              : l.dashboardTemplateLandscapeTitle(),
                                 card, true),
                      1);
    const auto count = static_cast<qint64>(definition.layout(orientation).size());
    header->addWidget(dashboardPickerLabel(l.dashboardWidgetCount(count), card, false, true));
    column->addLayout(header);
    column->addSpacing(12);
    // An empty layout gets a text line instead of a canvas, so no scale is ever computed for a
    // canvas without placements.
    if (definition.layout(orientation).empty())
        column->addWidget(dashboardPickerLabel(l.dashboardTemplateEmpty(), card, false, true));
    else
        column->addWidget(new TemplateCanvas(definition, orientation, tabId, card));
    return card;
}

QString orientationLabel(const AppLocalizations& l, DashboardOrientation o) {
    return o == DashboardOrientation::portrait ? l.dashboardOrientationPortrait() : l.dashboardOrientationLandscape();
}

// Makes a new note on each call, as the page and the dialog each need their own. Whether it
// applies is up to the caller; both test sharedTargetGroupTypes first.
QWidget* targetGroupNote(QWidget* parent) {
    const auto& l = l10nOrEnglish(parent);
    auto* note = new QFrame(parent);
    note->setObjectName("TemplateTargetGroupNote");
    note->setAttribute(Qt::WA_StyledBackground);
    setKitRole(note, "card");
    auto* column = new QVBoxLayout(note);
    column->addWidget(dashboardPickerLabel(l.dashboardTemplateTargetGroupTitle(), note, true));
    column->addWidget(dashboardPickerLabel(l.dashboardTemplateTargetGroupNote(), note));
    return note;
}

}  // namespace

// tabId and tabLabel are moved into members, so the body must read tabId_ and tabLabel_, not the
// parameters.
DashboardTemplatePage::DashboardTemplatePage(const DashboardTemplateDefinition& definition, std::string tabId,
                                             DashboardOrientation orientation, TabLabel tabLabel, QWidget* parent)
    : QWidget(parent), id_(definition.id), tabId_(std::move(tabId)), orientation_(orientation),
      tabLabel_(std::move(tabLabel)) {
    const auto& l = l10nOrEnglish(parent);
    auto* scroll = dashboardPickerScroll(this, "DashboardTemplatePage");
    auto* content = new QWidget;
    content->setMaximumWidth(1100);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kTemplatePageMargin, kTemplatePageMargin, kTemplatePageMargin, 32);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(dashboardPickerLabel(definition.description(l), content));
    column->addSpacing(8);
    // Without a label callback the raw tab id is shown.
    const QString label = tabLabel_ ? tabLabel_(orientation) : QString::fromStdString(tabId_);
    column->addWidget(dashboardPickerLabel(l.dashboardTemplateCurrentDashboard(label), content, false, true));
    column->addSpacing(16);
    // The page has no size of its own yet, so the parent's width decides: from 792 px (760 plus
    // two margins of 16) the cards stand side by side, at 791 they stack. A null parent also
    // stacks them. The choice is made once and does not follow later resizes.
    auto* cards = new QBoxLayout(parent && parent->width() - 2 * kTemplatePageMargin >= 760 ? QBoxLayout::LeftToRight
                                                                                 : QBoxLayout::TopToBottom);
    cards->setSpacing(kTemplatePageMargin);
    cards->addWidget(previewCard(definition, DashboardOrientation::portrait, tabId_, content), 1, Qt::AlignTop);
    cards->addWidget(previewCard(definition, DashboardOrientation::landscape, tabId_, content), 1, Qt::AlignTop);
    column->addLayout(cards);
    if (!sharedTargetGroupTypes(definition).empty()) {
        column->addSpacing(16);
        column->addWidget(targetGroupNote(content));
    }
    column->addSpacing(24);
    auto* apply = createButton(l.dashboardTemplateApply(), ButtonVariant::filled, "dashboard_customize", content);
    apply->setObjectName("DashboardTemplateApply");
    // A template without content can be viewed but not applied; the line added below the button
    // says why.
    apply->setEnabled(definition.hasContent());
    // The local button hides the method of the same name, hence the explicit this.
    connect(apply, &QPushButton::clicked, this, [this] { this->apply(); });
    column->addWidget(apply);
    if (!definition.hasContent()) {
        column->addSpacing(8);
        column->addWidget(dashboardPickerLabel(l.dashboardTemplateEmpty(), content, false, true));
    }
    auto* outer = new QWidget;
    auto* centre = bareRow(outer);
    centre->addStretch(1);
    // The large stretch gives the content nearly all the width until it reaches its 1100 px
    // maximum; beyond that the surplus goes equally to both sides and centres it.
    centre->addWidget(content, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(outer);

    auto* back = createIconButton("arrow_back", l.commonClose());
    back->setObjectName("DashboardTemplateBack");
    connect(back, &QToolButton::clicked, this, [this] {
        if (onDone) onDone(false);
    });
    auto* page = new AppPage(definition.title(l), scroll, {back});
    auto* layout = bareColumn(this);
    layout->addWidget(page);
}

// Only gathers the choice; nothing is written until the confirm handler calls applyTo().
void DashboardTemplatePage::apply() {
    const auto* definition = dashboardTemplateRegistry().find(id_);
    if (!definition) return;
    const auto& l = l10nOrEnglish(this);
    // A local copy that must outlive tab and the status lambda, which are used only within this
    // call.
    const auto workspace = ProviderScope::of(this)->read(dashboardWorkspaceProvider).workspace;
    const auto* tab = workspace.findTab(tabId_);
    const auto status = [&](DashboardOrientation o) {
        // A missing tab and an unconfigured layout read the same, while a configured layout with
        // no widgets shows a count of 0.
        if (!tab || !tab->layout(o).configured) return l.dashboardNotConfigured();
        return l.dashboardWidgetCount(static_cast<qint64>(tab->layout(o).widgets.size()));
    };
    const bool shared = !sharedTargetGroupTypes(*definition).empty();

    auto* content = new QWidget;
    content->setObjectName("TemplateApplyDialog");
    auto* column = new QVBoxLayout(content);
    column->addWidget(AppDialog::titleLabel(l.dashboardTemplateApplyTitle(definition->title(l))));
    column->addWidget(AppDialog::messageLabel(l.dashboardTemplateApplyMessage()));
    std::vector<QCheckBox*> boxes;
    // The order matters: the lambdas below take boxes[0] as portrait and boxes[1] as landscape.
    for (const auto o : {DashboardOrientation::portrait, DashboardOrientation::landscape}) {
        auto* box = new QCheckBox(orientationLabel(l, o) + " · " + (tabLabel_ ? tabLabel_(o) : QString()) + "\n" +
                                  status(o));
        box->setObjectName(o == DashboardOrientation::portrait ? "TemplateApplyPortrait" : "TemplateApplyLandscape");
        box->setChecked(true);
        column->addWidget(box);
        boxes.push_back(box);
    }
    auto* warning = dashboardPickerLabel(l.dashboardTemplateApplyIrreversible(), content);
    warning->setAttribute(Qt::WA_StyledBackground);
    setKitRole(warning, "errorContainerCard");
    column->addWidget(warning);
    QWidget* note = shared ? targetGroupNote(content) : nullptr;
    if (note) column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = createButton(l.commonCancel(), ButtonVariant::text);
    cancel->setObjectName("TemplateApplyCancel");
    auto* confirm = createButton(l.dashboardTemplateApplyConfirm(), ButtonVariant::destructive);
    confirm->setObjectName("TemplateApplyConfirm");
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Captures by value, because it runs after apply() has returned. At least one ticked box
    // enables the confirm button; the note shows only while both are ticked. Both start ticked, so
    // the first run can wait for a toggle.
    const auto update = [boxes, confirm, note] {
        confirm->setEnabled(boxes[0]->isChecked() || boxes[1]->isChecked());
        if (note) note->setVisible(boxes[0]->isChecked() && boxes[1]->isChecked());
    };
    for (auto* b : boxes) connect(b, &QCheckBox::toggled, content, update);

    // The handlers below are connected after show(), so this relies on it returning while the
    // dialog is still open.
    auto* dialog = AppDialog::show(this, content, {true, 480});
    dialog->setAcceptButton(confirm);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    // The page may be destroyed while the dialog is open; the QPointer then turns null and the
    // handler skips the write.
    QPointer<DashboardTemplatePage> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [dialog, boxes, self] {
        // The ticks are read before done(), so the boxes are not touched once the dialog starts
        // closing.
        std::vector<DashboardOrientation> chosen;
        if (boxes[0]->isChecked()) chosen.push_back(DashboardOrientation::portrait);
        if (boxes[1]->isChecked()) chosen.push_back(DashboardOrientation::landscape);
        dialog->done();
        if (self && !chosen.empty()) self->applyTo(chosen);
    });
}

// Looks the template up again, since time has passed in the dialog, and does nothing if it is gone
// or no orientation was chosen.
void DashboardTemplatePage::applyTo(const std::vector<DashboardOrientation>& orientations) {
    const auto* definition = dashboardTemplateRegistry().find(id_);
    if (!definition || orientations.empty()) return;
    const auto& l = l10nOrEnglish(this);
    auto* container = ProviderScope::of(this);
    std::vector<DashboardOrientation> applied;
    // The lambda fills applied by reference, so its content counts only when runWrite returns
    // true.
    const bool saved = runWrite(this, [&] {
        applied = container->read(dashboardWorkspaceProvider.notifier())
                      ->applyTemplate(orientations, dashboardWidgetRegistry(), tabId_, *definition);
    });
    if (!saved) return;
    QStringList labels;
    // Names what the notifier reports as applied, not what was asked for, and always portrait
    // first, whatever the order in applied.
    for (const auto o : {DashboardOrientation::portrait, DashboardOrientation::landscape})
        if (std::find(applied.begin(), applied.end(), o) != applied.end()) labels << orientationLabel(l, o);
    AppSnackbar::show(this, l.dashboardTemplateApplied(definition->title(l),
                                                             labels.join(l.dashboardTemplateListSeparator())));
    // Comes last because the receiver may close the page; no member is used after it.
    if (onDone) onDone(true);
}

}  // namespace qv
