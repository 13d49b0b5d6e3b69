#pragma once
// Forces a process locale for one test and restores the one before: the way to show that a conversion
// does not follow the locale a user's environment brings (a decimal comma, the Turkish dotless i).
#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qv::testing_support {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) saved_ = current;
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace qv::testing_support

// Inside a test body: the locale for the rest of the test, or the test skipped where it is not installed.
#define QV_FORCE_LOCALE(name)                                                             \
    ::qv::testing_support::ScopedLocale qvForcedLocale(name);                             \
    if (!qvForcedLocale.active()) GTEST_SKIP() << (name) << " is not installed here"
