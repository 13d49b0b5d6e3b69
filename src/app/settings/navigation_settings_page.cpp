/*
 * Lets the user name, pick icons for and switch on or off three custom tabs, copy a tab's
 * dashboard from the other orientation, and see the backup status. build() watches the providers
 * and fills the page's boxes from their values, while edits go out through runWrite. Two pieces of
 * page state steer the result: orientation_, taken from the window's size, and editedSlot_, the
 * slot whose editor is open. Both have to be set before rebuildTabs() and rebuildEditor() run. An
 * open editor survives a rebuild as long as its slot and orientation still match.
 */
#include "app/settings/navigation_settings_page.h"

#include "core/widgets/elided_text.h"

#include "app/shell/nav_custom_tabs.h"
#include "app/shell/nav_icon_registry.h"
#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/hover_repaint.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "l10n/generated/app_localizations.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

using Orientation = DashboardOrientation;

// Width counted for each column when working out how many fit. The cells stretch to share the row,
// so it is not their painted width.
constexpr int kNavIconCell = 52;
constexpr int kNavIconGridMaxWidth = 440;
constexpr int kNavEditorLabelMax = 12;

Orientation otherOrientation(Orientation o) {
    return o == Orientation::portrait ? Orientation::landscape : Orientation::portrait;
}

QString navOrientationLabel(const AppLocalizations& l10n, Orientation o) {
    return o == Orientation::landscape ? l10n.dashboardOrientationLandscape() : l10n.dashboardOrientationPortrait();
}

QString navOrientationIcon(Orientation o) {
    return o == Orientation::landscape ? QStringLiteral("stay_current_landscape")
                                       : QStringLiteral("stay_current_portrait");
}

// The built-in name of a workspace tab, used when its caption has no label.
QString navTabDefaultLabel(const AppLocalizations& l10n, const std::string& tabId) {
    if (tabId == "home") return l10n.navDashboard();
    if (tabId == "custom1") return l10n.navCustom1();
    if (tabId == "custom2") return l10n.navCustom2();
    // Any id other than the three above ends here, "custom3" and unknown ids alike.
    return l10n.navCustom3();
}

QString trimmedText(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// Empties a box that is about to be filled again. takeAt() hands over the layout item but not the
// widget in it, so the two are disposed of separately. A nested layout would be deleted without
// its widgets being hidden or deleted, so content goes into these boxes as widgets.
void clearBox(QVBoxLayout* box) {
    while (QLayoutItem* item = box->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone from view at once; deleted later since a click inside it may be what led here.
            w->hide();
            // Detaching now, ahead of the deferred deletion, also keeps findChild() on the page
            // from returning an old widget in place of the new one with the same object name.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

InitialsAvatar* navRowAvatar(const QString& ligature, const ColorScheme& scheme) {
    auto* avatar = new InitialsAvatar(40);
    avatar->setIcon(ligature);
    avatar->setColors(scheme.primaryContainer, scheme.onPrimaryContainer);
    return avatar;
}

// The button has no text, so the tooltip also serves as the name for screen readers.
QPushButton* navIconButton(const QString& ligature, const QString& tooltip, const char* name) {
    QPushButton* button = createButton(QString(), ButtonVariant::icon, ligature);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

// One cell of the icon grid: a rounded tile with the icon; checked when it is the chosen icon.
class NavIconChoice : public HoverRepaint<QAbstractButton> {
public:
    NavIconChoice(const NavIconOption& option, QWidget* parent) : HoverRepaint(parent), ligature_(option.ligature) {
        setObjectName(QString::fromStdString("nav-icon-" + option.key));
        setAccessibleName(QString::fromStdString(option.key));
        setToolTip(QString::fromStdString(option.key));
        setCheckable(true);
        // Auto-exclusion works among checkable buttons with the same parent, so the cells must
        // share one parent for the grid to have a single choice. Clicking the checked cell leaves
        // it checked.
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 0.75 is half of the 1.5 wide pen, so the outline of a checked tile stays
        // inside the widget and is not clipped.
        const QRectF tile = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QColor fill = isChecked() ? scheme.primaryContainer : scheme.surfaceContainerHighest;
        // darker() with a factor below 100 lightens: 80 makes the tile 1.25 times as bright in the
        // dark theme, while 106 dims it slightly in the light one. A checked tile keeps its fill
        // under the mouse.
        if (underMouse() && !isChecked()) fill = fill.darker(scheme.brightness == Brightness::dark ? 80 : 106);
        p.setBrush(fill);
        p.setPen(isChecked() ? QPen(scheme.primary, 1.5) : Qt::NoPen);
        p.drawRoundedRect(tile, 10, 10);
        QFont font(material_icons::family());
        font.setPixelSize(18);
        p.setFont(font);
        p.setPen(isChecked() ? scheme.onPrimaryContainer : scheme.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, ligature_);
    }

private:
    QString ligature_;
};

// The icon grid: 6 to 8 columns by its width, 150 high, scrolling with its bar always shown.
class NavIconGrid : public QScrollArea {
public:
    NavIconGrid(const std::string& selected, std::function<void(const std::string&)> onPick, QWidget* parent)
        : QScrollArea(parent) {
        setObjectName("navIconGrid");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFixedHeight(150);
        setMaximumWidth(kNavIconGridMaxWidth);
        auto* inner = new QWidget;
        inner->setAutoFillBackground(false);
        grid_ = new QGridLayout(inner);
        grid_->setContentsMargins(0, 0, spacing::sm, 0);
        grid_->setSpacing(6);
        for (const auto& option : navIconOptions()) {
            auto* cell = new NavIconChoice(option, inner);
            // A stored key that matches no option leaves all cells unchecked. setChecked() does
            // not emit clicked, so marking the stored icon does not call onPick, and the editor
            // keeps the stored key until the user clicks a cell.
            cell->setChecked(option.key == selected);
            connect(cell, &QAbstractButton::clicked, this, [onPick, key = option.key] { onPick(key); });
            cells_.push_back(cell);
        }
        setWidget(inner);
        viewport()->setAutoFillBackground(false);
        // Puts the cells in the grid before the first resize. columns_ is still 0, which differs
        // from 6 and lets the call past the early return in place().
        place(6);
    }
    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // The viewport's width leaves out the scroll bar, so columns are counted from the room the
        // cells really have.
        place(navIconGridColumns(viewport()->width()));
    }

private:
    // Moves the existing cells instead of making new ones, so the checked icon survives a change
    // of columns. Cells fill the rows in order: with 7 columns, cell 16 lands in row 2, column 2.
    // An unchanged count returns early, so most small resizes leave the layout alone.
    void place(int columns) {
        if (columns == columns_) return;
        columns_ = columns;
        for (auto* cell : cells_) grid_->removeWidget(cell);
        for (int i = 0; i < static_cast<int>(cells_.size()); ++i) grid_->addWidget(cells_[i], i / columns, i % columns);
        // The stretch goes on a row past the last cell, so spare height gathers below the icons
        // instead of between them. The grid keeps counting rows it has once used, so each call
        // stretches a later row. The constructor's 6-column placement needs the most rows, which
        // keeps the stretched rows from falling among the cells later on.
        grid_->setRowStretch(grid_->rowCount(), 1);
    }

    QGridLayout* grid_;
    std::vector<NavIconChoice*> cells_;
    int columns_ = 0;
};

// One side of the reuse question on a rounded tile: orientation, icon, label · widgets, on or off.
class NavReuseRow : public QWidget {
public:
    NavReuseRow(const AppLocalizations& l10n, Orientation orientation, const DashboardTabMeta& meta,
                const QString& label, int widgetCount, const char* name) {
        setObjectName(name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        row->setSpacing(spacing::sm);
        auto* side = new QLabel(navOrientationLabel(l10n, orientation));
        side->setObjectName("reuseOrientation");
        setTextStyle(side, TextStyle::bodySmall);
        setTextColor(side, TextColor::onSurfaceVariant);
        row->addWidget(side);
        row->addWidget(new IconLabel(navIconFor(meta.icon), 18));
        auto* title = new QLabel;
        title->setObjectName("reuseTitle");
        title->setTextFormat(Qt::PlainText);
        setTextStyle(title, TextStyle::titleSmall);
        const QString full = label + QStringLiteral(" · ") + l10n.dashboardWidgetCount(widgetCount);
        title->setText(full);
        title->setToolTip(full);
        title->setMinimumWidth(40);
        // The Ignored policy lets the title take whatever width the row has left instead of asking
        // for its full text, so a long name cannot widen the dialog. The tooltip keeps the whole
        // string.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
        auto* state = new QLabel(meta.enabled ? l10n.dashboardReuseEnabledState() : l10n.dashboardReuseDisabledState());
        state->setObjectName("reuseState");
        setTextStyle(state, TextStyle::labelMedium);
        setTextColor(state, meta.enabled ? TextColor::primary : TextColor::onSurfaceVariant);
        row->addWidget(state);
        title_ = title;
        full_ = full;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::of(this).colors.surfaceContainerHighest);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Shortens from full_ and not from the label's current text; otherwise words dropped at a
        // narrow width would not come back when the row grows.
        title_->setText(elideAtWordBoundary(full_, title_->fontMetrics(), title_->width()));
    }

private:
    QLabel* title_;
    QString full_;
};

}  // namespace

// The inline editor of one custom tab in one orientation: label (at most 12 characters) and icon. Nothing
// is saved before Save; Enter in the label saves, Escape cancels.
class NavCustomTabEditor : public QWidget {
public:
    using Save = std::function<void(const std::string& label, const std::string& iconKey)>;
    // The editor works on copies: the label lives in its field and the icon in iconKey_, and both
    // leave through save_ when submit() runs. The slot and orientation are kept so that the page
    // can tell whether this editor still fits what it is editing.
    NavCustomTabEditor(const AppLocalizations& l10n, int slot, Orientation orientation, const NavCustomTabMeta& meta,
                       Save save, std::function<void()> cancel)
        : slot_(slot), orientation_(orientation), iconKey_(meta.iconKey), save_(std::move(save)),
          cancel_(std::move(cancel)) {
        setObjectName("navCustomTabEditor");
        auto* card = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
        card->setObjectName("navCustomTabEditorCard");
        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(card);
        auto* column = card->column();
        column->setSpacing(spacing::sm);

        auto* editing = new QLabel(l10n.navigationEditingOrientation(navOrientationLabel(l10n, orientation)));
        editing->setObjectName("navEditorOrientation");
        setTextStyle(editing, TextStyle::bodySmall);
        setTextColor(editing, TextColor::onSurfaceVariant);
        column->addWidget(editing);

        label_ = new FormTextField(l10n.navigationTabName());
        label_->setObjectName("navTabLabelField");
        // The slot's default name is shown as hint and placeholder and not as text. A tab without
        // a label therefore opens with an empty field, and saving it untouched passes an empty
        // label on.
        label_->setHint(navCustomTabDefaultLabel(l10n, slot));
        label_->input()->setPlaceholderText(navCustomTabDefaultLabel(l10n, slot));
        // The limit counts UTF-16 units, so an emoji that needs two of them uses up 2 of the 12.
        label_->input()->setMaxLength(kNavEditorLabelMax);
        label_->input()->setAccessibleName(l10n.navigationTabName());
        label_->setText(QString::fromStdString(meta.label));
        label_->setMaximumWidth(kNavIconGridMaxWidth);
        connect(label_, &FormTextField::submitted, this, [this] { submit(); });
        column->addWidget(label_);

        auto* iconHeading = new QLabel(l10n.navigationTabIcon());
        iconHeading->setObjectName("navEditorIconHeading");
        setTextStyle(iconHeading, TextStyle::titleSmall);
        column->addSpacing(spacing::xs);
        column->addWidget(iconHeading);
        // A click in the grid changes iconKey_ alone. The tab itself keeps its icon until Save.
        grid_ = new NavIconGrid(meta.iconKey, [this](const std::string& key) { iconKey_ = key; }, this);
        column->addWidget(grid_, 0, Qt::AlignLeft);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        actions->addStretch(1);
        QPushButton* cancelButton = createButton(l10n.commonCancel(), ButtonVariant::text);
        cancelButton->setObjectName("navEditorCancel");
        QPushButton* saveButton = createButton(l10n.commonSave(), ButtonVariant::filled);
        saveButton->setObjectName("navEditorSave");
        connect(cancelButton, &QPushButton::clicked, this, [this] { cancel_(); });
        connect(saveButton, &QPushButton::clicked, this, [this] { submit(); });
        actions->addWidget(cancelButton);
        actions->addWidget(saveButton);
        column->addLayout(actions);
    }

    int slot() const { return slot_; }
    Orientation orientation() const { return orientation_; }
    FormTextField* labelField() const { return label_; }

protected:
    // Returning without the base call leaves the event accepted, so Escape does not travel on to
    // the parent widgets. Other keys go to the base class, which lets them pass.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            cancel_();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Takes the card's left and right margins off the editor's width and keeps the result
        // between 0 and 440. The new width resizes the grid, and that resize is what picks its
        // number of columns.
        grid_->setFixedWidth(std::min(kNavIconGridMaxWidth, std::max(0, width() - 2 * spacing::lg)));
    }

private:
    // save_ leads to the page's closeEditor(), which takes this widget out of its box while
    // submit() is still running. This works because clearBox() defers the deletion, so the call
    // returns to an object that still exists. The same holds for cancel_. Surrounding spaces are
    // dropped, so a label of blanks is saved as empty.
    void submit() { save_(label_->text().trimmed().toStdString(), iconKey_); }

    int slot_;
    Orientation orientation_;
    std::string iconKey_;
    Save save_;
    std::function<void()> cancel_;
    FormTextField* label_;
    NavIconGrid* grid_;
};

// Describes both orientations, whichever one the page is editing. A missing tab or a layout that
// is not configured reads as "not configured", which keeps it apart from a configured layout with
// 0 widgets.
QString dashboardLayoutStatusText(const AppLocalizations& l10n, const DashboardWorkspace& workspace,
                                  const std::string& tabId) {
    const DashboardTab* tab = workspace.findTab(tabId);
    auto part = [&](Orientation o) {
        if (!tab || !tab->layout(o).configured) return l10n.dashboardNotConfigured();
        return l10n.dashboardWidgetCount(static_cast<int>(tab->layout(o).widgets.size()));
    };
    return l10n.dashboardLayoutStatus(part(Orientation::portrait), part(Orientation::landscape));
}

// Counts the whole cells that fit and keeps the number within 6 to 8. A width of 364 gives 364 /
// 52 = 7; 200 gives 3 and is raised to 6; 600 gives 11 and is cut to 8. A negative width counts as
// 0.
int navIconGridColumns(int availableWidth) {
    return std::clamp(std::max(0, availableWidth) / kNavIconCell, 6, 8);
}

// A square window is portrait, since landscape needs the width to be strictly greater: 800 by 800
// is portrait, 801 by 800 is landscape.
DashboardOrientation navOrientationForSize(int width, int height) {
    return width > height ? Orientation::landscape : Orientation::portrait;
}

// Asks whether the layout of the other orientation should replace the one in `current`, and
// returns the answer without changing anything itself. tabId has to name a tab of the workspace,
// because the result of findTab() is used without a check; reuse() makes sure of that before
// calling.
QFuture<bool> showDashboardReuseDialog(QWidget* context, const DashboardWorkspace& workspace, const std::string& tabId,
                                       DashboardOrientation current, const QString& label) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    const DashboardTab* tab = workspace.findTab(tabId);
    const Orientation other = otherOrientation(current);
    const DashboardLayout& source = tab->layout(other);
    // A source layout that is not configured, or is invalid, does not block the question. The
    // confirm button then carries the text for taking over the meta alone.
    const bool usable = source.configured && !source.invalid;
    // The source side is named by its own caption in the other orientation, and a blank one falls
    // back to the built-in name. The target's name comes from the caller, which passes the title
    // already shown on the tab's row.
    QString sourceLabel = trimmedText(tab->meta(other).label);
    if (sourceLabel.isEmpty()) sourceLabel = navTabDefaultLabel(l10n, tabId);

    auto* content = new QWidget;
    content->setObjectName("dashboardReuseDialog");
    content->setMinimumWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.dashboardReuseTitle(), content));
    column->addWidget(new NavReuseRow(l10n, other, tab->meta(other), sourceLabel,
                                      static_cast<int>(source.widgets.size()), "dashboard-reuse-row-source"));
    auto* arrowRow = new QHBoxLayout;
    arrowRow->setSpacing(spacing::xs);
    arrowRow->addStretch(1);
    arrowRow->addWidget(new IconLabel(QStringLiteral("arrow_downward"), 18));
    auto* overwrite = new QLabel(l10n.dashboardReuseOverwriteLabel());
    overwrite->setObjectName("dashboardReuseOverwrite");
    setTextStyle(overwrite, TextStyle::labelMedium);
    setTextColor(overwrite, TextColor::onSurfaceVariant);
    arrowRow->addWidget(overwrite);
    arrowRow->addStretch(1);
    column->addLayout(arrowRow);
    column->addWidget(new NavReuseRow(l10n, current, tab->meta(current), label,
                                      static_cast<int>(tab->layout(current).widgets.size()),
                                      "dashboard-reuse-row-target"));
    column->addSpacing(spacing::sm);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("dashboardReuseCancel");
    QPushButton* confirm = createButton(usable ? l10n.dashboardReuseConfirm() : l10n.dashboardReuseMetaOnlyConfirm(),
                                        ButtonVariant::filled, {}, content);
    confirm->setObjectName("dashboardReuseConfirm");
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 520});
    dialog->setObjectName("DashboardReuseDialogHost");
    dialog->setAcceptButton(confirm);
    confirm->setFocus(Qt::OtherFocusReason);
    return yesNoAnswer(dialog, cancel, confirm);
}

// Sets up the frame alone: four empty holders in the order orientation, tabs, editor, backup. The
// holders and their layouts stay in place, and the rebuild methods replace what is inside them, so
// one part can be redrawn without touching the others.
NavigationSettingsPage::NavigationSettingsPage(Push push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("NavigationSettingsPage");
    column_ = new ScrollColumn(760);
    column_->setObjectName("navigationSettingsList");
    QList<QWidget*> rows;
    // Looping over the addresses of the members lets each pass both create a holder's layout and
    // store it in its member. The order of the list is the order on the page.
    for (QVBoxLayout** box : {&orientationBox_, &tabsBox_, &editorBox_, &backupBox_}) {
        auto* holder = new QWidget;
        *box = new QVBoxLayout(holder);
        (*box)->setContentsMargins(0, 0, 0, 0);
        (*box)->setSpacing(spacing::sm);
        rows << holder;
    }
    column_->setRows(rows);
    appPage_ = new AppPage(QString(), column_, {}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

// The rebuild methods use read(), which is why each provider they depend on is watched here. A
// provider read there but not watched here would leave its part of the page stale after a change.
void NavigationSettingsPage::build() {
    watch(navCustomTabsProvider);
    watch(dashboardWorkspaceProvider);
    watch(dashboardSyncNoticeProvider);
    watch(dashboardPendingBackupProvider);
    appPage_->setTitle(l10nOrEnglish(this).navigationSettingsTitle());
    rebuildTabs();
    rebuildEditor();
    rebuildBackup();
}

void NavigationSettingsPage::showEvent(QShowEvent* event) {
    // Comes before the base class call, so whatever that call builds already uses the right
    // orientation.
    takeOrientationFromWindow();
    ConsumerWidget::showEvent(event);
}

void NavigationSettingsPage::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    takeOrientationFromWindow();
}

// The whole window decides, not the page: in a window of 900 by 700 the page edits landscape even
// if it is itself only 600 wide. Resizes that stay on the same side of the line return early and
// leave an open editor alone.
void NavigationSettingsPage::takeOrientationFromWindow() {
    const QSize size = window()->size();
    const Orientation computed = navOrientationForSize(size.width(), size.height());
    if (computed == orientation_) return;
    orientation_ = computed;
    // An editor belongs to the orientation it was opened for, so turning the window closes it and
    // drops its unsaved text.
    editedSlot_.reset();
    if (tabsBox_->count() == 0) return;  // not built yet
    rebuildTabs();
    rebuildEditor();
}

// Runs for a click on a tab's row and on its edit button. The slot is set first because
// rebuildEditor() decides from it: another slot replaces the open editor, while the same slot
// keeps it with the text typed so far.
void NavigationSettingsPage::openEditor(int slot) {
    editedSlot_ = slot;
    rebuildTabs();
    rebuildEditor();
    // Bring the editor near the top once it is laid out.
    QPointer<NavigationSettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        // The page may be gone, or the editor closed again, by the time the timer fires.
        if (!self || !self->editor_) return;
        const QPoint at = self->editor_->mapTo(self->column_->widget(), QPoint(0, 0));
        QScrollBar* bar = self->column_->verticalScrollBar();
        // The position is measured in the scrolled content, so it can serve as the bar's value. An
        // editor at 900 in a viewport 600 high gives 900 - 30 - 40 = 830, leaving 70 pixels above
        // it; one near the top is held at 0.
        bar->setValue(std::max(0, at.y() - static_cast<int>(self->column_->viewport()->height() * 0.05) - 40));
        self->editor_->labelField()->input()->setFocus(Qt::OtherFocusReason);
    });
}

// Shared by Save and Cancel, and does nothing when no editor is open. The slot is cleared before
// the rebuild, since rebuildEditor() takes an empty slot to mean that its box stays empty.
void NavigationSettingsPage::closeEditor() {
    if (!editedSlot_) return;
    editedSlot_.reset();
    rebuildTabs();
    rebuildEditor();
}

// Discards the rows and makes them anew from the providers' current values and orientation_. The
// click handlers capture slots, ids and titles by value, because the locals they come from are
// gone by the time a click arrives.
void NavigationSettingsPage::rebuildTabs() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& scheme = Theme::of(this).colors;
    const NavCustomTabs tabs = read(navCustomTabsProvider);
    const DashboardWorkspace workspace = read(dashboardWorkspaceProvider).workspace;
    clearBox(orientationBox_);
    clearBox(tabsBox_);

    orientationBox_->addWidget(new AppSectionHeader(l10n.navigationPages()));
    auto* editingLine = new QWidget;
    auto* editingRow = new QHBoxLayout(editingLine);
    editingRow->setContentsMargins(spacing::lg, 0, spacing::lg, spacing::xs);
    editingRow->setSpacing(spacing::sm);
    auto* editingIcon = new IconLabel(navOrientationIcon(orientation_), 18);
    editingIcon->setObjectName("navigationOrientationIcon");
    editingRow->addWidget(editingIcon);
    auto* editing = new QLabel(l10n.navigationEditingOrientation(navOrientationLabel(l10n, orientation_)));
    editing->setObjectName("navigationEditingOrientation");
    setTextStyle(editing, TextStyle::bodyMedium);
    setTextColor(editing, TextColor::onSurfaceVariant);
    editingRow->addWidget(editing, 1);
    orientationBox_->addWidget(editingLine);

    auto* section = new AppGroupedSection;
    section->setObjectName("navigationTabsSection");
    // The home row has a fixed name and icon and offers reuse alone, with no editor and no switch.
    auto* home = new ListRow;
    home->setObjectName("navigationHomeRow");
    const QString homeLabel = l10n.navDashboard();
    home->setLeading(navRowAvatar(navIconFor("dashboard"), scheme));
    home->setTitle(homeLabel);
    home->setSubtitle(dashboardLayoutStatusText(l10n, workspace, "home"));
    QPushButton* homeReuse = navIconButton(QStringLiteral("content_copy"), l10n.dashboardReuseTooltip(),
                                           "dashboard-reuse-home");
    connect(homeReuse, &QPushButton::clicked, this, [this, homeLabel] { reuse("home", homeLabel); });
    home->setTrailing(homeReuse);
    section->addRow(home);

    for (int slot = 1; slot <= 3; ++slot) {
        section->addRow(new AppGroupDivider);
        const NavCustomTab tab = tabs.tab(slot);
        const NavCustomTabMeta& meta = tab.meta(orientation_);
        // Links a slot to its workspace tab: slot 2 gives "custom2", the form that
        // navTabDefaultLabel() compares with. The status line and reuse() both look the tab up by
        // this id.
        const std::string tabId = "custom" + intText(slot);
        // Title, icon and switch come from the orientation being edited, so the same slot can look
        // different after the window turns. The subtitle covers both orientations.
        const QString title = navCustomTabLabel(l10n, tab, orientation_);
        auto* row = new ListRow;
        row->setObjectName(QStringLiteral("navigationCustomTabRow%1").arg(slot));
        row->setProperty("slot", slot);
        row->setLeading(navRowAvatar(navIconFor(meta.iconKey), scheme));
        row->setTitle(title);
        row->setSubtitle(dashboardLayoutStatusText(l10n, workspace, tabId));
        row->setClickable(true);
        row->setAccessibleName(title);
        connect(row, &ListRow::clicked, this, [this, slot] { openEditor(slot); });

        auto* trailing = new QWidget;
        auto* buttons = new QHBoxLayout(trailing);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(spacing::xs);
        const std::string reuseName = "dashboard-reuse-custom-" + intText(slot);
        QPushButton* reuseButton =
            navIconButton(QStringLiteral("content_copy"), l10n.dashboardReuseTooltip(), reuseName.c_str());
        connect(reuseButton, &QPushButton::clicked, this, [this, tabId, title] { reuse(tabId, title); });
        QPushButton* edit = navIconButton(QStringLiteral("edit"), l10n.navigationEditCustomTab(), "navigationEditTab");
        connect(edit, &QPushButton::clicked, this, [this, slot] { openEditor(slot); });
        QPointer<NavigationSettingsPage> self(this);
        // A copy for the switch's callback, so that a flip is written to the orientation its row
        // was built for and not to whatever orientation_ holds at that moment.
        const Orientation orientation = orientation_;
        auto* toggle = new CompactSwitch(
            meta.enabled,
            [self, slot, orientation](bool on) {
                if (self)
                    runWrite(self, [&] { NavCustomTabsController(self->container()).setEnabled(slot, orientation, on); });
            },
            title);
        toggle->setObjectName("navigationTabEnabled");
        toggle->setAccessibleName(title);
        buttons->addWidget(reuseButton);
        buttons->addWidget(edit);
        buttons->addWidget(toggle);
        row->setTrailing(trailing);
        section->addRow(row);
    }
    tabsBox_->addWidget(section);
}

void NavigationSettingsPage::rebuildEditor() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // The open editor keeps its text and icon while the providers change under it.
    if (editor_ && editedSlot_ && editor_->slot() == *editedSlot_ && editor_->orientation() == orientation_) return;
    clearBox(editorBox_);
    // Has to be cleared together with the box: the check at the top and the timer in openEditor()
    // both take a non-null editor_ to be the one on the page.
    editor_ = nullptr;
    if (!editedSlot_) return;
    const int slot = *editedSlot_;
    const NavCustomTab tab = read(navCustomTabsProvider).tab(slot);
    editorBox_->addWidget(new AppSectionHeader(l10n.navigationEditCustomTab()));
    QPointer<NavigationSettingsPage> self(this);
    const Orientation orientation = orientation_;
    // Saving closes the editor first and writes second, so a rebuild caused by the write finds no
    // open slot and leaves the box empty. iconKey still refers to the closed editor's own member
    // during the write, which holds because clearBox() puts the deletion off. The slot and
    // orientation are captured as they were when the editor was opened.
    editor_ = new NavCustomTabEditor(
        l10n, slot, orientation, tab.meta(orientation),
        [self, slot, orientation](const std::string& label, const std::string& iconKey) {
            if (!self) return;
            self->closeEditor();
            runWrite(self, [&] { NavCustomTabsController(self->container()).updateTab(slot, orientation, label, iconKey); });
        },
        [self] {
            if (self) self->closeEditor();
        });
    editorBox_->addWidget(editor_);
}

void NavigationSettingsPage::rebuildBackup() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& scheme = Theme::of(this).colors;
    clearBox(backupBox_);
    const auto notice = read(dashboardSyncNoticeProvider);
    // A conflict outranks a pending backup: when both are present, the icon, colours, subtitle and
    // "state" property all show the conflict. With no notice, or one of another kind, the pending
    // flag decides between "pending" and "upToDate".
    const bool conflict = notice && notice->kind == DashboardSyncNoticeKind::conflict;
    const bool pending = read(dashboardPendingBackupProvider);
    backupBox_->addWidget(new AppSectionHeader(l10n.dashboardBackupTitle()));
    auto* row = new ListRow;
    row->setObjectName("navigationBackupRow");
    auto* avatar = new InitialsAvatar(40);
    avatar->setIcon(conflict ? QStringLiteral("sync_problem")
                             : (pending ? QStringLiteral("cloud_upload") : QStringLiteral("cloud_done")));
    if (conflict) avatar->setColors(scheme.errorContainer, scheme.onErrorContainer);
    else avatar->setColors(scheme.secondaryContainer, scheme.onSecondaryContainer);
    row->setLeading(avatar);
    row->setTitle(l10n.dashboardBackupTitle());
    row->setSubtitle(conflict ? l10n.dashboardSyncConflictNotice()
                              : (pending ? l10n.dashboardBackupPendingStatus() : l10n.dashboardBackupUpToDateStatus()));
    row->setProperty("state", conflict ? "conflict" : (pending ? "pending" : "upToDate"));
    auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20);
    chevron->setColor(scheme.onSurfaceVariant);
    row->setTrailing(chevron);
    row->setClickable(true);
    connect(row, &ListRow::clicked, this, [this] {
        // Navigation is handed in by the creator of the page. Without a push function the click
        // does nothing.
        if (push_) push_("/settings/dashboard-sync");
    });
    backupBox_->addWidget(new AppGroupedSection({row}));
}

// Asks first and writes only after a yes. The dialog shows the workspace as it is at the click,
// while the copy is made later by the workspace's notifier.
void NavigationSettingsPage::reuse(const std::string& tabId, const QString& label) {
    const DashboardWorkspace workspace = read(dashboardWorkspaceProvider).workspace;
    // Meets the precondition of showDashboardReuseDialog(), which needs the tab to exist.
    if (!workspace.findTab(tabId)) return;
    // Held for the whole exchange, so turning the window while the dialog is open does not change
    // which side is overwritten.
    const Orientation current = orientation_;
    QPointer<NavigationSettingsPage> self(this);
    whenFinished(showDashboardReuseDialog(this, workspace, tabId, current, label), this,
                 [self, tabId, current](const QFuture<bool>& answer) {
                     // The page can be destroyed or hidden before the answer arrives. The answer
                     // is then dropped, even if it was yes.
                     if (!self || !answer.result() || !self->isVisible()) return;
                     // Two results are at play: a false from runWrite ends here without a success
                     // message, while copied, set inside the write, picks between the two success
                     // texts. Both texts name the orientation that was copied from.
                     bool copied = false;
                     if (!runWrite(self, [&] {
                             copied = self->read(dashboardWorkspaceProvider.notifier())
                                          ->reuseFromOtherOrientation(tabId, current);
                         }))
                         return;
                     const AppLocalizations& l10n = l10nOrEnglish(self);
                     const QString other = navOrientationLabel(l10n, otherOrientation(current));
                     AppSnackbar::show(self, copied ? l10n.dashboardReuseSuccess(other)
                                                    : l10n.dashboardReuseMetaOnlySuccess(other));
                 });
}

}  // namespace qv
