#pragma once

// The large ledger of the database benchmarks, written by SQL series: 200 accounts, 5,000 assets and
// 200,000 activities (ids acc1…, as1…, act1…).
#include "core/database/executor.h"

#include <string>

namespace qv::bench {

// "WITH RECURSIVE n(i) …": the numbers 1 to n, for INSERT … SELECT … FROM n.
inline std::string sqlSeries(int n) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") ";
}

inline void seedLargeLedger(db::Executor& ex) {
    ex.execute(sqlSeries(200) +
               "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) "
               "SELECT 'acc' || i, 'Account ' || i, 'securities', 'USD', 1700000000, 1700000000 FROM n");
    ex.execute(sqlSeries(5000) +
               "INSERT INTO asset_records (id, symbol, name, quote_currency, created_at, updated_at) "
               "SELECT 'as' || i, 'S' || i, 'Asset ' || i, 'USD', 1700000000, 1700000000 FROM n");
    ex.execute(sqlSeries(200000) +
               "INSERT INTO activity_records (id, account_id, asset_id, type, activity_date, quantity, "
               "unit_price, amount, currency, created_at, updated_at) SELECT 'act' || i, 'acc' || "
               "(i % 200 + 1), 'as' || (i % 5000 + 1), 'buy', 1600000000 + i * 60, '3', '10.25', '30.75', "
               "'USD', 1700000000, 1700000000 FROM n");
}

}  // namespace qv::bench
