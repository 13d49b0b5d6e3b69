/*
 * Collects the metadata texts of the live activities and has ChargesSummary add them up, then
 * offers the result as a stream. The provider hands the read function to the database's watch on
 * the activity table, and the returned subscription cancels that watch.
 */
#include "features/reports/data/charges_summary_provider.h"

#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/result_row.h"
#include "core/database/tables/activity_records.h"
#include "platform/database/database_providers.h"
#include "portfolio/domain/charges_summary.h"

namespace qv {

ChargesSummary readChargesSummary(db::Executor& ex) {
    // The elements are optional because that is the list passed to fromMetadata; the query already
    // leaves out null metadata, so each one holds a text.
    std::vector<std::optional<std::string>> texts;
    for (const db::ResultRow& row :
         ex.select("SELECT metadata_json FROM activity_records WHERE deleted_at IS NULL AND metadata_json IS NOT NULL"))
        texts.emplace_back(row.at(0).toText());
    return ChargesSummary::fromMetadata(texts);
}

const StreamProvider<ChargesSummary> chargesSummaryProvider{
    "chargesSummaryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<ChargesSummary>([database](auto onData, auto onError, auto) {
            auto handle = std::make_shared<db::WatchHandle>(database->watch<ChargesSummary>(
                &readChargesSummary, {ActivityRecordsTable::info().name()}, onData,
                [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

}  // namespace qv
