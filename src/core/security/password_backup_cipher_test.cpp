/*
 * Checks the sealed backup container from the outside: its byte layout, the password rules, the
 * message for each kind of bad input, opening in place and the worker forms. Most tests share one
 * cipher with a low iteration count and compare either the reopened payload or the text failureOf
 * returns. The last test uses the default count and also has a Python script open the file, so a
 * format change made to sealing and opening alike still shows.
 */
#include "core/security/password_backup_cipher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Few iterations keep the table tests fast; the format does not depend on the count.
const PasswordBackupCipher fast(1000);
const QString kPassword = QStringLiteral("correct horse");

// Turns the outcome of f into text, so that one table can expect success and failure alike. Other
// exception types are not caught here and fail the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BackupCipherException& e) {
        return e.message();
    }
    return "<no failure>";
}

TEST(PasswordBackupCipherTest, ASealedPayloadOpensAndEveryFileIsFreshlySalted) {
    const QByteArray payload = QByteArrayLiteral("{\"schemaVersion\":1}");
    const QByteArray a = fast.encrypt(payload, kPassword);
    const QByteArray b = fast.encrypt(payload, kPassword);
    // The overhead is magic 10 + salt 16 + nonce 12 + tag 16 = 54 bytes. GCM adds no padding, so
    // this 19-byte payload gives 73 bytes.
    EXPECT_EQ(a.size(), 54 + payload.size());
    EXPECT_TRUE(a.startsWith("QUENVALBK1"));
    EXPECT_NE(a.mid(10, 28), b.mid(10, 28));  // salt and nonce
    EXPECT_NE(a, b);
    EXPECT_EQ(fast.decrypt(a, kPassword), payload);
    EXPECT_EQ(fast.decrypt(b, kPassword), payload);
    // One byte of payload is the smallest file that opens.
    EXPECT_EQ(fast.decrypt(fast.encrypt("x", kPassword), kPassword), "x");
}

TEST(PasswordBackupCipherTest, PasswordRulesApplyWhenSealingOnly) {
    // Each of the four code points takes a surrogate pair, so four visible characters just meet
    // the minimum of 8.
    const QString astral = QString::fromUcs4(U"\U0001F600\U0001F601\U0001F602\U0001F603");  // 8 UTF-16 units
    struct Case {
        QString password;
        std::string failure;
    } cases[] = {
        {QStringLiteral("1234567"), "备份密码至少需要 8 个字符。"},
        {QStringLiteral("12345678"), "<no failure>"},
        {astral, "<no failure>"},
        {QString(4096, QChar('a')), "<no failure>"},
        {QString(4097, QChar('a')), "备份密码过长。"},
        {QString(2049, QChar(0x00E9)), "备份密码过长。"},  // 2049 characters, 4098 UTF-8 bytes
    };
    // Sealing and opening share one lambda: a row reports no failure only if the accepted password
    // also opens its own file.
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { fast.decrypt(fast.encrypt("data", c.password), c.password); }), c.failure)
            << c.password.size();
    // A short password is still tried on opening: it fails by the tag only.
    const QByteArray sealed = fast.encrypt("data", kPassword);
    EXPECT_EQ(failureOf([&] { fast.decrypt(sealed, "abc"); }), "密码错误或备份已损坏。");
}

// Sealing nothing would give exactly 54 bytes, a length that decrypt refuses as incomplete.
TEST(PasswordBackupCipherTest, AnEmptyPayloadIsRefusedSoNoUnopenableFileIsReportedSaved) {
    EXPECT_EQ(failureOf([&] { fast.encrypt(QByteArray(), kPassword); }), "备份内容为空，无法加密。");
}

TEST(PasswordBackupCipherTest, DamagedWrongOrForeignInputsFailWithTheirMessage) {
    const QByteArray sealed = fast.encrypt(QByteArrayLiteral("ledger bytes"), kPassword);
    // Returns the sealed bytes with the lowest bit of one byte inverted. Writing through
    // operator[] detaches the copy, so sealed stays intact for the other rows.
    const auto flipped = [&](qsizetype at) {
        QByteArray copy = sealed;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    const std::string wrong = "密码错误或备份已损坏。";
    // The 12-byte payload makes sealed 66 bytes long: salt at 10 to 25, nonce at 26 to 37,
    // ciphertext at 38 to 49, tag at 50 to 65. Cut by one byte, it still exceeds 54 and so fails
    // by the tag, not by its length.
    struct Case {
        const char* what;
        QByteArray bytes;
        QString password;
        std::string failure;
    } cases[] = {
        {"wrong password", sealed, QStringLiteral("incorrect horse"), wrong},
        {"salt byte", flipped(12), kPassword, wrong},
        {"nonce byte", flipped(30), kPassword, wrong},
        {"ciphertext byte", flipped(40), kPassword, wrong},
        {"last tag byte", flipped(sealed.size() - 1), kPassword, wrong},
        {"magic byte", flipped(0), kPassword, "不是 Quenvale 加密备份文件。"},
        {"plain JSON", QByteArrayLiteral("{\"schemaVersion\":1}"), kPassword, "不是 Quenvale 加密备份文件。"},
        {"shorter than the magic", QByteArrayLiteral("QUEN"), kPassword, "不是 Quenvale 加密备份文件。"},
        {"header and tag only", sealed.left(54), kPassword, "加密备份文件不完整。"},
        {"truncated to the magic", sealed.left(10), kPassword, "加密备份文件不完整。"},
        {"truncated by one byte", sealed.left(sealed.size() - 1), kPassword, wrong},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf([&] { fast.decrypt(c.bytes, c.password); }), c.failure) << c.what;
    // The check needs all 10 bytes of the magic and nothing more: the bare magic passes here,
    // though decrypt calls it incomplete.
    EXPECT_FALSE(PasswordBackupCipher::looksEncrypted("QUENVALBK"));
    EXPECT_TRUE(PasswordBackupCipher::looksEncrypted("QUENVALBK1"));
}

TEST(PasswordBackupCipherTest, AContainerHandedOverIsOpenedInItsOwnBuffer) {
    // Large enough that a second copy would show as a second allocation.
    const QByteArray payload(8 << 20, 'p');
    QByteArray sealed = fast.encrypt(payload, kPassword);
    // Taken before the move. constData does not detach, so this is the address of the very buffer
    // handed over.
    const char* buffer = sealed.constData();
    const QByteArray opened = fast.decrypt(std::move(sealed), kPassword);
    EXPECT_EQ(opened, payload);
    // No copy of the file was made: the payload sits where the ciphertext was, or moved to the front.
    EXPECT_GE(opened.constData(), buffer);
    // The ciphertext starts at offset 38 (10 + 16 + 12), the furthest point at which a payload
    // decrypted in place begins.
    EXPECT_LE(opened.constData(), buffer + 38);

    // A valid header before a large body that is not ours: the usual message, and nothing of it kept.
    QByteArray forged = fast.encrypt("x", kPassword).left(38) + QByteArray(8 << 20, 'z');
    EXPECT_EQ(failureOf([&] { fast.decrypt(std::move(forged), kPassword); }), "密码错误或备份已损坏。");
    // Reading forged after the move is intended: the call must empty the caller's array even when
    // it throws, so no unauthenticated plaintext is left in it.
    EXPECT_TRUE(forged.isEmpty());
    // Shared bytes are left as they were.
    const QByteArray shared = fast.encrypt(payload, kPassword);
    // Copying a QByteArray only adds a reference, so decrypting in this buffer would also
    // overwrite what shared sees.
    QByteArray alias = shared;
    EXPECT_EQ(fast.decrypt(std::move(alias), kPassword), payload);
    EXPECT_TRUE(shared.startsWith("QUENVALBK1"));
    EXPECT_EQ(fast.decrypt(shared, kPassword), payload);
    // The temporary is the sole reference to its bytes, as decryptAsync asks; result() blocks
    // until the worker is done.
    EXPECT_EQ(fast.decryptAsync(fast.encrypt(payload, kPassword), kPassword).result(), payload);
}

TEST(PasswordBackupCipherTest, TheRealDerivationRunsOnAWorkerAndAStandardToolOpensTheFile) {
    const PasswordBackupCipher cipher;
    // QByteArrayLiteral takes its length from the literal, so the embedded NUL and the bytes after
    // it belong to the payload.
    const QByteArray payload = QByteArrayLiteral("SQLite format 3\0 and then some image bytes");
    QFuture<QByteArray> sealing = cipher.encryptAsync(payload, kPassword);
    sealing.waitForFinished();
    const QByteArray sealed = sealing.result();
    // The failure arrives as the cipher's own exception.
    QFuture<QByteArray> opening = cipher.decryptAsync(sealed, QStringLiteral("not the password"));
    std::string failure = "<opened>";
    // Both calls are inside the try because QFuture rethrows a worker's exception from
    // waitForFinished as well as from result.
    try {
        opening.waitForFinished();
        opening.result();
    } catch (const BackupCipherException& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, "密码错误或备份已损坏。");

    // An independent implementation of the format reads what this one wrote.
    QTemporaryDir dir;
    const QString path = dir.filePath("b.qvbackup");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sealed);
    // Closing flushes the buffered bytes; Python could otherwise read an incomplete file.
    file.close();
    // With -c, the path and the password arrive as argv[1] and argv[2]. AESGCM expects the tag
    // right after the ciphertext, which is the container's own order, so everything from offset 38
    // goes in unsplit.
    const char* checker = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes
data = open(sys.argv[1], 'rb').read()
assert data[:10] == b'QUENVALBK1'
salt, nonce, body = data[10:26], data[26:38], data[38:]
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=210000).derive(sys.argv[2].encode())
sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, body, b'QUENVALBK1'))
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(checker), path, kPassword});
    if (!python.waitForStarted(5000)) GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(python.waitForFinished(30000));
    // Only the missing module skips the test; any other failing exit goes on to the expectations
    // below.
    if (python.exitCode() != 0 && python.readAllStandardError().contains("No module named 'cryptography'"))
        GTEST_SKIP() << "the cryptography module is not installed";
    EXPECT_EQ(python.exitCode(), 0);
    EXPECT_EQ(python.readAllStandardOutput(), payload);
}

}  // namespace
}  // namespace qv
