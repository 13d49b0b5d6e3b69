#include "app/projection_overrides.h"

#include "app/shell/shell_services.h"
#include "platform/database/database_maintenance_providers.h"
#include "portfolio/data/kernel_projection_rebuild.h"
#include "portfolio/data/kernel_result_provider.h"

namespace qv {

std::vector<ProviderOverride> projectionOverrides() {
    std::vector<ProviderOverride> out;
    out.push_back(projectionKeepAliveProvider.overrideWith([](Ref& ref) {
        // Listening is what keeps it recomputed: an invalidated provider nobody listens to waits for a read.
        ref.watch(kernelResultProvider.future());
        return 0;
    }));
    out.push_back(projectionRebuildRequestProvider.overrideWith([](Ref& ref) {
        return std::shared_ptr<db::ProjectionRebuildRequest>(
            std::make_shared<KernelProjectionRebuild>(ref.container()));
    }));
    return out;
}

}  // namespace qv
