#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QFuture>
#include <QString>
#include <QWidget>

#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qv {

class AppPage;
class ListRow;
class SwitchRow;
struct DashboardWidgetDefinition;
struct DashboardWidgetDraft;
struct DashboardWidgetUpdate;
struct PnlAccountScope;

// What an editor page of one kind is called: the page's object name, the prefix of its frame's object
// names and the kind it edits.
struct DashboardWidgetEditorNames {
    const char* objectName;
    const char* namePrefix;
    const char* type;
};

// What the widget editor pages share: the frame (page bar with back and save, the centred column), the
// edited widget (`instanceId` "new" while creating) and whether it is gone, Escape and back leaving, the
// save button below the controls and the write of an update. Each page keeps its own draft and controls,
// and rebuilds its column from the draft on every change.
//
// build() watches the edited widget and what the page reads (watchSources()), loads the draft once
// (the accent, then loadInitial()) and rebuilds the column.
class DashboardWidgetEditorPage : public ConsumerWidget {
    Q_OBJECT
public:
    ~DashboardWidgetEditorPage() override;

    bool isCreating() const { return instanceId_ == "new"; }
    // The widget is gone (deleted meanwhile): the page says so and saving does nothing.
    bool isMissing() const { return missing_; }
    const std::string& instanceId() const { return instanceId_; }
    const std::string& tabId() const { return tabId_; }
    DashboardOrientation orientation() const { return orientation_; }
    // The kind of the edited widget, e.g. "daily_pnl".
    const std::string& type() const { return type_; }

    // The draft's size (at first the kind's default).
    DashboardWidgetSize size() const { return size_; }
    // A size the kind does not support is refused: the page is rebuilt with the size it had.
    void setSize(DashboardWidgetSize size);

    // The draft's accent (none: the theme's) and, on the pages that offer it, its account choice.
    const std::optional<std::string>& accent() const { return accent_; }
    bool allAccounts() const { return allAccounts_; }
    const std::set<std::string>& selectedAccountIds() const { return selectedIds_; }

    void setAccent(std::optional<std::string> accent);
    void setAccountScope(bool all, std::set<std::string> ids);
    virtual void save() = 0;

    // A new widget was saved.
    std::function<void(const DashboardWidgetDraft&)> onDraft;
    // Leave the page (after saving an existing widget, or back).
    std::function<void()> onClose;

protected:
    // The frame's object names start with `namePrefix` ("…Body", "…Back", "…SaveAction").
    DashboardWidgetEditorPage(const char* objectName, const QString& namePrefix, std::string type,
                              std::string instanceId, std::string tabId, DashboardOrientation orientation,
                              QWidget* parent);

    void build() override;
    // What the page watches besides the edited widget, before its draft is loaded.
    virtual void watchSources() {}
    // Fills the draft from the stored widget (none while creating or when it is gone: the kind's
    // defaults); runs once, after the base took the stored accent.
    virtual void loadInitial(const std::optional<DashboardWidgetInstance>& stored) = 0;
    // Builds the column anew from the draft.
    virtual void rebuildBody() = 0;

    // The registry's definition of the edited kind.
    const DashboardWidgetDefinition& definition() const;
    // Takes `value` as that part of the draft and rebuilds the column.
    template <class Part, class Value>
    void setDraft(Part& part, Value&& value) {
        part = std::forward<Value>(value);
        rebuildBody();
    }
    // The same for a code or id, where an empty one is none (a display currency then follows the base).
    void setDraftCode(std::optional<std::string>& part, std::optional<std::string> code);
    // Takes a size as the draft's without a rebuild (while loading it).
    void loadSize(DashboardWidgetSize size) { size_ = size; }

    AppPage* page() const { return page_; }
    QWidget* body() const { return body_; }
    QVBoxLayout* column() const { return column_; }

    // Watches the workspace, so that a change elsewhere rebuilds the page, and notes whether the edited
    // widget is gone (build() calls it first).
    void watchEditedWidget();
    // The draft starts from the stored widget once; after that it is the page's own.
    void loadDraftOnce(const std::function<void()>& load);
    // The edited widget as stored now (read, not watched), or none while creating or when it is gone.
    std::optional<DashboardWidgetInstance> storedInstance() const;

    // Empties the column for a rebuild and shows the save action only while the widget exists. Returns
    // the name of the body's control that had the keyboard, for restoreFocus(). `hideRemoved` hides the
    // old controls at once rather than when they are deleted.
    QString clearBody(bool hideRemoved = false);
    // When the widget is gone, shows so (in the page's label, by default the editor's own) and returns true.
    bool showMissing(const QString& objectName,
                     const std::function<QLabel*(const QString&, QWidget*)>& makeLabel = {});
    // The filled save button ("Add" while creating) at the end of the column.
    void addSaveButton(const QString& objectName, Qt::Alignment alignment = {});
    // Gives the keyboard back to the control of that name in the rebuilt body, when it takes focus.
    void restoreFocus(const QString& name, bool onlyVisible = false);

    // The draft as an instance for the preview: its kind, size and accent, the stored widget's id (else
    // "preview") and now as its update time; the page adds its props and data source.
    DashboardWidgetInstance draftInstance(const std::optional<DashboardWidgetInstance>& stored) const;
    // A draft of the edited kind with the draft's size and accent; the page adds its props and data source.
    DashboardWidgetDraft newDraft() const;
    // An update of the edited widget with its place, size and accent.
    DashboardWidgetUpdate widgetUpdate(DashboardWidgetSize size, const std::optional<std::string>& accent) const;
    // Hands a new widget's draft on.
    void handDraft(const DashboardWidgetDraft& draft);
    // How a failed write is shown: the save failure's snack bar, or the shared write failure.
    enum class FailureShown { saveFailure, writeFailure };
    // Writes the update; on success says so and leaves. A failure is shown and the draft stays.
    void writeUpdate(const DashboardWidgetUpdate& update, FailureShown failure);

    // Once a dialog's future has a value, applies it, unless the page is gone by then; a cancelled or
    // failed dialog applies nothing.
    template <class T, class F>
    void whenChosen(const QFuture<std::optional<T>>& chosen, F apply) {
        afterWait(QFuture<void>(chosen), [chosen, apply = std::move(apply)]() mutable {
            if (chosen.isCanceled() || chosen.resultCount() == 0) return;
            std::optional<T> value;
            try {
                value = chosen.result();
            } catch (...) {
                return;  // a dialog that failed chose nothing
            }
            if (value) apply(*value);
        });
    }

    // The stored widget's size when the kind supports it, else the kind's default.
    static DashboardWidgetSize initialSize(const DashboardWidgetDefinition& definition,
                                           const std::optional<DashboardWidgetInstance>& instance);
    // The stored widget's data source, or null.
    static DashboardJson storedDataSource(const std::optional<DashboardWidgetInstance>& instance);
    // The stored props (when an object) with every key of `own` over them; keys the page does not know stay.
    static DashboardJson propsOverStored(const std::optional<DashboardWidgetInstance>& instance,
                                         const DashboardJson& own);
    // Saves the draft: a new widget's draft is handed on; the edited widget gets the draft's size, accent
    // and props, its data source and logical id when the draft has them, and is written.
    void saveDraft(const DashboardWidgetDraft& draft, FailureShown failure);

    // For the pages with an account choice and a display currency: every account's id as listed and the
    // base currency, watched (call in watchSources()); without a store they stay as they were.
    void watchAccountsAndBaseCurrency();
    const std::vector<std::string>& accountIds() const { return accountIds_; }
    // How many of the listed accounts the draft's choice takes.
    int chosenAccountCount() const;
    const std::string& baseCurrency() const { return baseCurrency_; }
    // Take the stored accent and account choice as the draft's (without a rebuild).
    void loadAccent(std::optional<std::string> accent) { accent_ = std::move(accent); }
    void loadAccountScope(bool all, const std::vector<std::string>& ids);
    // The draft's account choice as a stored data source.
    DashboardJson accountScopeDataSource() const;
    // The tile that shows how many accounts are chosen and opens the choice (titled so, by default the
    // account selection).
    ListRow* accountsTile(const QString& objectName, const QString& title = {});
    void editAccounts();
    // The display currency as its tile shows it: the code, or following (`follow`, by default the shared
    // text) the base currency.
    QString displayCurrencyText(const std::optional<std::string>& code, const QString& follow = {}) const;
    // Opens the display currency choice; the choice goes to `apply`.
    void chooseDisplayCurrency(const std::optional<std::string>& current,
                               std::function<void(std::optional<std::string>)> apply);
    // The accent picker with the space below it.
    void addAccentPicker();
    // The title switch at the top of the settings list.
    SwitchRow* titleSwitch(const QString& objectName, bool on, std::function<void(bool)> toggled);

    void close();
    void keyPressEvent(QKeyEvent* event) override;

private:
    void afterWait(const QFuture<void>& done, std::function<void()> then);

    std::string type_;
    std::string instanceId_;
    std::string tabId_;
    DashboardOrientation orientation_;
    DashboardWidgetSize size_;
    bool loaded_ = false;
    bool missing_ = false;
    AppPage* page_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* saveAction_ = nullptr;
    std::optional<std::string> accent_;
    bool allAccounts_ = true;
    std::set<std::string> selectedIds_;
    std::vector<std::string> accountIds_;
    std::string baseCurrency_ = "USD";
};

// The base of an editor page of one kind, which it names in its `kNames`: gives the page its public
// constructor (`instanceId` "new" while creating).
template <class Page>
class DashboardWidgetEditorPageOf : public DashboardWidgetEditorPage {
public:
    DashboardWidgetEditorPageOf(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                                QWidget* parent = nullptr)
        : DashboardWidgetEditorPage(Page::kNames.objectName, QString::fromLatin1(Page::kNames.namePrefix),
                                    Page::kNames.type, std::move(instanceId), std::move(tabId), orientation, parent) {}
};

}  // namespace qv
