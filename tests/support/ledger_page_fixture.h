#pragma once

#include <memory>
#include <vector>

#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv::test {

// Page tests over a fresh database in UTC, on 2024-06-01 by a fake clock, in a window-sized host.
class LedgerPageTest : public PageTest {
protected:
    // The container over the database and the clock, with `more` besides; the host reads it.
    void attachContainer(std::vector<ProviderOverride> more = {}) {
        std::vector<ProviderOverride> overrides = {
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }),
        };
        overrides.insert(overrides.end(), more.begin(), more.end());
        container = std::make_unique<ProviderContainer>(overrides);
        ProviderScope::attach(&host, container.get());
    }

    testing::ScopedTimeZone zone{"UTC"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("ledger.sqlite"));
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::utc(2024, 6, 1));
    std::unique_ptr<ProviderContainer> container;
    ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
};

}  // namespace qv::test
