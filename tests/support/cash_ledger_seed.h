#pragma once

// An account with a long cash history that runs negative at its end, for the cash audit page's tests and
// benchmark: deposits, withdrawals, fees and buys a few a day, some with notes, and a few activities of a
// second account in the same currency that the ledger must leave out.

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "kernel/cash_audit.h"
#include "kernel/local_date.h"
#include "portfolio/data/kernel_input_mapper.h"

#include <string>
#include <vector>

namespace qv::testing {

inline std::vector<AccountRecord> cashLedgerSeedAccounts() {
    std::vector<AccountRecord> out;
    for (const char* id : {"big", "neighbour"}) {
        AccountRecord a;
        a.id = id;
        a.name = std::string(id) == "big" ? "Everyday brokerage with a long name" : "Neighbour";
        a.type = "securities";
        a.currency = "USD";
        out.push_back(a);
    }
    return out;
}

// `count` cash activities of account "big", oldest on 2000-01-03, and 10 of "neighbour".
inline std::vector<ActivityRecord> cashLedgerSeedActivities(int count) {
    static const char* const types[] = {"deposit", "withdrawal", "fee", "buy", "dividend", "interest", "tax", "withdrawal"};
    static const char* const notes[] = {"Monthly plan", "", "Broker fee", "", "Quarterly dividend", "", "", "Rent"};
    std::vector<ActivityRecord> rows;
    rows.reserve(std::size_t(count) + 10);
    const DateTime first = DateTime::utc(2000, 1, 3, 12);
    for (int i = 0; i < count + 10; ++i) {
        ActivityRecord r;
        const bool neighbour = i >= count;
        r.id = (neighbour ? "n-" : "a-") + std::to_string(100000 + i);
        r.accountId = neighbour ? "neighbour" : "big";
        r.type = types[i % 8];
        r.status = "posted";
        r.activityDate = first.addSeconds(std::int64_t(neighbour ? i - count : i) * 9 * 3600);
        // Deposits slightly larger than the withdrawals, fees and buys, so the balance climbs, then the last
        // withdrawals take it below zero.
        const int cents = (i % 8 == 0) ? 20000 : 9000 + (i % 13) * 100;
        r.amount = Decimal(std::to_string(cents / 100) + "." + std::to_string(10 + cents % 90));
        if (r.type == "buy") r.fee = Decimal("1.5");
        r.currency = "USD";
        if (*notes[i % 8]) r.notes = std::string(notes[i % 8]) + " " + std::to_string(i % 12 + 1);
        r.createdAt = r.activityDate;
        r.updatedAt = r.createdAt;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The run of negative cash at the end of "big", with its last three activities as suspects.
inline NegativeCashInterval cashLedgerSeedInterval(const std::vector<ActivityRecord>& rows, int count) {
    NegativeCashInterval i;
    i.accountId = "big";
    i.currency = "USD";
    const LocalDate end = LocalDate::fromYmd(2000, 1, 3).addDays(std::int64_t(count) * 9 / 24);
    i.start = end.addDays(-2);
    i.lastBalance = Decimal("-320.5");
    i.worstBalance = Decimal("-412.25");
    i.worstDay = end.addDays(-1);
    i.previousPositiveDay = end.addDays(-3);
    std::vector<ActivityRecord> last(rows.begin() + std::max(0, count - 3), rows.begin() + count);
    for (const KernelActivity& a : mapKernelActivities(last)) i.suspects.insert(i.suspects.begin(), a);
    return i;
}

}  // namespace qv::testing
