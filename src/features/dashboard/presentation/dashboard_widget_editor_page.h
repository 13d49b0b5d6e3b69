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
#include <string>

class QLabel;
class QVBoxLayout;

namespace qv {

class AppPage;
struct DashboardWidgetDraft;
struct DashboardWidgetUpdate;

// What the widget editor pages share: the frame (page bar with back and save, the centred column), the
// edited widget (`instanceId` "new" while creating) and whether it is gone, Escape and back leaving, the
// save button below the controls and the write of an update. Each page keeps its own draft and controls,
// and rebuilds its column from the draft on every change.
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

    virtual void save() = 0;

    // A new widget was saved.
    std::function<void(const DashboardWidgetDraft&)> onDraft;
    // Leave the page (after saving an existing widget, or back).
    std::function<void()> onClose;

protected:
    // The frame's object names start with `namePrefix` ("…Body", "…Back", "…SaveAction").
    DashboardWidgetEditorPage(const char* objectName, const QString& namePrefix, std::string instanceId,
                              std::string tabId, DashboardOrientation orientation, QWidget* parent);

    AppPage* page() const { return page_; }
    QWidget* body() const { return body_; }
    QVBoxLayout* column() const { return column_; }

    // Watches the workspace, so that a change elsewhere rebuilds the page, and notes whether the edited
    // widget is gone (call first in build()).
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

    // The draft as an instance for the preview: the stored widget's id (else "preview") and now as its
    // update time; the page adds its props and data source.
    DashboardWidgetInstance draftInstance(const std::string& type, std::string size,
                                          const std::optional<std::string>& accent,
                                          const std::optional<std::string>& storedId) const;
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

    void close();
    void keyPressEvent(QKeyEvent* event) override;

private:
    void afterWait(const QFuture<void>& done, std::function<void()> then);

    std::string instanceId_;
    std::string tabId_;
    DashboardOrientation orientation_;
    bool loaded_ = false;
    bool missing_ = false;
    AppPage* page_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* saveAction_ = nullptr;
};

}  // namespace qv
