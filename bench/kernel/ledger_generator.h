#pragma once

// A deterministic, realistic ledger for the kernel benchmarks: accounts in several currencies,
// assets with daily quote histories (some split-adjusted, some raw), exchange rates, and years of
// activities (deposits, buys, sells, dividends, interest, fees, withdrawals, cash and security
// transfers between accounts, splits). The same spec and seed always give the same ledger.

#include <cstdint>

#include "kernel/normalize.h"

namespace qv::bench {

struct LedgerSpec {
    int accounts = 20;
    int assets = 500;
    int activities = 100'000;
    int years = 10;
    int currencyPairs = 30;
    int splits = 40;  // split events across all assets
    std::uint64_t seed = 20240301;
    const char* timezone = "America/New_York";
};

struct GeneratedLedger {
    KernelFactsInput input;
    LocalDate firstDay;
    LocalDate lastDay;
};

GeneratedLedger generateLedger(const LedgerSpec& spec = {});

// The default ledger of that many activities, generated once per process.
const GeneratedLedger& sharedLedgerOf(int activities);

}  // namespace qv::bench
