#pragma once

// The kernel benchmark ledger written into a real database through the DAOs: its accounts, assets,
// daily quotes, exchange rates (as the quotes of "fx" pair assets) and activities, with the base
// currency and time zone the kernel benchmark uses. Dates are moved by whole weeks so that the ledger
// ends in the week before today (weekdays stay weekdays), which puts recent activities and held
// positions near the as-of day of a run.
//
// Generating a 100,000-activity file takes a while, so each file is made once and kept under the build
// tree; a run works on a copy.

#include <string>

namespace qv::bench {

struct LedgerDatabaseInfo {
    std::string path;
    int activities = 0;
    int quotes = 0;
    int shiftDays = 0;
    double generateSeconds = 0;  // 0 when the file was already there
};

// The time zone of the generated ledger; set it as the process zone before opening the database, since
// the projection triggers date their markers in the process zone.
const char* ledgerTimeZone();

// The database file of the ledger with that many activities, generated when missing.
LedgerDatabaseInfo ledgerDatabase(int activities);

}  // namespace qv::bench
