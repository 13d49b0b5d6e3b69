/*
 * Builds the shared parts of the widget editors: the scrolling page with its bar actions, and the
 * labels, chips, tiles and preview cards that go into its column.
 * buildDashboardWidgetEditorFrame() comes first and returns the column that an editor fills with
 * the other pieces. The helpers keep no state; they show the values they are given and report taps
 * through callbacks, so a changed choice appears when the caller updates or rebuilds the piece.
 * Object names come from the caller, which lets each editor find its own widgets.
 */
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "l10n/generated/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

// Both callbacks must be set, since they are called without a check and an empty std::function
// throws. The connections use `host` as their context and end with it. The returned struct holds
// plain pointers that own nothing; the page becomes a child of `host` through its layout.
DashboardWidgetEditorFrame buildDashboardWidgetEditorFrame(QWidget* host, const QString& namePrefix, bool creating,
                                                           std::function<void()> onBack,
                                                           std::function<void()> onSave) {
    const auto& l = l10nOrEnglish(host);
    DashboardWidgetEditorFrame frame;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width; without this it would keep its own size and the
    // column could not be centred.
    scroll->setWidgetResizable(true);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::xxl);
    frame.body = new QWidget(outer);
    frame.body->setObjectName(namePrefix + QStringLiteral("Body"));
    frame.body->setMaximumWidth(720);
    frame.column = bareColumn(frame.body, 0);
    // Short content stays together at the top instead of spreading over the height.
    frame.column->setAlignment(Qt::AlignTop);
    // The weights 1 : 100 : 1 give the body nearly all the width until it reaches its maximum;
    // after that the two stretches share the rest. With 1000 px available the column is 720 wide
    // with about 140 on each side.
    centre->addStretch(1);
    // The alignment names only the vertical side, so the body still fills its share of the width.
    centre->addWidget(frame.body, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(outer);

    frame.back = createIconButton("arrow_back", l.commonClose());
    frame.back->setObjectName(namePrefix + QStringLiteral("Back"));
    QObject::connect(frame.back, &QToolButton::clicked, host, [back = std::move(onBack)] { back(); });
    frame.saveAction = createButton(creating ? l.dashboardWidgetEditorAdd() : l.commonSave(), ButtonVariant::text);
    frame.saveAction->setObjectName(namePrefix + QStringLiteral("SaveAction"));
    QObject::connect(frame.saveAction, &QPushButton::clicked, host, [save = std::move(onSave)] { save(); });
    frame.page = new AppPage(l.dashboardWidgetEditorTitle(), scroll, {frame.back, frame.saveAction});
    auto* layout = bareColumn(host);
    layout->addWidget(frame.page);
    return frame;
}

QLabel* dashboardEditorLabel(const QString& text, QWidget* parent, TextStyle style, bool bold, bool muted) {
    auto* label = new QLabel(text, parent);
    // Text with markup characters, such as "<b>", is shown as written instead of being read as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    // Bold over the kit's text style, which the style sheet sets.
    if (bold) label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    if (muted) setTextColor(label, TextColor::onSurfaceVariant);
    return label;
}

// The colour is written into the style sheet when the line is made, so a theme change shows only
// on a newly built divider.
QFrame* dashboardEditorDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(cssColor(Theme::of(parent).colors.outlineVariant)));
    return line;
}

Chip* dashboardEditorChip(const QString& text, const QString& objectName, bool selected, QWidget* parent) {
    auto* chip = new Chip(text, parent);
    chip->setObjectName(objectName);
    chip->setAccessibleName(text);
    chip->setCheckable(true);
    chip->setChecked(selected);
    chip->setFocusPolicy(Qt::StrongFocus);
    return chip;
}

// The chips may have been created under another parent; each one is moved into the row, which then
// owns it. An empty list gives an empty row.
QWidget* dashboardEditorChipRow(const std::vector<Chip*>& chips, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* flow = new FlowLayout(row, spacing::sm, spacing::sm);
    flow->setContentsMargins(0, 0, 0, 0);
    for (auto* chip : chips) {
        chip->setParent(row);
        flow->addWidget(chip);
    }
    return row;
}

QWidget* dashboardEditorChipSection(const QString& heading, const std::vector<Chip*>& chips, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = bareColumn(section, spacing::sm);
    column->addWidget(dashboardEditorLabel(heading, section, TextStyle::titleSmall, true));
    column->addWidget(dashboardEditorChipRow(chips, section));
    return section;
}

// Chips appear from small to large, whatever order the definition keeps, and unsupported sizes get
// none. If `current` is not supported, no chip is selected.
QWidget* dashboardEditorSizeSection(const DashboardWidgetDefinition& definition, DashboardWidgetSize current,
                                    const QString& namePrefix, std::function<void(DashboardWidgetSize)> onPick,
                                    QWidget* parent) {
    const auto& l = l10nOrEnglish(parent);
    std::vector<Chip*> chips;
    for (const auto size : {DashboardWidgetSize::small, DashboardWidgetSize::medium, DashboardWidgetSize::large}) {
        if (!definition.supports(size)) continue;
        const QString label = size == DashboardWidgetSize::small    ? l.dashboardSizeSmall()
                              : size == DashboardWidgetSize::medium ? l.dashboardSizeMedium()
                                                                    : l.dashboardSizeLarge();
        auto* chip = dashboardEditorChip(label, namePrefix + QString::fromUtf8(storageName(size).data()),
                                         size == current, parent);
        // The callback is copied into every chip's handler because several chips share it. The
        // chip is its own context, so the connection goes when the chip does.
        QObject::connect(chip, &Chip::clicked, chip, [onPick, size] { onPick(size); });
        chips.push_back(chip);
    }
    return dashboardEditorChipSection(l.dashboardWidgetSize(), chips, parent);
}

// The subtitle is also the accessible description, so a screen reader can tell the current choice
// as well as the title. `onTap` must be set, as it is called without a check.
ListRow* dashboardEditorTile(const QString& objectName, const QString& title, const QString& subtitle,
                             std::function<void()> onTap, QWidget* parent) {
    auto* row = new ListRow(parent);
    row->setObjectName(objectName);
    row->setTitle(title);
    row->setSubtitle(subtitle);
    row->setAccessibleName(title);
    row->setAccessibleDescription(subtitle);
    row->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
    row->setClickable(true);
    QObject::connect(row, &ListRow::clicked, row, [tap = std::move(onTap)] { tap(); });
    return row;
}

QFrame* dashboardEditorPreviewFrame(const DashboardWidgetDefinition& definition, const DashboardWidgetInstance& preview,
                                    const std::string& tabId, DashboardOrientation orientation, double maxWidth,
                                    double cellExtent, const QString& objectName, QWidget* parent, bool interactive) {
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setAttribute(Qt::WA_StyledBackground);
    setKitRole(card, "card");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    DashboardWidgetPreview::Options options;
    options.tabId = tabId;
    options.orientation = orientation;
    options.maxWidth = maxWidth;
    options.cellExtent = cellExtent;
    options.interactive = interactive;
    // Centring lets the preview keep its own width instead of being stretched across the card.
    layout->addWidget(new DashboardWidgetPreview(definition, preview, options, card), 0, Qt::AlignHCenter);
    return card;
}

// Extends the plain preview frame, which is built with its default of not being interactive, by
// the description under the preview.
QFrame* dashboardEditorPreviewCard(const DashboardWidgetDefinition& definition, const DashboardWidgetInstance& preview,
                                   const std::string& tabId, DashboardOrientation orientation, double maxWidth,
                                   double cellExtent, const QString& objectName, QWidget* parent) {
    const auto& l = l10nOrEnglish(parent);
    auto* card = dashboardEditorPreviewFrame(definition, preview, tabId, orientation, maxWidth, cellExtent, objectName,
                                             parent);
    // The cast relies on dashboardEditorPreviewFrame() installing a QVBoxLayout; another layout
    // type there has to be matched here.
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->addSpacing(spacing::md);
    auto* description = dashboardEditorLabel(definition.description(l), card, TextStyle::bodySmall, false, true);
    description->setWordWrap(true);
    layout->addWidget(description);
    return card;
}

// The lookup goes by tab, then orientation, then id, and a missing tab ends it early. The result
// is borrowed, so the workspace must stay alive and unchanged while it is used; copy the instance
// to keep it longer.
const DashboardWidgetInstance* findEditedWidgetInstance(const DashboardWorkspace& workspace, const std::string& tabId,
                                                        DashboardOrientation orientation, const std::string& id) {
    const auto* tab = workspace.findTab(tabId);
    return tab ? tab->layout(orientation).find(id) : nullptr;
}

}  // namespace qv
