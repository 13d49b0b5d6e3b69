/*
 * Derives the issue list from the kernel result; watching that result's future makes a new result
 * or a failure reach the watchers of this provider.
 */
#include "portfolio/presentation/widgets/projection_issues_provider.h"

#include "core/async/continue_on.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_result_provider.h"

namespace qv {

const FutureProvider<std::vector<ActivityIssue>> projectionIssuesProvider{
    "projectionIssuesProvider", [](Ref& ref) {
        return continueOn(ref.watch(kernelResultProvider.future()), ref.context(),
                          [](const std::shared_ptr<const KernelResult>& result) {
                              // A null result gives an empty list, not an error.
                              return result ? result->issues() : std::vector<ActivityIssue>{};
                          });
    }};

}  // namespace qv
