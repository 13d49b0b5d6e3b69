#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_button.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "l10n/generated/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

DashboardWidgetEditorFrame buildDashboardWidgetEditorFrame(QWidget* host, const QString& namePrefix, bool creating,
                                                           std::function<void()> onBack,
                                                           std::function<void()> onSave) {
    const auto& l = l10nOrEnglish(host);
    DashboardWidgetEditorFrame frame;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::xxl);
    frame.body = new QWidget(outer);
    frame.body->setObjectName(namePrefix + QStringLiteral("Body"));
    frame.body->setMaximumWidth(720);
    frame.column = new QVBoxLayout(frame.body);
    frame.column->setContentsMargins(0, 0, 0, 0);
    frame.column->setSpacing(0);
    frame.column->setAlignment(Qt::AlignTop);
    centre->addStretch(1);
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
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame.page);
    return frame;
}

QLabel* dashboardEditorLabel(const QString& text, QWidget* parent, TextStyle style, bool bold, bool muted) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    // Bold over the kit's text style, which the style sheet sets.
    if (bold) label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    if (muted) setTextColor(label, TextColor::onSurfaceVariant);
    return label;
}

QFrame* dashboardEditorDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(cssColor(Theme::of(parent).colors.outlineVariant)));
    return line;
}

const DashboardWidgetInstance* findEditedWidgetInstance(const DashboardWorkspace& workspace, const std::string& tabId,
                                                        DashboardOrientation orientation, const std::string& id) {
    const auto* tab = workspace.findTab(tabId);
    return tab ? tab->layout(orientation).find(id) : nullptr;
}

}  // namespace qv
