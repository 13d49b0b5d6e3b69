/*
 * Shows the full-screen picker from which a template or a widget kind is added to a dashboard tab.
 * The constructor computes the widths once, then lays out template cards and kind cards as
 * wrapping rows in a scroll area. A tapped kind opens its editor or yields a default draft through
 * onDraft; a tapped template opens its own page. Both open above the picker through the overlay
 * host. The picker itself stores nothing: it reports through onDraft and onClose, which the owner
 * sets.
 */
#include "features/dashboard/presentation/widget_picker_page.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_template_page.h"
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

namespace {

// Used for the page margins and the gap between cards. widgetPickerHalfWidth subtracts the same
// 16, so the two must change together or two half-width cards no longer fit in a row.
constexpr int kSpacing = 16;

// A card that reacts to a click as a whole.
class TapCard : public QFrame {
public:
    TapCard(std::function<void()> onTap, QWidget* parent = nullptr) : QFrame(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // Lets the card take focus by Tab as well as by click; without it the key handler below
        // would get no keys.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only inside the card, so pressing and then dragging away cancels the
        // tap.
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

void addCardText(QVBoxLayout* column, QWidget* card, const QString& title, const QString& description) {
    column->addSpacing(12);
    column->addWidget(dashboardPickerLabel(title, card, true));
    column->addSpacing(4);
    // One line under every card, so the cards of a row line up; a longer text ends at a word, whole in the tooltip.
    auto* d = new ElidedLabel(description, card);
    // Ignoring the text's preferred width keeps a long description from asking for more room than
    // the card has.
    d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setKitRole(d, "muted");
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
        // The half-pixel inset keeps the one-pixel frame, which is drawn centred on its path,
        // within the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        // The icon takes 36 percent of the tile's width, up to 64 pixels: a tile 92 wide gets 33,
        // one 178 wide gets 64.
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
    auto* rows = bareColumn(box, kSpacing);
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (auto* card : cards) {
        // The minimum width is the card's real width only because callers give each card a fixed
        // width first.
        const int w = card->minimumWidth();
        // Starts a new row for the first card and whenever the gap plus the card would pass the
        // limit. With a limit of 300, two cards of 142 fit exactly, as 142 + 16 + 142 = 300. A
        // card wider than the limit still gets a row of its own.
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
    // The placement function returns the whole area, so the page covers the content whatever its
    // own size.
    OverlayHost::ensure(context)->insert(page, [](const QRect& area, const QWidget&) { return area; });
    page->setFocus();
}

void closeFullPage(QWidget* page) {
    // A page in no host is deleted through the event loop rather than at once, so this may be
    // called from one of the page's own handlers.
    if (auto* host = OverlayHost::of(page); host && host->contains(page))
        host->remove(page);
    else
        page->deleteLater();
}


}  // namespace

// Everything is sized from availableWidth here and not recomputed on resize. The callbacks needn't
// be set yet, as they are read only when a card or button is used.
WidgetPickerPage::WidgetPickerPage(std::string tabId, DashboardOrientation orientation, double availableWidth,
                                   std::function<QString(DashboardOrientation)> tabLabel, QWidget* parent)
    : QWidget(parent), tabId_(std::move(tabId)), orientation_(orientation), tabLabel_(std::move(tabLabel)) {
    const auto& l = l10nOrEnglish(parent);
    auto* scroll = dashboardPickerScroll(this, "WidgetPickerPage");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content's width is what the page leaves beside the vertical scroll bar.
    const int scrollBar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    // Capped at 1600, then reduced by both margins and the scroll bar. The horizontal scroll bar
    // is off, so anything wider would be cut off. The result is at least 1.
    const int maxWidth =
        std::max(1, static_cast<int>(std::min(availableWidth, 1600.0)) - 2 * kSpacing - scrollBar);
    // Uses the uncapped width, so the previews are based on the cell size the dashboard had.
    const double cell = widgetPickerCellExtent(orientation, availableWidth);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSpacing, kSpacing, kSpacing, 32);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    const auto templates = dashboardTemplateRegistry().definitions();
    // Without templates the section is left out together with its heading.
    if (!templates.empty()) {
        column->addWidget(dashboardPickerLabel(l.dashboardTemplateSectionTitle(), content, true, true));
        column->addSpacing(8);
        std::vector<QWidget*> cards;
        const int width = widgetPickerTemplateCardWidth(orientation, cell, maxWidth);
        for (const auto& t : templates) {
            // Keeps the id and looks the definition up again on tap, since the loop variable is
            // gone by then.
            auto* card = new TapCard([this, id = t.id] {
                if (const auto* d = dashboardTemplateRegistry().find(id)) openTemplate(*d);
            });
            card->setObjectName(QString::fromStdString("template_" + t.id));
            card->setFixedWidth(width);
            auto* v = bareColumn(card);
            auto* tile = new TemplateTile(QString::fromStdString(t.icon), card);
            tile->setFixedSize(width, width);
            v->addWidget(tile);
            addCardText(v, card, t.title(l), t.description(l));
            cards.push_back(card);
        }
        column->addWidget(flow(cards, maxWidth, content));
        column->addSpacing(24);
    }
    column->addWidget(dashboardPickerLabel(l.dashboardTemplateWidgetsSectionTitle(), content, true, true));
    column->addSpacing(8);
    std::vector<QWidget*> cards;
    // Only the kinds registered for this orientation are offered.
    for (const auto* d : dashboardWidgetRegistry().definitionsFor(orientation)) {
        const int width = widgetPickerCardWidth(*d, orientation, cell, maxWidth);
        auto* card = new TapCard([this, type = d->type] { chooseKind(type); });
        card->setObjectName(QString::fromStdString("picker_" + d->type));
        card->setFixedWidth(width);
        auto* v = bareColumn(card);
        // The kind's preview at its grid size, scaled to the card and taking no input.
        DashboardWidgetPreview::Options options;
        options.tabId = tabId_;
        options.orientation = orientation;
        options.maxWidth = width;
        options.cellExtent = cell;
        auto* preview = new DashboardWidgetPreview(*d, d->sampleInstance("picker_" + d->type), options, card);
        // The height follows from the preview's drawn size at the card's width, so cards in one
        // row can differ in height; flow aligns them at the top.
        preview->setFixedSize(preview->drawnSize(width).toSize());
        v->addWidget(preview);
        // A kind without a title function shows its type, and one without a description function
        // shows an empty line.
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
    auto* layout = bareColumn(this);
    layout->addWidget(page);
}

void WidgetPickerPage::showOver(QWidget* context) {
    showFullPage(context, this);
}

void WidgetPickerPage::close() {
    closeFullPage(this);
}

// Ends in one of two ways: the kind's editor is shown and may deliver a draft later, or a default
// draft is delivered at once. An unknown type does nothing.
void WidgetPickerPage::chooseKind(const std::string& type) {
    const auto* d = dashboardWidgetRegistry().find(type);
    if (!d) return;
    if (d->createEditor) {
        // The kind's editor for a new widget, above the picker: a saved draft closes both; leaving the
        // editor returns to the picker.
        QPointer<WidgetPickerPage> self(this);
        // The callbacks must exist before the editor page does, so they share this holder, which
        // is filled in after creation. It becomes null if the page is deleted, which makes a late
        // close harmless.
        auto editor = std::make_shared<QPointer<QWidget>>();
        DashboardWidgetEditorResult result;
        result.onDraft = [self, editor](const DashboardWidgetDraft& draft) {
            if (*editor) closeFullPage(*editor);
            // The picker may be gone by the time the editor reports, so it is checked before its
            // callback is used.
            if (self && self->onDraft) self->onDraft(draft);
        };
        result.onClose = [editor] {
            if (*editor) closeFullPage(*editor);
        };
        auto* page = d->createEditor(parentWidget(), tabId_, orientation_, std::move(result));
        // A kind that returns no page opens nothing and yields no draft either; it doesn't fall
        // through to the defaults below.
        if (!page) return;
        *editor = page;
        showFullPage(this, page);
        return;
    }
    // Kinds whose editor is not part of this build yet start a new widget from their defaults.
    DashboardWidgetDraft draft;
    draft.type = d->type;
    draft.size = d->defaultSize;
    // Without a defaults function the props are an empty object rather than JSON null.
    draft.props = d->defaultProps ? d->defaultProps() : DashboardJson::object();
    draft.dataSource = d->defaultDataSource;
    if (onDraft) onDraft(draft);
}

// The template page is given the same tab, orientation and label function as the picker, and
// reports back through onDone.
void WidgetPickerPage::openTemplate(const DashboardTemplateDefinition& definition) {
    auto* page = new DashboardTemplatePage(definition, tabId_, orientation_, tabLabel_, parentWidget());
    QPointer<WidgetPickerPage> self(this);
    // The template page closes in either case. Only an applied template also asks the picker's
    // owner to close it; otherwise the user is back at the picker.
    page->onDone = [self, page](bool applied) {
        closeFullPage(page);
        if (applied && self && self->onClose) self->onClose();
    };
    showFullPage(this, page);
}

}  // namespace qv
