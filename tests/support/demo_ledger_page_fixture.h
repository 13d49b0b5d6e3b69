/*
 * Builds the ledger once per suite and keeps it in static members, so the tests share one
 * database, clock and kernel result, along with any change a test makes to them.
 */
#pragma once

#include <memory>

#include "support/demo_ledger_kernel.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv::test {

// Page tests that share one priced demo ledger per suite, seeded on 2025-01-10 10:00 in UTC.
class DemoLedgerPageTest : public PageTest {
protected:
    static void SetUpTestSuite() {
        // The zone comes first because the clock's start and the ledger's last day are worked out
        // in local time.
        zone = new testing::ScopedTimeZone("UTC");
        dir = new testing::TempDir;
        clock = std::make_shared<testing::FakeClock>(DateTime::local(2025, 1, 10, 10));
        ledger = new testing::PricedDemoLedger(testing::seedDemoLedger(dir->file("demo.sqlite"), *clock));
    }
    static void TearDownTestSuite() {
        // The ledger lets go of its database before the directory is removed.
        delete ledger;
        ledger = nullptr;
        delete dir;
        dir = nullptr;
        delete zone;
        zone = nullptr;
    }

    static inline testing::ScopedTimeZone* zone = nullptr;
    static inline testing::TempDir* dir = nullptr;
    static inline std::shared_ptr<testing::FakeClock> clock;
    static inline testing::PricedDemoLedger* ledger = nullptr;
};

}  // namespace qv::test
