#pragma once

#ifndef Q_MOC_RUN
#include "features/settings/presentation/settings_view_model.h"
#endif
#include "platform/state/consumer_widget.h"

#include <functional>
#include <map>
#include <string>

class QLabel;

namespace qv {

class AppPage;
class CompactSwitch;
class ListRow;

// The "Me" tab: five grouped sections of preferences (finance, data sync, appearance, security,
// about). Pickers, switches and PIN dialogs change values in place through their controllers; the
// other rows open their pages. Seven quick taps on the Version row open the developer access dialog.
class SettingsPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string&)> push;
        std::function<void(const std::string&)> replace;
    };
    explicit SettingsPage(Navigation navigation = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    // The row with this object name ("settingsAccountsRow", …), or nullptr.
    ListRow* row(const QString& name) const;
    const VersionTapCounter& versionTaps() const { return taps_; }

    // The row actions, also reached by clicks.
    void tapVersion();
    void switchAppLock(bool on);
    void changePin();

protected:
    void build() override;

private:
    struct Entry {
        ListRow* row = nullptr;
        QWidget* divider = nullptr;  // above the row; none for a section's first row
    };
    ListRow* addRow(QWidget* section, const char* name, const QString& icon, bool chevron);
    CompactSwitch* addSwitch(ListRow* row, std::function<void(bool)> onChanged);
    void setShown(const char* name, bool shown);
    void push(const std::string& location);
    void pickLanguage();
    void pickTheme();
    void pickMarketColors();
    void pickTimeout();
    void pickTimeZone();
    void showPinError();

    Navigation navigation_;
    VersionTapCounter taps_;
    AppPage* appPage_ = nullptr;
    std::map<std::string, Entry> entries_;
    std::map<std::string, QLabel*> headers_;
    CompactSwitch* appLock_ = nullptr;
    CompactSwitch* screenProtection_ = nullptr;
    CompactSwitch* privacy_ = nullptr;
    QLabel* upSample_ = nullptr;
    QLabel* downSample_ = nullptr;
    QLabel* mailBadge_ = nullptr;  // the unread count on the mail row
    bool pinBusy_ = false;
};

}  // namespace qv
