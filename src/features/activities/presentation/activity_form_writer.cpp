/*
 * Turns the form's state into a bundle of repository writes and runs them as a chain of futures:
 * save the activity, unlink its loaded group, link a chosen leg, then create and link a
 * counterpart. Each step waits for the one before it, and a step with nothing to do returns an
 * already finished future so that the chain goes on. A shared progress object carries the written
 * ids from one attempt to the next.
 */
#include "features/activities/presentation/activity_form_writer.h"

#include "core/async/continue_on.h"
#include "core/text/strings.h"
#include "features/activities/presentation/activity_form_model.h"
#include "portfolio/ledger/activity_repository.h"

#include <QFutureInterface>

namespace qv {

namespace {

QFuture<void> doneFuture() {
    QFutureInterface<void> done;
    done.reportStarted();
    done.reportFinished();
    return done.future();
}

// An empty id counts as no id, just like a missing one.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The writes after the activity's own, given its id.
struct WriteSteps {
    // Held by reference, so the repository has to outlive the whole chain.
    ActivityRepository& repo;
    ActivityFormWrite write;
    std::shared_ptr<ActivityWriteProgress> progress;
    QObject* context;

    QFuture<void> unlinkLoaded() const {
        if (write.unlinkRequested && present(write.loadedGroupId)) return repo.unlinkPair(*write.loadedGroupId);
        return doneFuture();
    }

    // Links under the chosen leg's group if it has one, otherwise under the loaded one. With "G"
    // loaded and an ungrouped leg chosen, "G" is dissolved first and then reused for the new pair;
    // if the leg is already in "G", nothing is unlinked.
    QFuture<void> linkChosen(const std::string& savedId) const {
        if (!write.pairOtherId) return doneFuture();
        QFuture<void> before = doneFuture();
        if (present(write.loadedGroupId) && write.loadedGroupId != write.groupId)
            before = repo.unlinkPair(*write.loadedGroupId);
        const std::optional<std::string> group = write.groupId ? write.groupId : write.loadedGroupId;
        // The lambda uses this, so the steps object must live until it has run; the lambdas in
        // writeActivityForm hold it by shared pointer.
        return continueOn(before, context, [this, savedId, group, other = *write.pairOtherId] {
            return repo.linkPair(savedId, other, group);
        });
    }

    QFuture<void> createCounterpart(const std::string& savedId) const {
        if (!write.counterpart) return doneFuture();
        ActivitySaveRequest leg = *write.counterpart;
        if (progress->counterpartId) leg.id = progress->counterpartId;
        auto p = progress;
        auto& r = repo;
        // Captures the progress and the repository instead of this, because no later step holds
        // the steps object while this save is running.
        return continueOn(r.save(std::move(leg)), context, [p, &r, savedId](const std::string& legId) {
            // Recorded before linking, so if linkPair fails the next attempt saves this same leg
            // again.
            p->counterpartId = legId;
            return r.linkPair(savedId, legId);
        });
    }
};

}  // namespace

ActivityFormWrite activityFormWriteOf(const ActivityFormState& state, const AccountRecord& account) {
    ActivityFormWrite w;
    w.activity = activitySaveRequestOf(state, account);
    w.loadedGroupId = state.loadedGroupId;
    w.unlinkRequested = state.unlinkRequested;
    if (state.pairOther) w.pairOtherId = state.pairOther->id;
    w.groupId = state.groupId;
    if (state.counterpart) w.counterpart = counterpartSaveRequestOf(*state.counterpart);
    return w;
}

QFuture<std::string> writeActivityForm(ActivityRepository& repository, ActivityFormWrite write,
                                       std::shared_ptr<ActivityWriteProgress> progress, QObject* context) {
    // Copied out here because write is moved into the steps below.
    ActivitySaveRequest first = write.activity;
    // A retry updates the row the first attempt created.
    if (progress->savedId) first.id = progress->savedId;
    auto steps = std::make_shared<WriteSteps>(WriteSteps{repository, std::move(write), progress, context});
    return continueOn(repository.save(std::move(first)), context, [steps](const std::string& savedId) {
        steps->progress->savedId = savedId;
        QFuture<void> unlinked = steps->unlinkLoaded();
        QFuture<void> linked =
            continueOn(unlinked, steps->context, [steps, savedId] { return steps->linkChosen(savedId); });
        QFuture<void> created =
            continueOn(linked, steps->context, [steps, savedId] { return steps->createCounterpart(savedId); });
        return continueOn(created, steps->context, [savedId] { return savedId; });
    });
}

}  // namespace qv
