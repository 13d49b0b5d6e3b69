/*
 * Reduces the sync session's providers to a plain user id and plain counts, so a widget that reads
 * them needs no handling for loading or failed values. Each provider here watches its source and
 * follows its changes, while invalidateDataSyncCloudStatus drops the cursor, status and count
 * values together.
 */
#include "features/dashboard/presentation/widgets/data_sync_cloud_sources.h"

#include "features/sync/data/sync_providers.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_status_providers.h"
#include "platform/state/provider_container.h"

namespace qv {

namespace {

// A count still loading or failed reads as none.
template <class V>
int dataSyncCountOf(const V& value) {
    // Null means there is no value; a real count of 0 gives the same result, so callers cannot
    // tell the two apart.
    const int* count = value.valueOrNull();
    return count ? *count : 0;
}

}  // namespace

const Provider<std::optional<std::string>> dataSyncSignedInUserProvider{
    "dataSyncSignedInUserProvider", [](Ref& ref) { return ref.watch(sessionUserIdProvider); }};
const Provider<int> dataSyncPendingUploadProvider{
    "dataSyncPendingUploadProvider", [](Ref& ref) { return dataSyncCountOf(ref.watch(syncPendingCountProvider)); }};
const Provider<int> dataSyncDeadCountProvider{
    "dataSyncDeadCountProvider", [](Ref& ref) { return dataSyncCountOf(ref.watch(syncDeadCountProvider)); }};
const Provider<int> dataSyncConflictCountProvider{
    "dataSyncConflictCountProvider", [](Ref& ref) { return dataSyncCountOf(ref.watch(syncConflictCountProvider)); }};

void invalidateDataSyncCloudStatus(ProviderContainer& container) {
    container.invalidate(syncCursorProvider);
    container.invalidate(syncStatusProvider);
    container.invalidate(dataSyncPendingUploadProvider);
    container.invalidate(dataSyncDeadCountProvider);
    container.invalidate(dataSyncConflictCountProvider);
}

}  // namespace qv
