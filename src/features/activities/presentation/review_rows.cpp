/*
 * Turns stored activities into the lists and one-line texts of the review pages, and holds two
 * widget helpers for those pages. The list functions filter the rows and hand the survivors to one
 * shared sort, so each list comes out newest first. The text functions collect parts in a
 * QStringList, leave out names that cannot be found, and join the rest with one separator.
 * ReviewNames is built once from the loaded accounts and assets and then passed to the text
 * functions, which look ids up in it. The last function reports the outcome of an asynchronous row
 * action on its page.
 */
#include "features/activities/presentation/review_rows.h"

#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/text/strings.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/activity_labels.h"

#include <algorithm>

namespace qv {
namespace {

const QString kReviewSeparator = QStringLiteral(" · ");

// Skips an empty part because join would still put separators around it, so "Buy", "" and "x"
// would show two separators in a row.
void addReviewPart(QStringList& parts, const QString& part) {
    if (!part.isEmpty()) parts << part;
}

// Works on its own copy, so the caller's rows keep their order. The sort is stable: for 1 March, 5
// March (A), 5 March (B) the result is A, B, 1 March, with equal dates left in input order.
std::vector<ActivityRecord> newestFirst(std::vector<ActivityRecord> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ActivityRecord& a, const ActivityRecord& b) { return a.activityDate > b.activityDate; });
    return rows;
}

}  // namespace

ReviewNames ReviewNames::of(const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets) {
    ReviewNames names;
    // Assigning through operator[] means a repeated id keeps the name that came last.
    for (const auto& a : accounts) names.accounts[a.id] = a.name;
    for (const auto& a : assets) names.symbols[a.id] = a.symbol;
    return names;
}

QString ReviewNames::account(const ActivityRecord& activity) const {
    const auto it = accounts.find(activity.accountId);
    return it == accounts.end() ? QString() : QString::fromStdString(it->second);
}

QString ReviewNames::symbol(const ActivityRecord& activity) const {
    // An activity need not refer to an asset. It then gives the same empty text as an unknown
    // asset id, and addReviewPart drops both.
    if (!activity.assetId) return {};
    const auto it = symbols.find(*activity.assetId);
    return it == symbols.end() ? QString() : QString::fromStdString(it->second);
}

QString reviewDayText(const ActivityRecord& activity) {
    return QString::fromStdString(activity.activityDate.dayKey());
}

std::vector<ActivityRecord> activitiesNeedingReview(const ActivityRows& activities) {
    std::vector<ActivityRecord> out;
    for (const auto& a : activities)
        if (a.needsReview) out.push_back(a);
    return newestFirst(std::move(out));
}

QString needsReviewTitle(const AppLocalizations& l10n, const ActivityRecord& activity, const ReviewNames& names) {
    QStringList parts{activityTypeLabel(l10n, activityTypeFromStorage(activity.type))};
    addReviewPart(parts, names.symbol(activity));
    return parts.join(kReviewSeparator);
}

QString needsReviewSubtitle(const QWidget* context, const ActivityRecord& activity, const ReviewNames& names) {
    QStringList parts{reviewDayText(activity)};
    addReviewPart(parts, names.account(activity));
    if (activity.subtype) addReviewPart(parts, QString::fromStdString(*activity.subtype));
    // Tests whether an amount is present, not its value, so a stored zero is still shown.
    if (activity.amount)
        parts << formatMoney(context, activity.amount, QString::fromStdString(activity.currency));
    return parts.join(kReviewSeparator);
}

QString duplicateGroupTitle(const AppLocalizations& l10n, const std::vector<ActivityRecord>& group,
                            const ReviewNames& names) {
    // front() on an empty vector is undefined, so an empty group has to return before it.
    if (group.empty()) return {};
    // The first element speaks for the whole group. Nothing here sorts, so the caller's order
    // decides which activity that is.
    QStringList parts{activityTypeLabel(l10n, activityTypeFromStorage(group.front().type))};
    addReviewPart(parts, names.symbol(group.front()));
    parts << QStringLiteral("×") + QString::number(group.size());
    return parts.join(kReviewSeparator);
}

QString duplicateGroupSubtitle(const QWidget* context, const std::vector<ActivityRecord>& group,
                               const ReviewNames& names) {
    if (group.empty()) return {};
    const ActivityRecord& first = group.front();
    QStringList parts{reviewDayText(first)};
    addReviewPart(parts, names.account(first));
    if (first.amount) parts << formatMoney(context, first.amount, QString::fromStdString(first.currency));
    return parts.join(kReviewSeparator);
}

QString duplicateMemberText(const ActivityRecord& activity) {
    // Joined by hand rather than through addReviewPart, so the status keeps its place even when
    // empty. The shortened id helps tell apart members that share day and status.
    return reviewDayText(activity) + kReviewSeparator + QString::fromStdString(activity.status) + kReviewSeparator +
           QString::fromStdString(utf16Prefix(activity.id, 8));
}

std::vector<ActivityRecord> unmatchedTransferLegs(const ActivityRows& activities) {
    std::vector<ActivityRecord> out;
    for (const auto& a : activities) {
        if (a.type != "transfer_in" && a.type != "transfer_out") continue;
        // A blank group id counts as no partner, just like a missing one.
        if (a.sourceGroupId && !isBlank(*a.sourceGroupId)) continue;
        // Only an explicit true excludes the leg; an unset flag and false both keep it in the
        // list.
        if (a.isExternal == std::optional<bool>(true)) continue;
        out.push_back(a);
    }
    return newestFirst(std::move(out));
}

QString describeTransferLeg(const ActivityRecord* activity, const ReviewNames& names) {
    if (!activity) return kMissingValueText;
    const std::string iso = activity->activityDate.toIso8601String();
    // Cuts "2024-03-05T..." at the T to leave the day. Without a T, find returns npos and substr
    // keeps the whole text.
    QStringList parts{QString::fromStdString(iso.substr(0, iso.find('T')))};
    addReviewPart(parts, names.account(*activity));
    addReviewPart(parts, names.symbol(*activity));
    // The amount wins and the quantity stands in only when there is none; either way the
    // activity's currency is written in front.
    const auto& figure = activity->amount ? activity->amount : activity->quantity;
    if (figure)
        parts << QString::fromStdString(activity->currency) + QLatin1Char(' ') + QString::fromStdString(figure->toString());
    return parts.join(kReviewSeparator);
}

}  // namespace qv

#include "core/async/continue_on.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

namespace qv {

// The returned row has no parent yet, so the caller must add it to a layout or widget that takes
// ownership.
QHBoxLayout* centeredRow(QWidget* widget, int maxWidth) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    widget->setMaximumWidth(maxWidth);
    row->addStretch(1);
    // The 1:1000:1 stretch gives the widget nearly all the width until its maximum stops it. In a
    // row of 1002 pixels with a maximum of 880, the 122 left over go to the sides, about 61 each.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

void runReviewAction(QWidget* page, QFuture<void> action, const QString& success, std::function<void()> then) {
    // The page can be destroyed while the action runs. The QPointer then reads null, and neither a
    // message nor the follow-up happens.
    QPointer<QWidget> self(page);
    whenFinished(action, page, [self, success, then](const QFuture<void>& finished) {
        if (!self) return;
        try {
            // waitForFinished is not const, so it needs a copy, which shares the same result. The
            // action has already finished here, so the call does not block.
            QFuture<void> copy = finished;
            copy.waitForFinished();  // rethrows the action's failure
        } catch (...) {
            AppSnackbar::show(self, AsyncValueViewBase::errorMessage(std::current_exception(), self), true);
            return;
        }
        if (!success.isEmpty()) AppSnackbar::show(self, success);
        // Runs outside the try block, so an exception from the follow-up is not reported as a
        // failure of the action.
        if (then) then();
    });
}

}  // namespace qv
