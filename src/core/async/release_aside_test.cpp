/*
 * Checks that a value dies on the helper thread, and only with its last reference, by having the
 * destructor of Noted report its thread and raise a flag the test polls.
 */
#include "core/async/release_aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace qv {
namespace {

struct Noted {
    Noted(std::atomic<bool>* f, std::thread::id* on) : freed(f), freedOn(on) {}
    Noted(const Noted&) = delete;
    Noted& operator=(const Noted&) = delete;
    std::atomic<bool>* freed;
    std::thread::id* freedOn;
    // The id is written before the atomic flag, so a test that has seen the flag may read the
    // plain id without a race.
    ~Noted() {
        *freedOn = std::this_thread::get_id();
        freed->store(true);
    }
};

bool waitFor(const std::atomic<bool>& flag) {
    // At most 500 waits of 10 ms, about five seconds, so a lost release fails the test instead of
    // hanging it.
    for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag.load();
}

TEST(ReleaseAside, TheLastReferenceIsFreedOnTheHelperThreadAndAnotherHolderKeepsTheValue) {
    std::atomic<bool> freed{false};
    std::thread::id freedOn;
    auto value = std::make_shared<Noted>(&freed, &freedOn);
    auto kept = value;
    releaseAside(std::move(value));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed.load());  // the helper let go of its reference only
    EXPECT_EQ(kept.use_count(), 1);

    releaseAside(std::move(kept));
    ASSERT_TRUE(waitFor(freed));
    EXPECT_NE(freedOn, std::this_thread::get_id());

    releaseAside(std::shared_ptr<Noted>());  // nothing to free
}

}  // namespace
}  // namespace qv
