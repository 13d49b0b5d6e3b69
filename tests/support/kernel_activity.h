#pragma once

// An activity of the kernel's input as the kernel tests write it: posted, dated on a local calendar
// day and created at noon of that day.

#include <string>

#include "core/time/date_time.h"
#include "kernel/kernel_models.h"

namespace qv::testing {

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

}  // namespace qv::testing
