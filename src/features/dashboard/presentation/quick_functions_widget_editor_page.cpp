/*
 * Edits which quick functions a widget offers and in which order, both held in the single vector
 * selected_. loadInitial fills it from the stored props, and rebuildBody draws a preview, the
 * selected rows with drag handles, and a list of all functions with switches. A switch ends in
 * toggle and a drop in reorder; a change made by either is followed by a rebuild. Row numbers held
 * by the handles are therefore valid only until the next rebuild. save puts the list into the
 * "functions" entry and carries the other stored props over.
 */
#include "features/dashboard/presentation/quick_functions_widget_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/quick_functions.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/widgets/quick_functions_dashboard_widget.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/app_lock_controller.h"
#include "platform/security/clock_provider.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

using F = DashboardQuickFunction;
// A heading row: the title taking the free width, the caption right-aligned at most 190 px wide.
QWidget* sectionHeader(const QString& title, const QString& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = bareRow(row, 8);
    // Both labels sit on the bottom edge, so a one-line title lines up with the last line of a
    // caption that wraps.
    layout->addWidget(dashboardEditorLabel(title, row, TextStyle::titleSmall, true), 1, Qt::AlignBottom);
    auto* c = dashboardEditorLabel(caption, row, TextStyle::labelMedium, false, true);
    c->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    c->setMaximumWidth(190);
    c->setWordWrap(true);
    layout->addWidget(c, 0, Qt::AlignBottom);
    return row;
}

// A framed list box with rows divided by thin lines.
QFrame* framedList(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    setKitRole(frame, "card");
    // Callers fetch this layout through frame->layout() and cast it to QVBoxLayout without a
    // check, so its type must not change on its own.
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    return frame;
}

// The handle at the start of a selected row: dragging it moves the row; nothing else starts a drag.
class ReorderHandle : public IconLabel {
public:
    // list must be the direct parent of the rows, since the drop target is sought among its
    // children. index is the row's place at build time and becomes the `from` of the move.
    ReorderHandle(QWidget* list, int index, std::function<void(int, int)> onMove, QWidget* parent)
        : IconLabel("drag_indicator", 20, parent), list_(list), index_(index), onMove_(std::move(onMove)) {
        setCursor(Qt::OpenHandCursor);
        setObjectName("QuickFunctionReorderHandle");
    }

protected:
    // Handling the press here makes Qt send the matching release to this handle even when the
    // pointer has moved over another row. A button other than the left one leaves dragging_ false,
    // so its release moves nothing.
    void mousePressEvent(QMouseEvent* e) override {
        dragging_ = e->button() == Qt::LeftButton;
        setCursor(Qt::ClosedHandCursor);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        setCursor(Qt::OpenHandCursor);
        if (!dragging_) return;
        // Reset before the callback, so one press can lead to one move at most.
        dragging_ = false;
        // The target is the row under the pointer (rows in list order; dividers are skipped).
        const int y = list_->mapFromGlobal(e->globalPosition().toPoint()).y();
        // Rows are told from dividers by the "quickFunctionRow" property. They are then sorted by
        // y so that a position in this vector equals the row's index in the list as seen on
        // screen.
        std::vector<QWidget*> rows;
        for (auto* child : list_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("quickFunctionRow").isValid()) rows.push_back(child);
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        // The last row is the starting value because a pointer below all rows matches none of them
        // in the loop.
        int target = static_cast<int>(rows.size()) - 1;
        // The first row whose bottom lies below the pointer wins, so a divider counts towards the
        // row beneath it. With rows at y 4 to 43, 45 to 84 and 86 to 125, a drop at 60 fails
        // against 43, passes against 84 and gives target 1; a drop at 200 keeps target 2.
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            if (y < rows[std::size_t(i)]->geometry().bottom()) {
                target = i;
                break;
            }
        if (y < 0) target = 0;
        // A drop on the row's own place calls nothing. The callback leads to a rebuild of the body
        // that contains this handle, so it comes last and no member may be used after it.
        if (target != index_ && onMove_) onMove_(index_, target);
    }

private:
    // Not owned. The handle sits inside a row of this list, so the list lives at least as long as
    // the handle.
    QWidget* list_;
    int index_;
    std::function<void(int, int)> onMove_;
    bool dragging_ = false;
};

}  // namespace

void QuickFunctionsWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    // A new widget passes an empty object, which leaves its starting selection to
    // resolveQuickFunctions.
    selected_ = resolveQuickFunctions(instance ? instance->props : DashboardJson::object());
}

void QuickFunctionsWidgetEditorPage::watchSources() {
    try {
        // Decides only whether functionTexts adds the app lock note; the lock function can be
        // selected either way.
        lockEnabled_ = watch(appLockControllerProvider).enabled;
    } catch (const std::exception&) {
        lockEnabled_ = false;  // no lock service in this container
    }
}

void QuickFunctionsWidgetEditorPage::rebuildBody() {
    clearBody();
    if (showMissing(QStringLiteral("QuickFunctionsEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    auto* body = this->body();
    auto* column = this->column();
    const auto& definition = this->definition();
    column->addWidget(dashboardEditorLabel(l.dashboardQuickFunctionsWidgetTitle(), body, TextStyle::titleSmall, true));
    column->addSpacing(8);

    // The live preview of what would be saved.
    const auto instance = storedInstance();
    auto preview = draftInstance(instance);
    // This page has no control for the data source, so the preview takes the stored one or else
    // the definition's default.
    preview.dataSource = instance && instance->dataSource ? instance->dataSource : definition.defaultDataSource;
    preview.props = instance && instance->props.is_object() ? instance->props : DashboardJson::object();
    // Only the "functions" key is overwritten, so the other stored props still shape the preview.
    // save builds its props in the same way.
    preview.props["functions"] = quickFunctionsProps(selected_)["functions"];
    column->addWidget(dashboardEditorPreviewFrame(definition, preview, tabId(), orientation(), 320, 56,
                                                  QStringLiteral("QuickFunctionsEditorPreviewFrame"), body));
    column->addSpacing(12);
    column->addWidget(
        dashboardEditorLabel(l.dashboardQuickFunctionsWidgetDescription(), body, TextStyle::bodySmall, false, true));

    column->addSpacing(16);
    // The caption begins with the count and the limit: with two functions selected it reads "2/",
    // the value of kMaxQuickFunctions, a dot and the hint on reordering.
    column->addWidget(sectionHeader(l.dashboardQuickFunctionsSelectedTitle(),
                                     QStringLiteral("%1/%2 · ").arg(selected_.size()).arg(kMaxQuickFunctions) +
                                         l.dashboardQuickFunctionsReorderHint(),
                                     body));
    column->addSpacing(8);
    column->addWidget(buildSelectedList(body));

    column->addSpacing(16);
    column->addWidget(sectionHeader(l.dashboardQuickFunctionsAvailableTitle(), l.dashboardQuickFunctionsMaxSelected(),
                                     body));
    column->addSpacing(8);
    column->addWidget(buildAvailableList(body));

    column->addSpacing(16);
    addAccentPicker();
    addSaveButton(QStringLiteral("QuickFunctionsEditorSave"));
}

// Builds one row per entry of selected_, in its order, so that the row index and the vector index
// are the same number. An empty selection gets a frame with a text in place of rows.
QWidget* QuickFunctionsWidgetEditorPage::buildSelectedList(QWidget* parent) {
    const auto& l = l10nOrEnglish(this);
    if (selected_.empty()) {
        auto* frame = framedList(parent, "QuickFunctionsSelectedEmpty");
        auto* text = dashboardEditorLabel(l.dashboardQuickFunctionsNoSelection(), frame, TextStyle::bodySmall, false, true);
        text->setAlignment(Qt::AlignCenter);
        text->setContentsMargins(16, 16, 16, 16);
        frame->layout()->addWidget(text);
        return frame;
    }
    auto* frame = framedList(parent, "QuickFunctionsSelectedList");
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    const QColor accent = Theme::of(this).colors.onSurfaceVariant;
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        const auto f = selected_[i];
        // The divider goes before each row but the first, so none is left hanging at the top or
        // bottom.
        if (i > 0) column->addWidget(dashboardEditorDivider(frame));
        auto* row = new QWidget(frame);
        row->setObjectName(QString::fromLatin1("quick_function_selected_") + QString::fromUtf8(storedId(f).data()));
        // Marks the widget as a row for ReorderHandle, which tests only whether the property
        // exists; the value 0 of the first row therefore counts too. Without it the row could not
        // be a drop target.
        row->setProperty("quickFunctionRow", static_cast<int>(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 12, 8);
        h->setSpacing(8);
        // The handle gets the frame as its list, because the rows are direct children of the
        // frame. The move itself is done by reorder on the vector, not by shifting widgets.
        auto* handle = new ReorderHandle(frame, static_cast<int>(i), [this](int from, int to) { reorder(from, to); }, row);
        handle->setColor(accent);
        h->addWidget(handle);
        auto* icon = new IconLabel(QString::fromLatin1(quickFunctionIcon(f)), 20, row);
        h->addWidget(icon);
        h->addLayout(functionTexts(f, row), 1);
        // Rows here are selected by definition, so the switch starts on and can only remove the
        // function.
        h->addWidget(functionSwitch(f, true, row));
        column->addWidget(row);
    }
    return frame;
}

// Lists all functions, the selected ones included, in the fixed order of allQuickFunctions. A
// selected function thus has a switch in both lists, and the rebuild after a toggle keeps the two
// in step.
QWidget* QuickFunctionsWidgetEditorPage::buildAvailableList(QWidget* parent) {
    auto* frame = framedList(parent, "QuickFunctionsAvailableList");
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    const bool full = selected_.size() >= kMaxQuickFunctions;
    bool first = true;
    for (const auto f : allQuickFunctions()) {
        if (!first) column->addWidget(dashboardEditorDivider(frame));
        first = false;
        const bool on = std::find(selected_.begin(), selected_.end(), f) != selected_.end();
        auto* row = new QWidget(frame);
        row->setObjectName(QString::fromLatin1("quick_function_available_") + QString::fromUtf8(storedId(f).data()));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 8, 12, 8);
        h->setSpacing(8);
        h->addWidget(new IconLabel(QString::fromLatin1(quickFunctionIcon(f)), 20, row));
        h->addLayout(functionTexts(f, row), 1);
        auto* toggle = functionSwitch(f, on, row);
        // At the limit only the switches that are on stay enabled, so the user can still take a
        // function out to make room. Below the limit they are all enabled.
        toggle->setEnabled(on || !full);
        h->addWidget(toggle);
        column->addWidget(row);
    }
    return frame;
}

// The labels belong to the row, but the layout is returned without a parent; the caller has to add
// it to the row's layout, which then takes it over.
QVBoxLayout* QuickFunctionsWidgetEditorPage::functionTexts(DashboardQuickFunction function, QWidget* row) const {
    const auto& l = l10nOrEnglish(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = dashboardEditorLabel(quickFunctionLabel(l, function), row, TextStyle::bodyMedium);
    // Lets the label shrink below the width of its text, so a long name does not force the whole
    // row wider.
    label->setMinimumWidth(1);
    texts->addWidget(label);
    if (function == F::lockNow && !lockEnabled_)
        texts->addWidget(
            dashboardEditorLabel(l.dashboardQuickFunctionsLockNeedsAppLock(), row, TextStyle::bodySmall, false, true));
    return texts;
}

QWidget* QuickFunctionsWidgetEditorPage::functionSwitch(DashboardQuickFunction function, bool on, QWidget* row) {
    // The function is captured by value, as the switch outlives this call. this-> is needed
    // because the local variable toggle hides the method of the same name.
    auto* toggle = new CompactSwitch(on, [this, function](bool value) { this->toggle(function, value); },
                                     quickFunctionLabel(l10nOrEnglish(this), function), row);
    toggle->setObjectName("QuickFunctionSwitch");
    return toggle;
}

// A request that matches the current state returns early without a rebuild. A function switched on
// joins the end of the order; one switched off leaves the order of the rest unchanged.
void QuickFunctionsWidgetEditorPage::toggle(DashboardQuickFunction function, bool on) {
    const auto it = std::find(selected_.begin(), selected_.end(), function);
    if (on) {
        if (it != selected_.end()) return;
        // Disabled switches already prevent this on the form, but the method is public and so
        // keeps the limit itself.
        if (selected_.size() >= kMaxQuickFunctions) {
            AppSnackbar::show(this, l10nOrEnglish(this).dashboardQuickFunctionsMaxSelected());
            rebuildBody();  // the switch shows the refusal
            return;
        }
        selected_.push_back(function);
    } else {
        if (it == selected_.end()) return;
        selected_.erase(it);
    }
    rebuildBody();
}

// Since `to` is the final index, it needs no correction after the erase. From A, B, C, D, moving 0
// to 2 first leaves B, C, D and then gives B, C, A, D; moving 3 to 1 gives A, D, B, C.
void QuickFunctionsWidgetEditorPage::reorder(int from, int to) {
    const int n = static_cast<int>(selected_.size());
    // Both indexes must lie within the vector, as erase and insert do not check them. Equal
    // indexes would change nothing and are left out to spare a rebuild.
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    const auto f = selected_[std::size_t(from)];
    selected_.erase(selected_.begin() + from);
    selected_.insert(selected_.begin() + to, f);
    rebuildBody();
}

void QuickFunctionsWidgetEditorPage::save() {
    if (isMissing()) return;
    // Fetched at save time, so props changed in storage since the page was opened are the ones
    // carried over.
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    auto draft = newDraft();  // the one size the kind has
    // Starts from the stored props so that entries other than "functions" survive; a new widget or
    // props that are not an object start empty.
    draft.props = instance && instance->props.is_object() ? instance->props : DashboardJson::object();
    draft.props["functions"] = quickFunctionsProps(selected_)["functions"];
    saveDraft(draft, FailureShown::writeFailure);
}

}  // namespace qv
