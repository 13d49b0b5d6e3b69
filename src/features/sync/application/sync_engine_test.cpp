// The engine's retry rules: which gateway failures are permanent, and how long a transient one waits.
#include "features/sync/application/sync_engine.h"
#include "features/sync/data/sync_gateway_exception.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// An empty status means the failure came without an HTTP status; the failure message prints it as
// 0.
struct SyncEnginePermanenceCase {
    std::string code;
    std::optional<int> status;
    bool permanent;
};

// "unauthorized" is permanent with no status at all, so the code alone can decide. "http_error"
// with 404 or 400 is settled by the status, while 408, 429, the 5xx cases and the unknown 302 stay
// retryable.
TEST(SyncEngineRules, PermanentFailuresByCodeThenByStatus) {
    const SyncEnginePermanenceCase cases[] = {
        {"snapshot_required", 410, true}, {"payload_too_large", 413, true}, {"conflict", 409, true},
        {"unauthorized", std::nullopt, true}, {"rate_limited", 429, false}, {"timeout", 408, false},
        {"network_error", std::nullopt, false}, {"http_error", 404, true}, {"http_error", 400, true},
        {"server_error", 500, false}, {"unavailable", 503, false}, {"odd", 302, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncEngine::isPermanent(SyncGatewayException(c.code, "m", c.status)), c.permanent)
            << c.code << " " << c.status.value_or(0);
}

// Attempts 0 and 1 both wait 5 s. Attempt 10 gives 5 * 512 = 2560, and attempt 11 would give 5120,
// so it is cut to 3600.
TEST(SyncEngineRules, RetryDelayDoublesFromFiveSecondsUpToAnHour) {
    const std::int64_t expected[] = {5, 5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3600, 3600};
    for (int n = 0; n <= 12; ++n) EXPECT_EQ(SyncEngine::retryDelaySeconds(n), expected[n]) << n;
    // Doubling 79 times would overflow 64 bits, so the limit has to hold for large counts too.
    EXPECT_EQ(SyncEngine::retryDelaySeconds(80), 3600);
    EXPECT_EQ(SyncEngine::retryDelaySeconds(-3), 5);
}

TEST(SyncEngineRules, TextForms) {
    EXPECT_EQ(toString(SyncStopReason::retryScheduled), "SyncStopReason.retryScheduled");
    EXPECT_STREQ(SyncStoppedException("invalid_outbox", SyncStoppedException::kInvalidOutbox).what(),
                 "SyncStoppedException(invalid_outbox): Outbox contains an unknown entity or operation.");
}

}  // namespace
}  // namespace qv
