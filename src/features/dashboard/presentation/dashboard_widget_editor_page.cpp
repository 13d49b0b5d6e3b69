/*
 * Keeps the draft of one dashboard widget while the user edits it, and carries it from the stored
 * instance to the saved one. build() watches the workspace, loads the draft a single time and
 * rebuilds the body; the setters change the draft and rebuild the body again, so what is shown
 * follows the fields. On saving, a new widget's draft goes to onDraft, while an existing widget is
 * updated through the workspace notifier and the page then asks to be closed. The page does not
 * remove itself: closing is left to onClose.
 */
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

// size_ starts from definition(), which looks up type_, so type_ has to be declared before size_
// in the class: members are initialised in declaration order. The type must be a registered one.
DashboardWidgetEditorPage::DashboardWidgetEditorPage(const char* objectName, const QString& namePrefix,
                                                     std::string type, std::string instanceId, std::string tabId,
                                                     DashboardOrientation orientation, QWidget* parent)
    : ConsumerWidget(parent),
      type_(std::move(type)),
      instanceId_(std::move(instanceId)),
      tabId_(std::move(tabId)),
      orientation_(orientation),
      size_(definition().defaultSize) {
    if (objectName) setObjectName(objectName);
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    // save() is virtual: the frame calls it on a click, long after construction.
    const auto frame = buildDashboardWidgetEditorFrame(this, namePrefix, isCreating(), [this] { close(); },
                                                       [this] { save(); });
    page_ = frame.page;
    body_ = frame.body;
    column_ = frame.column;
    saveAction_ = frame.saveAction;
}

DashboardWidgetEditorPage::~DashboardWidgetEditorPage() = default;

// Watching comes first, so missing_ is up to date when the body is rebuilt. A later run refreshes
// the watched values and the body but leaves the user's edits alone, because the draft is loaded
// only once.
void DashboardWidgetEditorPage::build() {
    watchEditedWidget();
    watchSources();
    loadDraftOnce([this] {
        const auto stored = storedInstance();
        loadAccent(stored ? stored->accentColor : std::nullopt);
        loadInitial(stored);
    });
    rebuildBody();
}

// The lookup result is dereferenced unchecked, so type_ must name a kind in the registry.
const DashboardWidgetDefinition& DashboardWidgetEditorPage::definition() const {
    return *dashboardWidgetRegistry().find(type_);
}

void DashboardWidgetEditorPage::setSize(DashboardWidgetSize size) {
    if (definition().supports(size)) size_ = size;
    rebuildBody();  // a refused size shows the chip as it was
}

// Only an existing widget can go missing; while creating there is nothing to look for. The state
// is held in a local because the lookup returns a pointer that is borrowed from it.
void DashboardWidgetEditorPage::watchEditedWidget() {
    const auto state = watch(dashboardWorkspaceProvider);
    missing_ = !isCreating() && !findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
}

void DashboardWidgetEditorPage::loadDraftOnce(const std::function<void()>& load) {
    if (loaded_) return;
    load();
    // Set after loading, so a load that throws is tried again on the next build.
    loaded_ = true;
}

// Returns a copy, since the found pointer does not outlive the local state. Nothing is returned
// while creating or when the tab or the widget is gone.
std::optional<DashboardWidgetInstance> DashboardWidgetEditorPage::storedInstance() const {
    if (isCreating()) return std::nullopt;
    // Read, not watched: build() watches the workspace.
    const auto state = container().read(dashboardWorkspaceProvider);
    const auto* found = findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    if (!found) return std::nullopt;
    return *found;
}

// Empties the column and returns the object name of the focused body widget, for restoreFocus().
// The name is empty when the focus is outside the body or the widget has no name. It has to be
// read before the widgets are removed.
QString DashboardWidgetEditorPage::clearBody(bool hideRemoved) {
    // Keep the keyboard where it was across the rebuild.
    const QWidget* focused = focusWidget();
    const QString focusedName = focused && body_->isAncestorOf(focused) ? focused->objectName() : QString();
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) {
            // Deletion waits for the event loop, so without hiding, a removed widget could stay
            // visible until then.
            if (hideRemoved) w->hide();
            // A rebuild can start from a signal of a widget in this column, such as a chip's
            // click. Deleting it at once would destroy the sender while its handler is still
            // running.
            w->deleteLater();
        }
        // The layout item is separate from its widget and, once taken out, belongs to the caller.
        // Spacings have no widget and end here.
        delete item;
    }
    // The save action sits in the page bar, so clearing the column does not touch it; it is hidden
    // while there is no widget to save to.
    saveAction_->setVisible(!missing_);
    return focusedName;
}

// Returns true when the message was placed, which tells the caller to add no editing controls. The
// column should already be empty. An editor can pass `makeLabel` to style the message itself.
bool DashboardWidgetEditorPage::showMissing(const QString& objectName,
                                            const std::function<QLabel*(const QString&, QWidget*)>& makeLabel) {
    if (!missing_) return false;
    const QString message = l10nOrEnglish(this).dashboardWidgetMissing();
    auto* text = makeLabel ? makeLabel(message, body_) : dashboardEditorLabel(message, body_, TextStyle::bodyLarge);
    text->setObjectName(objectName);
    text->setAlignment(Qt::AlignCenter);
    column_->addSpacing(48);
    column_->addWidget(text);
    return true;
}

// A second way to save, inside the column, which runs the same save() as the action in the page
// bar.
void DashboardWidgetEditorPage::addSaveButton(const QString& objectName, Qt::Alignment alignment) {
    const auto& l = l10nOrEnglish(this);
    auto* button = createButton(isCreating() ? l.dashboardWidgetEditorAdd() : l.commonSave(), ButtonVariant::filled,
                                isCreating() ? "add" : "check", body_);
    button->setObjectName(objectName);
    connect(button, &QPushButton::clicked, this, [this] { save(); });
    column_->addWidget(button, 0, alignment);
}

// Does nothing for an empty name, an unknown one or a widget that takes no focus. isVisibleTo()
// asks whether the widget would show with the body, so the check also works before the page itself
// is on screen.
void DashboardWidgetEditorPage::restoreFocus(const QString& name, bool onlyVisible) {
    if (name.isEmpty()) return;
    auto* again = body_->findChild<QWidget*>(name);
    if (again && (!onlyVisible || again->isVisibleTo(body_)) && again->focusPolicy() != Qt::NoFocus)
        again->setFocus();
}

// Builds the instance the preview shows from the current draft. A new widget has no id yet and
// gets "preview". Props and data source are not set here.
DashboardWidgetInstance DashboardWidgetEditorPage::draftInstance(
    const std::optional<DashboardWidgetInstance>& stored) const {
    DashboardWidgetInstance preview;
    preview.id = stored ? stored->id : "preview";
    preview.type = type_;
    preview.schemaVersion = 1;
    preview.size = std::string(storageName(size_));
    preview.accentColor = accent_;
    preview.updatedAt = container().read(clockProvider)->nowUtc();
    return preview;
}

DashboardWidgetDraft DashboardWidgetEditorPage::newDraft() const {
    DashboardWidgetDraft draft;
    draft.type = type_;
    draft.size = size_;
    draft.accentColor = accent_;
    return draft;
}

// Tab, orientation and widget id together address the widget, the same three that
// findEditedWidgetInstance() uses. Size and accent come from the caller instead of the fields.
DashboardWidgetUpdate DashboardWidgetEditorPage::widgetUpdate(DashboardWidgetSize size,
                                                              const std::optional<std::string>& accent) const {
    DashboardWidgetUpdate update;
    update.accentColor = accent;
    update.orientation = orientation_;
    update.size = size;
    update.tabId = tabId_;
    update.widgetId = instanceId_;
    return update;
}

void DashboardWidgetEditorPage::handDraft(const DashboardWidgetDraft& draft) {
    if (onDraft) onDraft(draft);
}

// The two failure modes differ in how the user hears of an error: one leaves it to runWrite(), the
// other catches here and shows a snackbar. Either way the page closes only after a successful
// write.
void DashboardWidgetEditorPage::writeUpdate(const DashboardWidgetUpdate& update, FailureShown failure) {
    // The write notifies listeners at once; one of them may close this page.
    QPointer<DashboardWidgetEditorPage> self(this);
    bool saved = false;
    if (failure == FailureShown::writeFailure) {
        saved = runWrite(this, [&] { read(dashboardWorkspaceProvider.notifier())->updateWidget(update); });
    } else {
        try {
            read(dashboardWorkspaceProvider.notifier())->updateWidget(update);
            saved = true;
        } catch (...) {
            if (self) AppSnackbar::show(this, saveFailureText(std::current_exception()), true);
        }
    }
    if (!self || !saved) return;  // after a failure the draft stays on the page so the user can try again
    // The message comes before close(), because the owner may delete the page from onClose.
    AppSnackbar::show(this, l10nOrEnglish(this).dashboardWidgetSaved());
    close();
}

// An empty code is turned into no code, so "" and no choice give the same draft.
void DashboardWidgetEditorPage::setDraftCode(std::optional<std::string>& part, std::optional<std::string> code) {
    if (code && code->empty()) code.reset();
    setDraft(part, std::move(code));
}

void DashboardWidgetEditorPage::setAccent(std::optional<std::string> accent) {
    accent_ = std::move(accent);
    rebuildBody();
}

// Choosing all accounts drops the single ids, so selectedIds_ is empty whenever allAccounts_ is
// set; loadAccountScope() keeps the same rule.
void DashboardWidgetEditorPage::setAccountScope(bool all, std::set<std::string> ids) {
    allAccounts_ = all;
    selectedIds_ = all ? std::set<std::string>{} : std::move(ids);
    rebuildBody();
}

// The default size covers three cases: no stored instance, a stored size text that is not known,
// and a known size this kind does not support.
DashboardWidgetSize DashboardWidgetEditorPage::initialSize(const DashboardWidgetDefinition& definition,
                                                           const std::optional<DashboardWidgetInstance>& instance) {
    const auto stored = instance ? instance->knownSize() : std::nullopt;
    return stored && definition.supports(*stored) ? *stored : definition.defaultSize;
}

DashboardJson DashboardWidgetEditorPage::storedDataSource(const std::optional<DashboardWidgetInstance>& instance) {
    return instance && instance->dataSource ? *instance->dataSource : DashboardJson();
}

// Lays the editor's own props over the stored ones, so keys it does not know survive a save:
// stored {a: 1, b: 2} with own {b: 3} gives {a: 1, b: 3}. Only top-level keys are merged; a nested
// value is replaced whole. Stored props that are not an object count as empty.
DashboardJson DashboardWidgetEditorPage::propsOverStored(const std::optional<DashboardWidgetInstance>& instance,
                                                         const DashboardJson& own) {
    DashboardJson props = instance && instance->props.is_object() ? instance->props : DashboardJson::object();
    for (auto it = own.begin(); it != own.end(); ++it) props[it.key()] = it.value();
    return props;
}

void DashboardWidgetEditorPage::saveDraft(const DashboardWidgetDraft& draft, FailureShown failure) {
    if (isCreating()) {
        handDraft(draft);
        return;
    }
    auto update = widgetUpdate(draft.size, draft.accentColor);
    // The field is set only when the draft carries a data source; otherwise it stays as
    // widgetUpdate() left it.
    if (draft.dataSource) update.dataSource = std::optional<DashboardJson>(*draft.dataSource);
    update.props = draft.props;
    update.logicalId = draft.logicalId;
    writeUpdate(update, failure);
}

// The ids are cleared first, so a repeated build does not add them twice, and the list is empty
// while the accounts have no value. The base currency instead keeps its last value. Each source
// has its own try block, so a failure in one does not skip the other.
void DashboardWidgetEditorPage::watchAccountsAndBaseCurrency() {
    accountIds_.clear();
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull())
            for (const auto& row : *rows) accountIds_.push_back(row.id);
    } catch (const std::exception&) {
        // No account store in this container: no accounts to count.
    }
    try {
        if (const auto* base = watch(baseCurrencyProvider).valueOrNull()) baseCurrency_ = *base;
    } catch (const std::exception&) {
    }
}

void DashboardWidgetEditorPage::loadAccountScope(bool all, const std::vector<std::string>& ids) {
    allAccounts_ = all;
    selectedIds_.clear();
    if (!all) selectedIds_.insert(ids.begin(), ids.end());
}

DashboardJson DashboardWidgetEditorPage::accountScopeDataSource() const {
    // A std::set iterates in ascending code-unit order, as the stored list wants.
    PnlAccountScope scope;
    scope.all = allAccounts_;
    if (!allAccounts_) scope.accountIds.assign(selectedIds_.begin(), selectedIds_.end());
    return dailyPnlCalendarDataSourceToJson(scope);
}

// Walks the existing accounts rather than the selection, so a selected id whose account is gone is
// not counted: with accounts a and b and the selection a and x, the result is 1.
int DashboardWidgetEditorPage::chosenAccountCount() const {
    int chosen = 0;
    for (const auto& id : accountIds_)
        if (allAccounts_ || selectedIds_.contains(id)) ++chosen;
    return chosen;
}

ListRow* DashboardWidgetEditorPage::accountsTile(const QString& objectName, const QString& title) {
    const auto& l = l10nOrEnglish(this);
    // A null title means the default text; an empty but non-null one is used as it is.
    return dashboardEditorTile(objectName, title.isNull() ? l.dashboardAccountSelectionTitle() : title,
                               l.dashboardSelectedAccounts(chosenAccountCount(), static_cast<int>(accountIds_.size())),
                               [this] { editAccounts(); }, body_);
}

void DashboardWidgetEditorPage::editAccounts() {
    chooseDashboardAccounts(this, allAccounts_, selectedIds_,
                            [this](bool all, std::set<std::string> ids) { setAccountScope(all, std::move(ids)); });
}

// An own code is shown alone. Without one, the follow text carries the base currency, so a base of
// EUR ends in " (EUR)". A null `follow` picks the standard wording.
QString DashboardWidgetEditorPage::displayCurrencyText(const std::optional<std::string>& code,
                                                       const QString& follow) const {
    if (code) return QString::fromStdString(*code);
    return (follow.isNull() ? l10nOrEnglish(this).dashboardWidgetFollowBaseCurrency() : follow) +
           QStringLiteral(" (") + QString::fromStdString(baseCurrency_) + ")";
}

void DashboardWidgetEditorPage::chooseDisplayCurrency(const std::optional<std::string>& current,
                                                    std::function<void(std::optional<std::string>)> apply) {
    chooseHoldingsDisplayCurrency(this, QString::fromStdString(baseCurrency_), current, std::move(apply));
}

// The picker starts from accent_ and reports back through setAccent(), which rebuilds the body
// while the picker's callback is still running.
void DashboardWidgetEditorPage::addAccentPicker() {
    column_->addWidget(new DashboardAccentPicker(
        accent_, [this](std::optional<std::string> accent) { setAccent(std::move(accent)); }, body_));
    column_->addSpacing(spacing::xl);
}

// The text under the title is chosen from `on` when the row is made, so the handler should store
// the new value and rebuild the body.
SwitchRow* DashboardWidgetEditorPage::titleSwitch(const QString& objectName, bool on,
                                                  std::function<void(bool)> toggled) {
    const auto& l = l10nOrEnglish(this);
    auto* title = new SwitchRow(l.dashboardWidgetTitleSetting(),
                                on ? l.dashboardHoldingsShown() : l.dashboardHoldingsHidden(), on, body_);
    title->setObjectName(objectName);
    title->setAccessibleName(l.dashboardWidgetTitleSetting());
    // Inset like the list rows below it.
    title->layout()->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    connect(title, &SwitchRow::toggled, this, std::move(toggled));
    return title;
}

// `then` gets no argument, so it cannot tell how the wait ended.
void DashboardWidgetEditorPage::afterWait(const QFuture<void>& done, std::function<void()> then) {
    whenFinished(done, this, [then = std::move(then)](const QFuture<void>&) { then(); });
}

void DashboardWidgetEditorPage::close() {
    if (onClose) onClose();
}

// Escape acts like the back button and is not passed on. Other keys go to the base class, which
// lets them reach the parent widgets.
void DashboardWidgetEditorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

}  // namespace qv
