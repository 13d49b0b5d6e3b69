/*
 * Binds the kernel result to startKernelRun, which does the whole run through the Ref it is given,
 * and ties the facts memo to the open database.
 */
#include "portfolio/data/kernel_result_provider.h"

#include "platform/database/database_providers.h"
#include "portfolio/data/kernel_run.h"
#include "portfolio/data/portfolio_service.h"

namespace qv {

const Provider<std::shared_ptr<FactsCache>> factsCacheProvider{"factsCacheProvider", [](Ref& ref) {
                                                                   // Watched only for the dependency, its value unused:
                                                                   // without it the old memo would outlive a database
                                                                   // swap.
                                                                   ref.watch(appDatabaseProvider);
                                                                   return std::make_shared<FactsCache>();
                                                               }};

const FutureProvider<std::shared_ptr<const KernelResult>> kernelResultProvider{
    "kernelResultProvider", [](Ref& ref) { return startKernelRun(ref); }};

}  // namespace qv
