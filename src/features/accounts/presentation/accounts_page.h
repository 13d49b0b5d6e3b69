#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/platform_records.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <string>

class QToolButton;

namespace qv {

class AppPage;
class AsyncValueViewBase;
class ScrollColumn;
template <class T>
class AsyncValueView;

// Every account, grouped by the platform that holds it; accounts are added and edited in the account
// form, archived, restored and deleted from their row's menu. Clicking a row opens the account
// (through `openAccount` with its id).
class AccountsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit AccountsPage(std::function<void(const std::string& accountId)> openAccount = {},
                          QWidget* parent = nullptr);

    bool showsArchived() const { return showArchived_; }
    AppPage* appPage() const { return appPage_; }
    // Opens the account form for a new account (no `account`) or an edit; "Saved." follows a save.
    void openAccountForm(const std::optional<AccountRecord>& account = std::nullopt);

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<AccountRecord>& accounts, QWidget* previous);
    QWidget* accountTile(const AccountRecord& account, const std::optional<PlatformRecord>& platform);
    void toggleArchive(const AccountRecord& account);
    void remove(const AccountRecord& account);
    void retry();

    std::function<void(const std::string&)> openAccount_;
    bool showArchived_ = false;
    std::vector<PlatformRecord> platforms_;
    AppPage* appPage_ = nullptr;
    QToolButton* archivedToggle_ = nullptr;
    AsyncValueView<std::vector<AccountRecord>>* view_ = nullptr;
};

}  // namespace qv
