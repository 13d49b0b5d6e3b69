#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <map>
#include <optional>
#include <vector>

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// Yearly contribution limits per account: each row shows its period and, once computed, how much of the
// limit the account's inflows used and what remains. Rows are edited in the limit dialog and deleted at once.
class ContributionLimitsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ContributionLimitsPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    // Opens the limit dialog for a new limit (no `limit`) or an edit; nothing without accounts.
    void edit(const std::optional<ContributionLimitRecord>& limit = std::nullopt);
    void remove(const ContributionLimitRecord& limit);

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<ContributionLimitRecord>& limits, QWidget* previous);
    QWidget* limitRow(const ContributionLimitRecord& limit);

    std::vector<AccountRecord> accounts_;
    std::map<std::string, AccountRecord> byId_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<ContributionLimitRecord>>* view_ = nullptr;
};

}  // namespace qv
