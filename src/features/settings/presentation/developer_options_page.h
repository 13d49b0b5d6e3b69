#pragma once

#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <functional>
#include <map>
#include <string>

class QLabel;

namespace qv {

class AppPage;
class CompactSwitch;
class ExpandableRow;
class ListRow;
class ProgressSpinner;

// The hidden maintenance page at /developer, reached after the developer access dialog: which internal
// surfaces the program shows (categories and experimental flags), the debug tools (widget targets, demo
// data, factory reset, cloud account deletion, projection cache), the logging and diagnostics sections,
// the legacy pages and the lock. It stores nothing of its own.
class DeveloperOptionsPage : public ConsumerWidget {
    Q_OBJECT
public:
    using Navigate = std::function<void(const std::string&)>;
    // `push` opens a page over this one; `go` replaces it (after a reset or the lock).
    explicit DeveloperOptionsPage(Navigate push = {}, Navigate go = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    ListRow* row(const QString& name) const;
    // The switch at the end of a switch row.
    CompactSwitch* rowSwitch(const QString& name) const;
    ExpandableRow* section(const QString& name) const;

    bool testDataBusy() const { return testDataBusy_; }
    bool localDeleteBusy() const { return localDeleteBusy_; }
    bool cloudDeleteBusy() const { return cloudDeleteBusy_; }

    // The actions, as the rows run them.
    void toggleTestData(bool on);
    void resetTestData();
    void deleteLocalData();
    void deleteCloudAccount();
    void clearProjectionCache();
    void lockDeveloper();

protected:
    void build() override;

private:
    ListRow* addRow(const char* name, const char* icon, bool chevron);
    ListRow* addSwitchRow(const char* name, const char* icon, std::function<void(bool)> onChanged);
    void runTestDataAction(const std::function<QFuture<void>()>& operation, const QString& success);
    void setBusy(ListRow* row, bool busy);
    void styleDanger(ListRow* row, bool enabled);

    Navigate push_;
    Navigate go_;
    AppPage* appPage_ = nullptr;
    QLabel* headerText_ = nullptr;
    QWidget* flagsBody_ = nullptr;
    std::map<QString, QLabel*> headers_;
    bool testDataBusy_ = false;
    bool localDeleteBusy_ = false;
    bool cloudDeleteBusy_ = false;
    bool signedIn_ = false;
};

}  // namespace qv
