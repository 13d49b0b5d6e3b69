/*
 * Shows suggested pairs of transfer legs and, below them, the unmatched legs, with actions to link
 * a pair, mark a leg as external or open it. Two sources feed the list: the activities watched in
 * build(), and the suggestions, which a matcher loads in the background on the first build and
 * again after a link. Both end in showValue(), which hands the last activities to the view so that
 * buildList() can lay out the rows. The suggestions are not part of that value, so a change to
 * them has to be followed by another showValue().
 */
#include "features/activities/presentation/transfer_review_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/activities/presentation/review_rows.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>

namespace qv {
namespace {

QLabel* transferHeading(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("transfersHeading");
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, TextStyle::titleMedium);
    label->setContentsMargins(spacing::xs, spacing::sm, 0, spacing::xs);
    return label;
}

AppCard* transferCard(ListRow* row) {
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->addWidget(row);
    return card;
}

}  // namespace

TransferReviewPage::TransferReviewPage(std::function<void(const std::string&)> openActivity, QWidget* parent)
    : ReviewPage("TransferReviewPage",
                 {&AppLocalizations::transfersReviewTitle, &AppLocalizations::transfersReviewEmpty, "link"}, parent),
      openActivity_(std::move(openActivity)) {
    // The builder also receives the widget it returned before, which lets buildList() refill one
    // list instead of making a new one.
    auto* view = new AsyncValueView<ActivityRows>(
        [this](const ActivityRows& rows, QWidget* previous) { return buildList(rows, previous); });
    // While the first matcher run goes on, no legs still reads as nothing to pair.
    view->setIsEmpty([this](const ActivityRows& rows) {
        // Suggestions alone are enough to show the list, even when no leg is unmatched.
        return suggestions_.empty() && unmatchedTransferLegs(rows).empty();
    });
    setView(view, "transfersView");
}

void TransferReviewPage::build() {
    showTexts();
    // build() can run again when something it watches changes; the flag keeps those runs from
    // starting the matcher each time.
    if (!started_) {
        started_ = true;
        loadSuggestions();
    }
    try {
        watchNames();
        // Kept in a member because loadSuggestions() shows the same activities again once the
        // matcher is done.
        last_ = keepShownWhileReloading(watch(activitiesProvider));
    } catch (...) {
        // A throw while watching becomes an error value, so the view shows it like a failed load.
        last_ = AsyncValue<ActivityRows>::error(std::current_exception());
    }
    showValue(last_);
}

void TransferReviewPage::showValue(const AsyncValue<ActivityRows>& value) {
    // The constructor set the view with exactly this type, which is what makes the unchecked cast
    // valid. Both must change together.
    static_cast<AsyncValueView<ActivityRows>*>(view_)->setValue(value);
}

// Runs the matcher and replaces the suggestions when it ends. A failure to start it and a failure
// during its run take the same way through the finished handler.
void TransferReviewPage::loadSuggestions() {
    // Turns null when the page is destroyed, which can happen before the matcher ends.
    QPointer<TransferReviewPage> self(this);
    std::shared_ptr<TransferLinkerService> service;
    QFuture<std::vector<TransferLink>> found;
    try {
        auto database = container().read(appDatabaseProvider);
        // The service is given only the dereferenced database, so the deleter holds the handle as
        // well: the database cannot be released before the service is deleted.
        service = std::shared_ptr<TransferLinkerService>(
            new TransferLinkerService(*database, systemClock(), container().read(taggedLoggerProvider("转账复核"))),
            [database](TransferLinkerService* s) { delete s; });
        found = service->suggest();
    } catch (...) {
        // No service may exist at this point, but the handler below still runs, stops the progress
        // bar and reports the error.
        found = failedFuture<std::vector<TransferLink>>(std::current_exception());
    }
    // The matcher lives until its read on the database thread has ended, whoever goes first.
    if (service) found.then([service](const QFuture<std::vector<TransferLink>>&) {});
    whenFinished(found, this, [self](const QFuture<std::vector<TransferLink>>& done) {
        if (!self) return;
        try {
            // The handler gets a const future, and waiting needs a non-const one. Copies of a
            // QFuture share the same result.
            QFuture<std::vector<TransferLink>> copy = done;
            copy.waitForFinished();  // rethrows the matcher's failure
            // A future can finish without a result, for instance when cancelled. result() needs
            // one, so that case reads as no suggestions.
            self->suggestions_ = copy.resultCount() > 0 ? copy.result() : std::vector<TransferLink>{};
        } catch (...) {
            // The suggestions stay as they were; the bar stops and the failure is told.
            AppSnackbar::show(self, AsyncValueViewBase::errorMessage(std::current_exception(), self), true);
        }
        // Reached after success and failure alike, since the catch block does not return. The
        // redraw on the next line needs the flag already cleared.
        self->loading_ = false;
        self->showValue(self->last_);
    });
}

QWidget* TransferReviewPage::buildList(const ActivityRows& rows, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Gives null both for no previous widget and for one of another type, so either case makes a
    // new list.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn(880, 24);
        list->setObjectName("transfersList");
    }
    const ReviewNames names = currentNames();
    // Only the legs of the suggestions are looked up: no index of the whole ledger.
    std::unordered_map<std::string, const ActivityRecord*> byId;
    // The wanted ids go in first with null pointers, then one pass over the activities fills in
    // those found. The pointers refer into `rows`, so they must not outlive this call.
    for (const TransferLink& suggestion : suggestions_) {
        byId.emplace(suggestion.outId, nullptr);
        byId.emplace(suggestion.inId, nullptr);
    }
    if (!byId.empty())
        for (const ActivityRecord& a : rows)
            if (const auto it = byId.find(a.id); it != byId.end()) it->second = &a;
    // Null means that the suggested leg is not among the current activities; describeTransferLeg()
    // is called with that null.
    const auto find = [&](const std::string& id) -> const ActivityRecord* {
        const auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second;
    };

    QList<QWidget*> widgets;
    if (loading_) {
        auto* bar = new QProgressBar;
        bar->setObjectName("transfersProgress");
        // An empty range from 0 to 0 turns the bar into a busy indicator, as the matcher reports
        // no progress.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        widgets << bar;
    }
    if (!suggestions_.empty()) {
        widgets << transferHeading(l10n.transfersSuggested());
        for (const TransferLink& suggestion : suggestions_) {
            auto* row = new ListRow;
            row->setObjectName("transferSuggestion");
            row->setLeading(new IconLabel(QStringLiteral("link"), 24));
            row->setTitle(describeTransferLeg(find(suggestion.outId), names));
            row->setSubtitle(describeTransferLeg(find(suggestion.inId), names));
            auto* linkButton = createButton(l10n.transfersLink(), ButtonVariant::tonal);
            linkButton->setObjectName("transferLink");
            // The suggestion is copied, because loadSuggestions() replaces the vector that the
            // loop variable refers to while the button may still be there.
            connect(linkButton, &QPushButton::clicked, this, [this, suggestion] { link(suggestion); });
            row->setTrailing(linkButton);
            widgets << transferCard(row);
        }
        auto* gap = new QWidget;
        gap->setFixedHeight(spacing::lg);
        widgets << gap;
    }
    // Worked out from the activities alone, so nothing here removes a leg that is also part of a
    // suggestion above.
    const auto legs = unmatchedTransferLegs(rows);
    if (!legs.empty()) {
        widgets << transferHeading(l10n.transfersReviewTitle());
        for (const ActivityRecord& leg : legs) {
            auto* row = new ListRow;
            row->setObjectName("transferLeg");
            row->setProperty("activityId", QString::fromStdString(leg.id));
            // The row opens the leg as its edit button does, so that Enter opens it too.
            row->setClickable(true);
            // The id is copied because `legs` ends with this call, while a click comes later.
            connect(row, &ListRow::clicked, this, [this, id = leg.id] {
                // The callback may be empty, and calling an empty std::function throws.
                if (openActivity_) openActivity_(id);
            });
            row->setLeading(new IconLabel(
                leg.type == "transfer_in" ? QStringLiteral("call_received") : QStringLiteral("call_made"), 24));
            row->setTitle(describeTransferLeg(&leg, names));
            // Falls back to the type when the leg has no subtype, so the line is filled from one
            // or the other.
            row->setSubtitle(QString::fromStdString(leg.subtype.value_or(leg.type)));
            // Both buttons share one widget, since the row is given a single trailing widget.
            auto* actions = new QWidget;
            auto* actionRow = new QHBoxLayout(actions);
            actionRow->setContentsMargins(0, 0, 0, 0);
            actionRow->setSpacing(0);
            auto* edit = createIconButton(QStringLiteral("edit"), l10n.commonEdit(), actions);
            edit->setObjectName("transferEdit");
            auto* external = createIconButton(QStringLiteral("public"), l10n.transfersMarkExternal(), actions);
            external->setObjectName("transferMarkExternal");
            actionRow->addWidget(edit);
            actionRow->addWidget(external);
            connect(edit, &QToolButton::clicked, this, [this, id = leg.id] {
                if (openActivity_) openActivity_(id);
            });
            connect(external, &QToolButton::clicked, this, [this, id = leg.id] { markExternal(id); });
            row->setTrailing(actions);
            widgets << transferCard(row);
        }
    }
    list->setRows(widgets);
    return list;
}

// The follow-up runs the matcher again, because the suggestions change only there and the linked
// pair would otherwise stay listed.
void TransferReviewPage::link(const TransferLink& suggestion) {
    QPointer<TransferReviewPage> self(this);
    runReviewAction(this,
                    container().read(activityRepositoryProvider)->linkPair(suggestion.outId, suggestion.inId, suggestion.id),
                    l10nOrEnglish(this).transfersLinked(), [self] {
                        if (self) self->loadSuggestions();
                    });
}

// Passes no follow-up, unlike link(), so the suggestions stay as last loaded and the legs follow
// the watched activities.
void TransferReviewPage::markExternal(const std::string& id) {
    runReviewAction(this, container().read(activityRepositoryProvider)->setExternal(id),
                    l10nOrEnglish(this).transfersMarkedExternal());
}

}  // namespace qv
