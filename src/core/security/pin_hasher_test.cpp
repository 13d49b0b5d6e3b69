/*
 * Tests the PIN hash against a fixed reference value, then the service that stores salt, hash and
 * failed attempts, then the timeout and lockout arithmetic. The service tests keep hold of the
 * in-memory store, so they can inspect raw entries, delete one or plant a malformed value without
 * going through the service. Outside the reference test the hashers use 1000 iterations, which
 * keeps repeated derivations short.
 */
#include "core/security/pin_hasher.h"

#include "core/security/app_lock_service.h"
#include "core/security/app_lock_state.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "support/in_memory_secure_store.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PinHasher, DerivesPbkdf2Sha256WithTheFullIterationCount) {
    PinHasher hasher;
    EXPECT_EQ(hasher.iterations(), 120000);
    // Reference value from an independent PBKDF2 implementation.
    EXPECT_EQ(hasher.hash("123456", "AAECAwQFBgcICQoLDA0ODw=="), "jolpzq3YokNtH5OvKaaTwkTrbGWTkJMPxIMvhsqrMw4=");
    EXPECT_TRUE(hasher.verify("jolpzq3YokNtH5OvKaaTwkTrbGWTkJMPxIMvhsqrMw4=", "123456", "AAECAwQFBgcICQoLDA0ODw=="));
    EXPECT_FALSE(hasher.verify("jolpzq3YokNtH5OvKaaTwkTrbGWTkJMPxIMvhsqrMw4=", "123457", "AAECAwQFBgcICQoLDA0ODw=="));
}

TEST(PinHasher, SaltsAreRandomAndGiveDifferentHashes) {
    PinHasher hasher(1000);
    const auto a = hasher.generateSalt();
    const auto b = hasher.generateSalt();
    // 16 salt bytes encode to 24 characters and, further down, 32 key bytes to 44, padding
    // included.
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, b);
    const auto ha = hasher.hash("000000", a);
    EXPECT_EQ(ha.size(), 44u);
    EXPECT_NE(ha, hasher.hash("000000", b));
}

TEST(PinHasher, MalformedSaltOrHashNeverMatches) {
    PinHasher hasher(1000);
    const auto salt = hasher.generateSalt();
    const auto hash = hasher.hash("111111", salt);
    // Each text fails at a different check: it is empty, its length of 3 is no multiple of 4, it
    // has spaces among its 24 characters, or it has a '=' at index 20, where only 22 and 23 may
    // hold one.
    for (const char* badSalt : {"", "abc", "not base64 at all!!!!!!!", "AAECAwQFBgcICQoLDA0O=w=="})
        EXPECT_FALSE(hasher.verify(hash, "111111", badSalt)) << badSalt;
    // Dropping one character leaves 43 against the computed 44, so the length comparison already
    // refuses it.
    EXPECT_FALSE(hasher.verify(hash.substr(1), "111111", salt));
    EXPECT_FALSE(hasher.verify("", "111111", salt));
    EXPECT_TRUE(PinHasher::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(PinHasher::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(PinHasher::constantTimeEquals("abc", "abcd"));
}

TEST(AppLockService, StoresSaltAndHashButNeverThePin) {
    auto keychain = std::make_shared<testing::InMemorySecureStore>();
    AppLockService service(std::make_shared<SecureStorageService>(keychain), PinHasher(1000));
    EXPECT_FALSE(service.verifyPin("123456"));  // nothing stored
    service.setPin("123456");
    const auto stored = keychain->snapshot();
    ASSERT_EQ(stored.count("app_lock_pin_salt"), 1u);
    ASSERT_EQ(stored.count("app_lock_pin_hash"), 1u);
    for (const auto& [key, value] : stored) EXPECT_EQ(value.find("123456"), std::string::npos) << key;
    EXPECT_TRUE(service.verifyPin("123456"));
    EXPECT_FALSE(service.verifyPin("654321"));
    // With the hash gone but the salt still stored, even the right PIN must be refused. clearPin
    // then has to remove the remaining salt without stumbling over the missing hash.
    keychain->remove("app_lock_pin_hash");
    EXPECT_FALSE(service.verifyPin("123456"));
    service.clearPin();
    EXPECT_TRUE(keychain->snapshot().empty());
}

TEST(AppLockService, AttemptsRoundTripAndIgnoreGarbage) {
    auto keychain = std::make_shared<testing::InMemorySecureStore>();
    AppLockService service(std::make_shared<SecureStorageService>(keychain), PinHasher(1000));
    const auto until = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, false);
    service.saveAttempts({3, until});
    auto back = service.loadAttempts();
    EXPECT_EQ(back.failedAttempts, 3);
    ASSERT_TRUE(back.lockoutUntil);
    // Compared in microseconds, so a loss of precision on the way through the store would show.
    EXPECT_EQ(back.lockoutUntil->microsecondsSinceEpoch(), until.microsecondsSinceEpoch());
    // A malformed count must read as 0, neither throwing nor yielding the 12 inside it, and an
    // empty time as no lockout.
    keychain->write(AppLockService::kFailedAttemptsKey, "x12");
    keychain->write(AppLockService::kLockoutUntilKey, "");
    back = service.loadAttempts();
    EXPECT_EQ(back.failedAttempts, 0);
    EXPECT_FALSE(back.lockoutUntil);
    // Saving default attempts removes both entries instead of writing a zero.
    service.saveAttempts({});
    EXPECT_TRUE(keychain->snapshot().empty());
}

TEST(AppLockState, TimeoutsAndLockoutArithmetic) {
    // 45 matches no timeout and falls back to immediately; it is not rounded to thirtySeconds or
    // oneMinute.
    EXPECT_EQ(appLockTimeoutFromSeconds(45), AppLockTimeout::immediately);
    EXPECT_EQ(appLockTimeoutFromSeconds(60), AppLockTimeout::oneMinute);
    EXPECT_EQ(appLockTimeoutFromSeconds(300), AppLockTimeout::fiveMinutes);
    EXPECT_EQ(toString(AppLockTimeout::thirtySeconds), "AppLockTimeout.thirtySeconds");
    AppLockState s;
    const auto now = DateTime::fromMicrosecondsSinceEpoch(10'000'000, false);
    EXPECT_FALSE(s.isLockedOut(now));
    EXPECT_EQ(s.lockoutRemainingSeconds(now), 0);
    s.lockoutUntil = DateTime::fromMicrosecondsSinceEpoch(39'500'000, false);
    EXPECT_TRUE(s.isLockedOut(now));
    EXPECT_EQ(s.lockoutRemainingSeconds(now), 29);  // 29.5 truncated
    // The end of the lockout is exclusive: at that very instant the lock is already lifted.
    EXPECT_FALSE(s.isLockedOut(*s.lockoutUntil));
    // At 50 s the end at 39.5 s has passed, and the negative difference is reported as 0.
    EXPECT_EQ(s.lockoutRemainingSeconds(DateTime::fromMicrosecondsSinceEpoch(50'000'000, false)), 0);
}

}  // namespace
}  // namespace qv
