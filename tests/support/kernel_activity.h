#pragma once

// The kernel's input as the kernel tests write it.

#include <string>

#include "core/time/date_time.h"
#include "kernel/kernel_models.h"

namespace qv::testing {

// A posted activity, dated on a local calendar day and created at noon of that day.
inline KernelActivity postedActivity(std::string id, std::string accountId, std::string type, int year, int month,
                                     int day, std::string currency = "USD") {
    KernelActivity a;
    a.id = std::move(id);
    a.accountId = std::move(accountId);
    a.type = std::move(type);
    a.status = "POSTED";
    a.date = DateTime::local(year, month, day);
    a.timestamp = a.date;
    a.createdAt = DateTime::local(year, month, day, 12);
    a.currency = std::move(currency);
    return a;
}

// A USD equity whose symbol is its id.
inline KernelAsset equityAsset(const std::string& id, const std::string& name = {}) {
    KernelAsset a;
    a.id = id;
    a.symbol = id;
    a.name = name;
    a.quoteCurrency = "USD";
    a.kind = "equity";
    return a;
}

}  // namespace qv::testing
