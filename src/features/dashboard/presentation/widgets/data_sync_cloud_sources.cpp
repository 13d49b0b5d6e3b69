#include "features/dashboard/presentation/widgets/data_sync_cloud_sources.h"

#include "platform/state/provider_container.h"

namespace qv {

const Provider<std::optional<std::string>> dataSyncSignedInUserProvider{
    "dataSyncSignedInUserProvider", [](Ref&) -> std::optional<std::string> { return std::nullopt; }};
const Provider<int> dataSyncPendingUploadProvider{"dataSyncPendingUploadProvider", [](Ref&) { return 0; }};
const Provider<int> dataSyncDeadCountProvider{"dataSyncDeadCountProvider", [](Ref&) { return 0; }};
const Provider<int> dataSyncConflictCountProvider{"dataSyncConflictCountProvider", [](Ref&) { return 0; }};

void invalidateDataSyncCloudStatus(ProviderContainer& container) {
    container.invalidate(dataSyncPendingUploadProvider);
    container.invalidate(dataSyncDeadCountProvider);
    container.invalidate(dataSyncConflictCountProvider);
}

}  // namespace qv
