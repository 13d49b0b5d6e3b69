#include "features/dashboard/presentation/widget_picker_page.h"

#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/write_failure.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/overlay_host.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/widget_picker_model.h"
#include "l10n/generated/app_localizations.h"
#include "core/time/clock.h"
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

namespace {

constexpr int kSpacing = 16;

// A card that reacts to a click as a whole.
class TapCard : public QFrame {
public:
    TapCard(std::function<void()> onTap, QWidget* parent = nullptr) : QFrame(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && onTap_)
            onTap_();
        else
            QFrame::keyPressEvent(e);
    }

private:
    std::function<void()> onTap_;
};

QLabel* plainLabel(const QString& text, QWidget* parent, bool bold = false, bool muted = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        auto f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    if (muted) setKitRole(label, "muted");
    return label;
}

void addCardText(QVBoxLayout* column, QWidget* card, const QString& title, const QString& description) {
    column->addSpacing(12);
    column->addWidget(plainLabel(title, card, true));
    column->addSpacing(4);
    auto* d = plainLabel(description, card, false, true);
    d->setWordWrap(false);
    column->addWidget(d);
}

// The square tile of a template card: tinted and framed in the primary colour, the template's icon in it.
class TemplateTile : public QWidget {
public:
    TemplateTile(QString icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
        setObjectName("TemplateTile");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor primary = Theme::of(this).colors.primary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(primary, 0.35), 1));
        p.setBrush(withOpacity(primary, 0.08));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        const int side = std::min(64, static_cast<int>(width() * 0.36));
        p.drawPixmap((width() - side) / 2, (height() - side) / 2,
                     material_icons::icon(icon_, primary).pixmap(side, side));
    }

private:
    QString icon_;
};

// Cards of given widths flowing left to right and wrapping within maxWidth.
QWidget* flow(const std::vector<QWidget*>& cards, int maxWidth, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kSpacing);
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (auto* card : cards) {
        const int w = card->minimumWidth();
        if (!row || used + kSpacing + w > maxWidth) {
            row = new QHBoxLayout;
            row->setSpacing(kSpacing);
            row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            rows->addLayout(row);
            used = 0;
        } else {
            used += kSpacing;
        }
        used += w;
        row->addWidget(card, 0, Qt::AlignTop);
    }
    return box;
}

// A page shown over the whole window content, as a pushed full-screen page.
void showFullPage(QWidget* context, QWidget* page) {
    OverlayHost::ensure(context)->insert(page, [](const QRect& area, const QWidget&) { return area; });
    page->setFocus();
}

void closeFullPage(QWidget* page) {
    if (auto* host = OverlayHost::of(page); host && host->contains(page))
        host->remove(page);
    else
        page->deleteLater();
}

// The miniature of a template layout: the grid with cells of 34 px, each placement a preview of its kind
// in the template's configuration, scaled down uniformly (never up) into the box, anchored top left.
class TemplateCanvas : public QWidget {
public:
    TemplateCanvas(const DashboardTemplateDefinition& definition, DashboardOrientation orientation,
                   const std::string& tabId, QWidget* parent)
        : QWidget(parent), size_(templateCanvasSize(definition, orientation)) {
        setObjectName("TemplateCanvas");
        setAttribute(Qt::WA_StyledBackground);
        const auto& spec = DashboardGridSpec::of(orientation);
        const auto now = systemClock().nowUtc();
        for (const auto& r : resolveDashboardTemplatePlacements(spec, definition.layout(orientation))) {
            const auto cells = spec.dimensionsFor(r.placement.size);
            const double pitch = kTemplateCanvasCell + 12;
            const QRectF rect(spec.padding + r.x * pitch, spec.padding + r.y * pitch,
                              cells.width * kTemplateCanvasCell + (cells.width - 1) * 12,
                              cells.height * kTemplateCanvasCell + (cells.height - 1) * 12);
            QWidget* shown = nullptr;
            if (const auto* kind = dashboardWidgetRegistry().find(r.placement.widgetType)) {
                DashboardWidgetInstance instance;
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
                options.maxWidth = rect.width();
                options.cellExtent = kTemplateCanvasCell;
                shown = new DashboardWidgetPreview(*kind, instance, options, this);
            } else {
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
        setFixedHeight(240);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const double scale = std::min({1.0, width() / size_.width, height() / size_.height});
        for (const auto& [rect, widget] : placed_) {
            const QRectF r(rect.left() * scale, rect.top() * scale, rect.width() * scale, rect.height() * scale);
            widget->setGeometry(r.toRect());
            if (auto* preview = dynamic_cast<DashboardWidgetPreview*>(widget)) preview->updateGeometry();
        }
    }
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
    std::vector<std::pair<QRectF, QWidget*>> placed_;
};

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
    header->addWidget(plainLabel(orientation == DashboardOrientation::portrait ? l.dashboardTemplatePortraitTitle()
                                                                              : l.dashboardTemplateLandscapeTitle(),
                                 card, true),
                      1);
    const auto count = static_cast<qint64>(definition.layout(orientation).size());
    header->addWidget(plainLabel(l.dashboardWidgetCount(count), card, false, true));
    column->addLayout(header);
    column->addSpacing(12);
    if (definition.layout(orientation).empty())
        column->addWidget(plainLabel(l.dashboardTemplateEmpty(), card, false, true));
    else
        column->addWidget(new TemplateCanvas(definition, orientation, tabId, card));
    return card;
}

QString orientationLabel(const AppLocalizations& l, DashboardOrientation o) {
    return o == DashboardOrientation::portrait ? l.dashboardOrientationPortrait() : l.dashboardOrientationLandscape();
}

QWidget* targetGroupNote(QWidget* parent) {
    const auto& l = l10nOrEnglish(parent);
    auto* note = new QFrame(parent);
    note->setObjectName("TemplateTargetGroupNote");
    note->setAttribute(Qt::WA_StyledBackground);
    setKitRole(note, "card");
    auto* column = new QVBoxLayout(note);
    column->addWidget(plainLabel(l.dashboardTemplateTargetGroupTitle(), note, true));
    column->addWidget(plainLabel(l.dashboardTemplateTargetGroupNote(), note));
    return note;
}

}  // namespace

WidgetPickerPage::WidgetPickerPage(std::string tabId, DashboardOrientation orientation, double availableWidth,
                                   std::function<QString(DashboardOrientation)> tabLabel, QWidget* parent)
    : QWidget(parent), tabId_(std::move(tabId)), orientation_(orientation), tabLabel_(std::move(tabLabel)) {
    setObjectName("WidgetPickerPage");
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    const auto& l = l10nOrEnglish(parent);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content's width is what the page leaves beside the vertical scroll bar.
    const int scrollBar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    const int maxWidth =
        std::max(1, static_cast<int>(std::min(availableWidth, 1600.0)) - 2 * kSpacing - scrollBar);
    const double cell = widgetPickerCellExtent(orientation, availableWidth);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSpacing, kSpacing, kSpacing, 32);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    const auto templates = dashboardTemplateRegistry().definitions();
    if (!templates.empty()) {
        column->addWidget(plainLabel(l.dashboardTemplateSectionTitle(), content, true, true));
        column->addSpacing(8);
        std::vector<QWidget*> cards;
        const int width = widgetPickerTemplateCardWidth(orientation, cell, maxWidth);
        for (const auto& t : templates) {
            auto* card = new TapCard([this, id = t.id] {
                if (const auto* d = dashboardTemplateRegistry().find(id)) openTemplate(*d);
            });
            card->setObjectName(QString::fromStdString("template_" + t.id));
            card->setFixedWidth(width);
            auto* v = new QVBoxLayout(card);
            v->setContentsMargins(0, 0, 0, 0);
            auto* tile = new TemplateTile(QString::fromStdString(t.icon), card);
            tile->setFixedSize(width, width);
            v->addWidget(tile);
            addCardText(v, card, t.title(l), t.description(l));
            cards.push_back(card);
        }
        column->addWidget(flow(cards, maxWidth, content));
        column->addSpacing(24);
    }
    column->addWidget(plainLabel(l.dashboardTemplateWidgetsSectionTitle(), content, true, true));
    column->addSpacing(8);
    std::vector<QWidget*> cards;
    for (const auto* d : dashboardWidgetRegistry().definitionsFor(orientation)) {
        const int width = widgetPickerCardWidth(*d, orientation, cell, maxWidth);
        auto* card = new TapCard([this, type = d->type] { chooseKind(type); });
        card->setObjectName(QString::fromStdString("picker_" + d->type));
        card->setFixedWidth(width);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(0, 0, 0, 0);
        // The kind's preview at its grid size, scaled to the card and taking no input.
        DashboardWidgetPreview::Options options;
        options.tabId = tabId_;
        options.orientation = orientation;
        options.maxWidth = width;
        options.cellExtent = cell;
        auto* preview = new DashboardWidgetPreview(*d, d->sampleInstance("picker_" + d->type), options, card);
        preview->setFixedSize(preview->drawnSize(width).toSize());
        v->addWidget(preview);
        addCardText(v, card, d->title ? d->title(l) : QString::fromStdString(d->type),
                    d->description ? d->description(l) : QString());
        cards.push_back(card);
    }
    column->addWidget(flow(cards, maxWidth, content));
    scroll->setWidget(content);

    auto* close = createIconButton("close", l.commonClose());
    close->setObjectName("WidgetPickerClose");
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    auto* page = new AppPage(l.dashboardWidgetPickerTitle(), scroll, {close});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

void WidgetPickerPage::showOver(QWidget* context) {
    showFullPage(context, this);
}

void WidgetPickerPage::close() {
    closeFullPage(this);
}

void WidgetPickerPage::chooseKind(const std::string& type) {
    const auto* d = dashboardWidgetRegistry().find(type);
    if (!d) return;
    if (d->createEditor) {
        // The kind's editor for a new widget, above the picker: a saved draft closes both; leaving the
        // editor returns to the picker.
        QPointer<WidgetPickerPage> self(this);
        auto editor = std::make_shared<QPointer<QWidget>>();
        DashboardWidgetEditorResult result;
        result.onDraft = [self, editor](const DashboardWidgetDraft& draft) {
            if (*editor) closeFullPage(*editor);
            if (self && self->onDraft) self->onDraft(draft);
        };
        result.onClose = [editor] {
            if (*editor) closeFullPage(*editor);
        };
        auto* page = d->createEditor(parentWidget(), tabId_, orientation_, std::move(result));
        if (!page) return;
        *editor = page;
        showFullPage(this, page);
        return;
    }
    // Kinds whose editor is not part of this build yet start a new widget from their defaults.
    DashboardWidgetDraft draft;
    draft.type = d->type;
    draft.size = d->defaultSize;
    draft.props = d->defaultProps ? d->defaultProps() : DashboardJson::object();
    draft.dataSource = d->defaultDataSource;
    if (onDraft) onDraft(draft);
}

void WidgetPickerPage::openTemplate(const DashboardTemplateDefinition& definition) {
    auto* page = new DashboardTemplatePage(definition, tabId_, orientation_, tabLabel_, parentWidget());
    QPointer<WidgetPickerPage> self(this);
    page->onDone = [self, page](bool applied) {
        closeFullPage(page);
        if (applied && self && self->onClose) self->onClose();
    };
    showFullPage(this, page);
}

DashboardTemplatePage::DashboardTemplatePage(const DashboardTemplateDefinition& definition, std::string tabId,
                                             DashboardOrientation orientation, TabLabel tabLabel, QWidget* parent)
    : QWidget(parent), id_(definition.id), tabId_(std::move(tabId)), orientation_(orientation),
      tabLabel_(std::move(tabLabel)) {
    setObjectName("DashboardTemplatePage");
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    const auto& l = l10nOrEnglish(parent);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setMaximumWidth(1100);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSpacing, kSpacing, kSpacing, 32);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(plainLabel(definition.description(l), content));
    column->addSpacing(8);
    const QString label = tabLabel_ ? tabLabel_(orientation) : QString::fromStdString(tabId_);
    column->addWidget(plainLabel(l.dashboardTemplateCurrentDashboard(label), content, false, true));
    column->addSpacing(16);
    auto* cards = new QBoxLayout(parent && parent->width() - 2 * kSpacing >= 760 ? QBoxLayout::LeftToRight
                                                                                 : QBoxLayout::TopToBottom);
    cards->setSpacing(kSpacing);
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
    apply->setEnabled(definition.hasContent());
    connect(apply, &QPushButton::clicked, this, [this] { this->apply(); });
    column->addWidget(apply);
    if (!definition.hasContent()) {
        column->addSpacing(8);
        column->addWidget(plainLabel(l.dashboardTemplateEmpty(), content, false, true));
    }
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    centre->addWidget(content, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(outer);

    auto* back = createIconButton("arrow_back", l.commonClose());
    back->setObjectName("DashboardTemplateBack");
    connect(back, &QToolButton::clicked, this, [this] {
        if (onDone) onDone(false);
    });
    auto* page = new AppPage(definition.title(l), scroll, {back});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

void DashboardTemplatePage::apply() {
    const auto* definition = dashboardTemplateRegistry().find(id_);
    if (!definition) return;
    const auto& l = l10nOrEnglish(this);
    const auto workspace = ProviderScope::of(this)->read(dashboardWorkspaceProvider).workspace;
    const auto* tab = workspace.findTab(tabId_);
    const auto status = [&](DashboardOrientation o) {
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
    for (const auto o : {DashboardOrientation::portrait, DashboardOrientation::landscape}) {
        auto* box = new QCheckBox(orientationLabel(l, o) + " · " + (tabLabel_ ? tabLabel_(o) : QString()) + "\n" +
                                  status(o));
        box->setObjectName(o == DashboardOrientation::portrait ? "TemplateApplyPortrait" : "TemplateApplyLandscape");
        box->setChecked(true);
        column->addWidget(box);
        boxes.push_back(box);
    }
    auto* warning = plainLabel(l.dashboardTemplateApplyIrreversible(), content);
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
    const auto update = [boxes, confirm, note] {
        confirm->setEnabled(boxes[0]->isChecked() || boxes[1]->isChecked());
        if (note) note->setVisible(boxes[0]->isChecked() && boxes[1]->isChecked());
    };
    for (auto* b : boxes) connect(b, &QCheckBox::toggled, content, update);

    auto* dialog = AppDialog::show(this, content, {true, 480});
    dialog->setAcceptButton(confirm);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    QPointer<DashboardTemplatePage> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [dialog, boxes, self] {
        std::vector<DashboardOrientation> chosen;
        if (boxes[0]->isChecked()) chosen.push_back(DashboardOrientation::portrait);
        if (boxes[1]->isChecked()) chosen.push_back(DashboardOrientation::landscape);
        dialog->done();
        if (self && !chosen.empty()) self->applyTo(chosen);
    });
}

void DashboardTemplatePage::applyTo(const std::vector<DashboardOrientation>& orientations) {
    const auto* definition = dashboardTemplateRegistry().find(id_);
    if (!definition || orientations.empty()) return;
    const auto& l = l10nOrEnglish(this);
    auto* container = ProviderScope::of(this);
    std::vector<DashboardOrientation> applied;
    const bool saved = runWrite(this, [&] {
        applied = container->read(dashboardWorkspaceProvider.notifier())
                      ->applyTemplate(orientations, dashboardWidgetRegistry(), tabId_, *definition);
    });
    if (!saved) return;
    QStringList labels;
    for (const auto o : {DashboardOrientation::portrait, DashboardOrientation::landscape})
        if (std::find(applied.begin(), applied.end(), o) != applied.end()) labels << orientationLabel(l, o);
    AppSnackbar::show(this, l.dashboardTemplateApplied(definition->title(l),
                                                             labels.join(l.dashboardTemplateListSeparator())));
    if (onDone) onDone(true);
}

}  // namespace qv
