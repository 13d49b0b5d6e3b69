#include "features/activities/data/activity_view_provider.h"

#include "core/async/continue_on.h"
#include "core/domain/activity_type.h"
#include "core/text/strings.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

template <class Row>
void indexRows(const std::vector<Row>& rows, std::vector<Row>& into, std::unordered_map<std::string, std::size_t>& byId) {
    into.reserve(rows.size());
    for (const Row& row : rows) {
        const auto [it, added] = byId.emplace(row.id, into.size());
        if (added)
            into.push_back(row);
        else
            into[it->second] = row;
    }
}

}  // namespace

std::string lowerForActivitySearch(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return toLowerCase(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

ActivityViewData ActivityViewData::build(ActivityRows activities, const std::vector<AccountRecord>& accounts,
                                         const std::vector<AssetRecord>& assets) {
    ActivityViewData data;
    data.activities = std::move(activities);
    indexRows(accounts, data.accounts, data.accountsById);
    indexRows(assets, data.assets, data.assetsById);
    data.types.reserve(data.activities.size());
    data.searchTexts.reserve(data.activities.size());
    std::string text;
    for (const ActivityRecord& a : data.activities) {
        data.types.push_back(activityTypeFromStorage(a.type));
        const AssetRecord* asset = data.assetOf(a);
        text.assign(a.notes.value_or(std::string()));
        text += ' ';
        if (asset) text += asset->symbol;
        text += ' ';
        if (asset) text += asset->name;
        data.searchTexts.push_back(lowerForActivitySearch(text));
    }
    return data;
}

const AccountRecord* ActivityViewData::account(const std::string& id) const {
    const auto it = accountsById.find(id);
    return it == accountsById.end() ? nullptr : &accounts[it->second];
}

const AssetRecord* ActivityViewData::asset(const std::string& id) const {
    const auto it = assetsById.find(id);
    return it == assetsById.end() ? nullptr : &assets[it->second];
}

const FutureProvider<ActivityViewDataPtr> activityViewProvider{
    "activityViewProvider", [](Ref& ref) {
        // All three are watched before the first wait, so a change of any recomputes the value.
        auto activities = ref.watch(activitiesProvider.future());
        auto accounts = ref.watch(allAccountsProvider.future());
        auto assets = ref.watch(assetsProvider.future());
        QObject* context = ref.context();
        return continueOn(activities, context, [accounts, assets, context](const ActivityRows& rows) {
            return continueOn(accounts, context, [rows, assets, context](const std::vector<AccountRecord>& accountRows) {
                return continueOn(assets, context, [rows, accountRows](const std::vector<AssetRecord>& assetRows) {
                    // A ledger of 100,000 rows takes longer to index than the UI thread may stall.
                    return QtConcurrent::run([rows, accountRows, assetRows] {
                        return ActivityViewDataPtr(
                            std::make_shared<ActivityViewData>(ActivityViewData::build(rows, accountRows, assetRows)));
                    });
                });
            });
        });
    }};

}  // namespace qv
