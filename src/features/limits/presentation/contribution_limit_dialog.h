#pragma once

#include <QFuture>

#include "core/database/tables/account_records.h"
#include "core/database/tables/contribution_limit_records.h"

#include <optional>
#include <vector>

class QWidget;

namespace qv {

// The limit dialog; true after a save, false when cancelled or dismissed, false at once without accounts.
QFuture<bool> showContributionLimitDialog(QWidget* context, const std::vector<AccountRecord>& accounts,
                                          const std::optional<ContributionLimitRecord>& limit = std::nullopt);

}  // namespace qv
