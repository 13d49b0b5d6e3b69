/*
 * Builds a kernel request step by step and runs the portfolio kernel on it directly. The
 * constructor sets the policy, the adding methods append to the request's lists, and run()
 * computes over whatever has been collected so far. Nothing is deduplicated here: adding the same
 * id twice appends two entries.
 */
#pragma once

// A small hand-made kernel ledger for tests above the kernel: accounts, assets, activities, quotes
// and rates in the kernel's input form, dated by calendar day.

#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "kernel/portfolio_kernel.h"

namespace qv::testing {

class KernelLedger {
public:
    // The zone goes into the policy only; the dates of activities, quotes and rates are built with
    // DateTime::local whatever it says.
    explicit KernelLedger(LocalDate asOf, std::string baseCurrency = "USD", std::string zone = "UTC") {
        request.input.policy = KernelPolicy{std::move(baseCurrency), asOf, std::move(zone)};
    }

    // Returns the ledger so that calls can be chained, as in account("A").asset("X").
    KernelLedger& account(const std::string& id, const std::string& currency = "USD",
                          CostBasisMethod method = CostBasisMethod::fifo) {
        KernelAccount a;
        a.id = id;
        a.name = id;
        a.currency = currency;
        a.costBasisMethod = method;
        request.input.accounts.push_back(a);
        return *this;
    }
    KernelLedger& asset(const std::string& id, const std::string& currency = "USD",
                        const std::string& kind = "equity") {
        KernelAsset a;
        a.id = id;
        a.symbol = id;
        a.name = id;
        a.quoteCurrency = currency;
        a.kind = kind;
        a.assetKind = "investment";
        request.input.assets.push_back(a);
        return *this;
    }
    // One activity; amounts, quantities and prices as decimal texts (empty for none).
    KernelActivity& activity(const std::string& id, const std::string& accountId, const std::string& type,
                             LocalDate day, const std::string& amount, const std::string& assetId = "",
                             const std::string& quantity = "", const std::string& price = "",
                             const std::string& currency = "USD") {
        KernelActivity a;
        a.id = id;
        a.accountId = accountId;
        a.type = type;
        a.status = "posted";
        const CivilDate c = day.civil();
        a.date = DateTime::local(c.year, c.month, c.day);
        a.timestamp = a.date;
        // Noon UTC of the given day, so activities of one day share a creation time and cannot be
        // told apart by it.
        a.createdAt = DateTime::utc(c.year, c.month, c.day, 12);
        a.updatedAt = a.createdAt;
        a.currency = currency;
        // An empty text is skipped and never parsed, so the field keeps its default.
        if (!amount.empty()) a.amount = Decimal(amount);
        if (!assetId.empty()) a.assetId = assetId;
        if (!quantity.empty()) a.quantity = Decimal(quantity);
        if (!price.empty()) a.unitPrice = Decimal(price);
        request.input.activities.push_back(a);
        // Returns the stored activity, not the ledger, so that a test can set further fields. The
        // next activity() call may invalidate the reference, so finish with it before adding
        // another.
        return request.input.activities.back();
    }
    KernelLedger& quote(const std::string& assetId, LocalDate day, const std::string& close,
                        const std::string& currency = "USD") {
        const CivilDate c = day.civil();
        request.input.quotes.push_back(
            KernelQuote{assetId, DateTime::local(c.year, c.month, c.day), Decimal(close), currency, "manual", {}});
        return *this;
    }
    KernelLedger& rate(const std::string& from, const std::string& to, LocalDate day, const std::string& value) {
        const CivilDate c = day.civil();
        request.input.fxRates.push_back(
            KernelFxRate{from, to, DateTime::local(c.year, c.month, c.day), Decimal(value), "ecb"});
        return *this;
    }

    // Leaves the request unchanged, so a test can add entries and run again.
    KernelResult run() const { return PortfolioKernel::compute(request, nullptr, nullptr); }

    KernelRunRequest request;
};

inline LocalDate day(int year, int month, int dayOfMonth) {
    return LocalDate::fromYmd(year, month, dayOfMonth);
}

}  // namespace qv::testing
