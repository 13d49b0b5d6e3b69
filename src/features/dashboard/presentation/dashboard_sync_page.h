#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qv {

class AppCard;
class AppLocalizations;
class AppPage;
class DashboardSyncService;
class IconLabel;
struct DashboardSyncPreview;
struct DashboardWorkspace;
enum class DashboardConflictChoice;
enum class DashboardOrientation;

// The label of a tab as the conflict rows name it: the tab's trimmed caption in the orientation, else the
// built-in name of the tab.
QString dashboardTabLabel(const AppLocalizations& l10n, const DashboardWorkspace& workspace, const std::string& tabId,
                          DashboardOrientation orientation);

// Backs the dashboard configuration up to the cloud or brings it back. Every operation pulls first, then
// previews, then acts at once or shows the conflicts for the user to settle. The page writes nothing itself.
class DashboardSyncPage : public ConsumerWidget {
    Q_OBJECT
public:
    enum class Action { upload, restore };
    // `go` replaces the location (the cloud sync settings for signing in).
    using Go = std::function<void(const std::string&)>;

    explicit DashboardSyncPage(Go go = {}, QWidget* parent = nullptr);
    ~DashboardSyncPage() override;

    AppPage* appPage() const { return appPage_; }
    bool busy() const { return busy_; }
    bool showsPreview() const { return preview_ != nullptr && action_.has_value(); }
    QString message() const { return message_.value_or(QString()); }

    // Starts an upload or a restore.
    void prepare(Action action);

protected:
    void build() override;

private:
    using Choices = std::map<std::string, DashboardConflictChoice>;
    using Preview = std::shared_ptr<const DashboardSyncPreview>;

    void applyUpload(const Preview& preview, std::function<void()> after = {});
    void applyRestore(bool overwrite);
    void cancelPreview();
    void choose(const std::string& key, DashboardConflictChoice choice);
    void chooseAll(DashboardConflictChoice choice);
    bool signedInNow();
    // Shows the failure being handled as the page's message.
    void showCurrentFailure(const AppLocalizations& l10n);
    // The page is busy with a manual operation of the service, without a message.
    void beginManual(DashboardSyncService& service);

    void buildStatusCard();
    void buildHelpCard();
    void rebuildPreviewPanel(const DashboardWorkspace& shown);
    void showChoices();

    Go go_;
    AppPage* appPage_ = nullptr;

    // Page state, lost when the page closes.
    bool busy_ = false;
    std::optional<Action> action_;
    Preview preview_;
    Choices choices_;
    std::optional<QString> message_;
    int previewGeneration_ = 0;  // raised whenever another preview (or none) is shown

    AppCard* statusCard_ = nullptr;
    IconLabel* headingIcon_ = nullptr;
    IconLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* messageText_ = nullptr;
    QWidget* signedInRow_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    QWidget* signedOutBox_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* previewHolder_ = nullptr;
    QVBoxLayout* previewColumn_ = nullptr;
    QWidget* previewPanel_ = nullptr;
    AppCard* helpCard_ = nullptr;

    // What the preview panel was built from.
    int shownGeneration_ = -1;
    std::string shownWorkspace_;
    std::vector<QPushButton*> panelActions_;  // disabled while busy
    QPointer<QWidget> panelFirst_;            // where the keyboard goes when a preview appears
    QPointer<QWidget> refocus_;               // the control that had focus when it was disabled for an operation
    bool refocusPending_ = false;
    std::vector<std::pair<std::string, std::pair<QAbstractButton*, QAbstractButton*>>> choiceControls_;
};

}  // namespace qv
