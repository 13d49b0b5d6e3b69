#pragma once

#include "core/async/async_value.h"
#include "core/database/activity_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"

#include <QString>

#include <functional>

#include <string>
#include <unordered_map>
#include <vector>

class QHBoxLayout;
class QWidget;

namespace qv {

class AppLocalizations;

// Account names and asset symbols by id, for the texts of the review pages.
struct ReviewNames {
    std::unordered_map<std::string, std::string> accounts;
    std::unordered_map<std::string, std::string> symbols;

    static ReviewNames of(const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets);
    // Empty when unknown.
    QString account(const ActivityRecord& activity) const;
    QString symbol(const ActivityRecord& activity) const;
};

// "2024-03-05": the activity date's own calendar fields.
QString reviewDayText(const ActivityRecord& activity);

// The activities flagged for review, newest first.
std::vector<ActivityRecord> activitiesNeedingReview(const ActivityRows& activities);
// "Buy · AAPL".
QString needsReviewTitle(const AppLocalizations& l10n, const ActivityRecord& activity, const ReviewNames& names);
// Day, account, stored subtype and the amount in its currency, joined with " · ".
QString needsReviewSubtitle(const QWidget* context, const ActivityRecord& activity, const ReviewNames& names);

// A duplicate group, described by its oldest activity: "Deposit · ×3" and "2024-03-05 · Brokerage · $100.00".
QString duplicateGroupTitle(const AppLocalizations& l10n, const std::vector<ActivityRecord>& group,
                            const ReviewNames& names);
QString duplicateGroupSubtitle(const QWidget* context, const std::vector<ActivityRecord>& group,
                               const ReviewNames& names);
// "2024-03-05 · posted · 1a2b3c4d".
QString duplicateMemberText(const ActivityRecord& activity);

// Transfer legs without a partner that are not marked external, newest first.
std::vector<ActivityRecord> unmatchedTransferLegs(const ActivityRows& activities);
// Day, account, symbol and "USD 100" (or the quantity) of a leg; "—" for none.
QString describeTransferLeg(const ActivityRecord* activity, const ReviewNames& names);

}  // namespace qv

#include <QFuture>

namespace qv {

// Runs a row action of a review page: its failure shows the error in a snack bar, its success `success`
// (nothing when empty); neither when the page has gone meanwhile. `then` runs after a success.
// While a changed ledger is read again the rows on screen stay, rather than a spinner replacing them (and
// with them the scroll position and what was opened).
template <class T>
AsyncValue<T> keepShownWhileReloading(const AsyncValue<T>& value) {
    if (value.isLoading() && value.hasValue()) return AsyncValue<T>::data(*value.valueOrNull());
    return value;
}

// A row that holds `widget` centred, as wide as the space up to `maxWidth`.
QHBoxLayout* centeredRow(QWidget* widget, int maxWidth = 880);

void runReviewAction(QWidget* page, QFuture<void> action, const QString& success = {},
                     std::function<void()> then = {});

}  // namespace qv
