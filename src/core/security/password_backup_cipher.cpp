/*
 * Encrypts a backup with a password and decrypts it again, using AES-256-GCM and a key derived by
 * PBKDF2. The container is the magic, the salt, the nonce, the ciphertext and the tag, in that
 * order, and decrypt cuts it apart by the same lengths. Both directions derive the key, set up a
 * context with gcmContext, run the data through cipherInPieces and finish with the tag. The async
 * versions run the same functions on a worker thread.
 */
#include "core/security/password_backup_cipher.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qv {
namespace backup_cipher_impl {

constexpr int kKeyLength = 32;

// Lets unique_ptr free the context on every path, including the throws during setup.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void cryptoFailure(const char* step) {
    throw std::runtime_error(std::string("backup cipher: ") + step + " failed");
}

const unsigned char* bytesOf(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}
unsigned char* bytesOf(QByteArray& a) {
    return reinterpret_cast<unsigned char*>(a.data());
}

QByteArray randomBytes(int length) {
    QByteArray out(length, '\0');
    if (RAND_bytes(bytesOf(out), length) != 1) cryptoFailure("random source");
    return out;
}

// Wipes key material before the buffer is released.
struct KeyGuard {
    // A reference, so the guard must be declared after its buffer: it is then destroyed first and
    // wipes bytes that still exist, also when an exception unwinds.
    QByteArray& key;
    ~KeyGuard() { OPENSSL_cleanse(key.data(), size_t(key.size())); }
};

}  // namespace backup_cipher_impl
using namespace backup_cipher_impl;

// Marks the format and is also authenticated as associated data, so changing it makes existing
// backups unreadable.
const QByteArray& PasswordBackupCipher::magic() {
    static const QByteArray value = QByteArrayLiteral("QUENVALBK1");
    return value;
}

bool PasswordBackupCipher::looksEncrypted(const QByteArray& bytes) {
    return bytes.size() >= magic().size() && bytes.startsWith(magic());
}

// Salt, password and iteration count all shape the key, so decryption needs the same count that
// encryption used.
QByteArray PasswordBackupCipher::deriveKey(const QByteArray& password, const QByteArray& salt) const {
    QByteArray key(kKeyLength, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytesOf(salt), int(salt.size()), iterations_,
                          EVP_sha256(), kKeyLength, bytesOf(key)) != 1)
        cryptoFailure("key derivation");
    return key;
}

namespace backup_cipher_impl {

// An AES-256-GCM context keyed for one direction, the magic already fed as associated data.
CipherContext gcmContext(bool encrypt, const QByteArray& key, const QByteArray& nonce) {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) cryptoFailure("context");
    const int enc = encrypt ? 1 : 0;
    // Done in two steps because the nonce length must be set after the cipher is chosen and before
    // the nonce is read.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, PasswordBackupCipher::kNonceLength, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), enc) != 1)
        cryptoFailure("cipher setup");
    int len = 0;
    const QByteArray& ad = PasswordBackupCipher::magic();
    // A null output marks the bytes as associated data: the tag covers them but they are not
    // encrypted. This has to come before any payload.
    if (EVP_CipherUpdate(ctx.get(), nullptr, &len, bytesOf(ad), int(ad.size())) != 1) cryptoFailure("associated data");
    return ctx;
}

// EVP takes int lengths: large payloads go in pieces. The bytes written.
qsizetype cipherInPieces(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, qsizetype length,
                         const char* step) {
    qsizetype done = 0;
    int len = 0;
    while (done < length) {
        // At most 1 GiB at a time, which fits an int; 2.5 GiB goes as 1, 1 and 0.5. The context
        // carries its state across pieces, so the result and the tag are the same as for a single
        // call.
        const int piece = int(std::min<qsizetype>(length - done, 1 << 30));
        if (EVP_CipherUpdate(ctx, out + done, &len, in + done, piece) != 1) cryptoFailure(step);
        done += len;
    }
    return done;
}

}  // namespace backup_cipher_impl

QByteArray PasswordBackupCipher::encrypt(const QByteArray& payload, const QString& password) const {
    // This limit counts UTF-16 units, the later one UTF-8 bytes: eight Chinese characters of three
    // bytes each pass here and count as 24 there.
    if (password.size() < 8) throw BackupCipherException("备份密码至少需要 8 个字符。");
    QByteArray secret = password.toUtf8();
    KeyGuard secretGuard{secret};
    if (secret.size() > 4096) throw BackupCipherException("备份密码过长。");
    if (payload.isEmpty()) throw BackupCipherException("备份内容为空，无法加密。");

    // Salt and nonce are new for each call, so the same payload and password give a different
    // container every time. GCM must not see a nonce twice under one key.
    const QByteArray salt = randomBytes(kSaltLength);
    const QByteArray nonce = randomBytes(kNonceLength);
    QByteArray key = deriveKey(secret, salt);
    KeyGuard keyGuard{key};

    const CipherContext ctx = gcmContext(true, key, nonce);

    QByteArray out;
    out.reserve(magic().size() + kSaltLength + kNonceLength + payload.size() + kTagLength);
    out.append(magic()).append(salt).append(nonce);
    const qsizetype head = out.size();
    // GCM ciphertext is as long as the payload, so the space is known beforehand and the cipher
    // writes straight into the container.
    out.resize(head + payload.size());
    const qsizetype done =
        cipherInPieces(ctx.get(), bytesOf(payload), bytesOf(out) + head, payload.size(), "encryption");
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytesOf(out) + head + done, &len) != 1) cryptoFailure("encryption");
    QByteArray tag(kTagLength, '\0');
    // The tag exists only after the final call.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, bytesOf(tag)) != 1) cryptoFailure("tag");
    out.append(tag);
    return out;
}

QByteArray PasswordBackupCipher::decrypt(const QByteArray& container, const QString& password) const {
    // The copy shares its bytes until the in-place decryption writes to it and detaches it, so the
    // caller's container stays as it was.
    return decrypt(QByteArray(container), password);
}

QByteArray PasswordBackupCipher::decrypt(QByteArray&& container, const QString& password) const {
    if (!looksEncrypted(container)) throw BackupCipherException("不是 Quenvale 加密备份文件。");
    const qsizetype overhead = magic().size() + kSaltLength + kNonceLength + kTagLength;
    // Equality is refused too: it would mean an empty payload, which encrypt does not produce.
    // Past this check, length is at least 1.
    if (container.size() <= overhead) throw BackupCipherException("加密备份文件不完整。");
    const QByteArray salt = container.mid(magic().size(), kSaltLength);
    const QByteArray nonce = container.mid(magic().size() + kSaltLength, kNonceLength);
    const qsizetype start = magic().size() + kSaltLength + kNonceLength;
    const qsizetype length = container.size() - overhead;
    // Copied out before the container is changed.
    QByteArray tag = container.right(kTagLength);

    QByteArray secret = password.toUtf8();
    KeyGuard secretGuard{secret};
    QByteArray key = deriveKey(secret, salt);
    KeyGuard keyGuard{key};

    const CipherContext ctx = gcmContext(false, key, nonce);
    // In place: the payload takes the ciphertext's bytes, so a large file is held once, not twice.
    unsigned char* data = bytesOf(container) + start;
    // The bytes written here are unverified until the final call below has compared the tag.
    const qsizetype done = cipherInPieces(ctx.get(), data, data, length, "decryption");
    int len = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, bytesOf(tag)) != 1) cryptoFailure("tag");
    // A wrong password and a damaged file both end here and cannot be told apart, hence the shared
    // message.
    if (EVP_DecryptFinal_ex(ctx.get(), data + done, &len) != 1) {
        // Nothing of an unauthenticated payload leaves this function.
        OPENSSL_cleanse(container.data(), size_t(container.size()));
        container.clear();
        throw BackupCipherException("密码错误或备份已损坏。");
    }
    // The tag is cut off first, while start + length still marks the payload's end; then the
    // header goes and the payload moves to the front.
    container.truncate(start + length);
    container.remove(0, start);
    return std::move(container);
}

namespace {

// On a pool thread; the caller gets the operation's own exception, not a wrapper.
template <class F>
QFuture<QByteArray> backupCipherOnWorker(F f) {
    return QtConcurrent::run([f = std::move(f)](QPromise<QByteArray>& promise) mutable {
        try {
            promise.addResult(f());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

}  // namespace

QFuture<QByteArray> PasswordBackupCipher::encryptAsync(const QByteArray& payload, const QString& password) const {
    // Captures copies of the cipher, the payload and the password, so the caller may drop its own
    // before the worker runs.
    return backupCipherOnWorker([self = *this, payload, password] { return self.encrypt(payload, password); });
}

QFuture<QByteArray> PasswordBackupCipher::decryptAsync(QByteArray container, const QString& password) const {
    // Moves the container through to the rvalue decrypt, which can then work in the same buffer
    // when nobody else shares it. The lambda is mutable because that move changes its capture.
    return backupCipherOnWorker([self = *this, container = std::move(container), password]() mutable {
        return self.decrypt(std::move(container), password);
    });
}

}  // namespace qv
