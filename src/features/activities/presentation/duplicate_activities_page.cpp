/*
 * Lists groups of activities that look alike and lets the user delete a single row, keep only the
 * first of a group, or merge the group. A provider searches the ledger's activities on a worker
 * thread, build passes its value to the view, and the view's callback turns each group into an
 * expandable row. The buttons send their change to the activity repository through
 * runReviewAction. Since the provider watches the activities, a changed ledger leads to a new
 * search and a redrawn list.
 */
#include "features/activities/presentation/duplicate_activities_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/activities/data/duplicate_activity_service.h"
#include "features/activities/presentation/review_rows.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

QFuture<void> finishedVoidFuture() {
    QFutureInterface<void> done;
    done.reportStarted();
    done.reportFinished();
    return done.future();
}

// Deletes ids[from..] one after the other, each in its own transaction.
QFuture<void> deleteOneByOne(std::shared_ptr<ActivityRepository> repo, std::vector<std::string> ids, std::size_t from,
                             QObject* context) {
    // Ends the recursion, and also covers an empty list. With two ids the calls run with from at 0
    // and 1, and the call with 2 stops here.
    if (from >= ids.size()) return finishedVoidFuture();
    auto done = repo->remove(ids[from]);
    // The next delete starts only from the continuation of the previous one. Each continuation
    // holds its own copies of the repository pointer and the ids, so the caller's may go away; the
    // context is a plain pointer and has to outlive the chain.
    return continueOn(done, context, [repo, ids, from, context] { return deleteOneByOne(repo, ids, from + 1, context); });
}

using DuplicateGroups = std::vector<DuplicateActivityGroup>;

// The groups of the live ledger, found on a worker: keying 100,000 activities takes longer than the UI
// thread may stall.
const FutureProvider<DuplicateGroups> duplicateGroupsProvider{
    "duplicateGroupsProvider", [](Ref& ref) {
        return continueOn(ref.watch(activitiesProvider.future()), ref.context(), [](const ActivityRows& rows) {
            // The rows are captured by value because the worker may still be reading them after
            // this callback, and the reference it was given, have ended.
            return QtConcurrent::run([rows] { return findDuplicateActivityGroups(rows.rows()); });
        });
    },
    Disposal::autoDispose};

QWidget* duplicateDivider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    setKitRole(line, "divider");
    return line;
}

}  // namespace

DuplicateActivitiesPage::DuplicateActivitiesPage(QWidget* parent)
    : ReviewPage("DuplicateActivitiesPage",
                 {&AppLocalizations::duplicatesTitle, &AppLocalizations::duplicatesEmpty, "content_copy"}, parent) {
    auto* view = new AsyncValueView<DuplicateGroups>([this](const DuplicateGroups& groups, QWidget* previous) {
        // The cast gives null both when there is no previous widget and when it is of another
        // type, so a new column is made in either case. Otherwise the existing column stays and
        // only its rows are replaced.
        auto* list = qobject_cast<ScrollColumn*>(previous);
        if (!list) {
            list = new ScrollColumn(880, 24);
            list->setObjectName("duplicatesList");
        }
        QList<QWidget*> widgets;
        for (const auto& group : groups) {
            // The divider goes in front of each group but the first, so three groups give five
            // widgets and none trails at the end.
            if (!widgets.isEmpty()) widgets << duplicateDivider();
            widgets << groupRow(group.activities);
        }
        list->setRows(widgets);
        return list;
    });
    view->setIsEmpty([](const DuplicateGroups& groups) { return groups.empty(); });
    setView(view, "duplicatesView", [this] { container().invalidate(duplicateGroupsProvider); });
}

void DuplicateActivitiesPage::build() {
    showTexts();
    // The cast is unchecked and relies on the constructor having given setView a view of exactly
    // this type.
    auto* view = static_cast<AsyncValueView<DuplicateGroups>*>(view_);
    // Anything thrown while watching the names or the groups is shown in the view as an error
    // value instead of escaping from build. The names are watched before setValue, as the row
    // callback reads them through currentNames.
    try {
        watchNames();
        view->setValue(keepShownWhileReloading(watch(duplicateGroupsProvider)));
    } catch (...) {
        view->setValue(AsyncValue<DuplicateGroups>::error(std::current_exception()));
    }
}

// The group must not be empty, since its first activity supplies the key and the tag of the row.
// The body with the member lines and the buttons is built first and then placed inside the
// expandable row.
QWidget* DuplicateActivitiesPage::groupRow(const std::vector<ActivityRecord>& group) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ReviewNames names = currentNames();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::xxl + spacing::md, 0, spacing::sm, spacing::md);
    column->setSpacing(0);
    for (const ActivityRecord& a : group) {
        auto* line = new QWidget(body);
        line->setObjectName("duplicateMember");
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(duplicateMemberText(a), line);
        text->setObjectName("duplicateMemberText");
        // Keeps the text literal; by default QLabel guesses the format and could render text that
        // resembles HTML as markup.
        text->setTextFormat(Qt::PlainText);
        setTextStyle(text, TextStyle::bodyMedium);
        row->addWidget(text, 1);
        auto* bin = createIconButton(QStringLiteral("delete_outline"), l10n.commonDelete(), line);
        bin->setObjectName("duplicateMemberDelete");
        // The id is copied into the handler because the click comes long after the loop's
        // reference has ended.
        connect(bin, &QToolButton::clicked, this, [this, id = a.id] { deleteActivity(id); });
        row->addWidget(bin);
        column->addWidget(line);
    }
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    auto* keep = createButton(l10n.duplicatesKeepOldest(), ButtonVariant::outlined, QStringLiteral("delete_sweep"), body);
    keep->setObjectName("duplicatesKeepOldest");
    auto* merge = createButton(l10n.duplicatesMerge(), ButtonVariant::tonal, QStringLiteral("merge_type"), body);
    merge->setObjectName("duplicatesMerge");
    connect(keep, &QPushButton::clicked, this, [this, group] { keepOldest(group); });
    // The explicit this-> is needed: the local button named merge hides the method of the same
    // name. Like the handler above, this one owns a copy of the group, which the caller's
    // reference would not outlast.
    connect(merge, &QPushButton::clicked, this, [this, group] { this->merge(group); });
    actions->addWidget(keep);
    actions->addWidget(merge);
    column->addSpacing(spacing::sm);
    column->addLayout(actions);

    auto* holder = new QWidget;
    holder->setObjectName("duplicateGroup");
    holder->setProperty("firstActivityId", QString::fromStdString(group.front().id));
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(spacing::lg, 0, 0, 0);
    line->setSpacing(spacing::sm);
    auto* icon = new IconLabel(QStringLiteral("content_copy"), 24, holder);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* expandable = new ExpandableRow(duplicateGroupTitle(l10n, group, names), body, holder);
    expandable->setObjectName("duplicateGroupRow");
    expandable->setSubtitle(duplicateGroupSubtitle(this, group, names));
    // The key is the first activity's id and not the position in the list, so a group stays open
    // when other groups disappear or a later member is deleted. If the first activity itself goes,
    // the remaining group has a new key and starts out closed.
    const std::string key = group.front().id;
    // Restored before the handler is connected, so reopening a row here does not write to
    // expanded_ again.
    if (expanded_.count(key)) expandable->setExpanded(true);
    connect(expandable, &ExpandableRow::expandedChanged, this, [this, key](bool open) {
        if (open)
            expanded_.insert(key);
        else
            expanded_.erase(key);
    });
    line->addWidget(expandable, 1);
    // The icon sits level with the title however far the row opens.
    icon->setContentsMargins(0, spacing::md, 0, 0);
    // Leaves room for the 24 high icon and one medium spacing both above and below it.
    icon->setFixedHeight(24 + 2 * spacing::md);
    return holder;
}

// Passes no message to runReviewAction, unlike the two group actions below.
void DuplicateActivitiesPage::deleteActivity(const std::string& id) {
    runReviewAction(this, container().read(activityRepositoryProvider)->remove(id));
}

// Relies on the group's order, with the activity to keep in first place: for a, b, c the ids are b
// and c. A group of one gives an empty list, which finishes at once. The chain runs on the
// container as its context, not on the page.
void DuplicateActivitiesPage::keepOldest(const std::vector<ActivityRecord>& group) {
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < group.size(); ++i) ids.push_back(group[i].id);
    // The deletes go on when the page closes meanwhile; only the snack bar needs the page.
    runReviewAction(this, deleteOneByOne(container().read(activityRepositoryProvider), ids, 0, &container()),
                    l10nOrEnglish(this).duplicatesRemoved());
}

// Splits the group as keepOldest does, but hands the whole list to the repository in one call,
// along with the id of the first activity. The group must therefore hold at least one activity.
void DuplicateActivitiesPage::merge(const std::vector<ActivityRecord>& group) {
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < group.size(); ++i) ids.push_back(group[i].id);
    runReviewAction(this, container().read(activityRepositoryProvider)->mergeDuplicates(ids, group.front().id),
                    l10nOrEnglish(this).duplicatesMerged());
}

}  // namespace qv
