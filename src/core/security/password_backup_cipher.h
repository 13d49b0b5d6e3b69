#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <stdexcept>
#include <string>

namespace qv {

// A backup that cannot be sealed or opened; the message is shown to the user as it is.
class BackupCipherException : public std::runtime_error {
public:
    explicit BackupCipherException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// Seals a backup payload under a password into the ".qvbackup" container:
//   magic "QUENVALBK1" (10) | salt (16) | nonce (12) | AES-256-GCM ciphertext (n) | tag (16),
// the key being PBKDF2-HMAC-SHA-256 (210,000 iterations) over the password's UTF-8 bytes, the magic
// the associated data. Salt and nonce are fresh for every file.
//
// encrypt and decrypt block for the key derivation (a few hundred ms): call the async forms from
// the UI thread, which run the whole operation on a worker.
class PasswordBackupCipher {
public:
    static constexpr int kIterations = 210000;
    static constexpr int kSaltLength = 16;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;
    static const QByteArray& magic();

    explicit PasswordBackupCipher(int iterations = kIterations) : iterations_(iterations) {}

    // Throws BackupCipherException for a password of fewer than 8 UTF-16 units or more than 4096
    // UTF-8 bytes, and for an empty payload (it would give a file that cannot be opened).
    QByteArray encrypt(const QByteArray& payload, const QString& password) const;
    // Throws BackupCipherException: not a container, incomplete, or wrong password / damaged file.
    QByteArray decrypt(const QByteArray& container, const QString& password) const;
    // As above, decrypting in the container's own buffer: the payload costs no second copy of the file.
    QByteArray decrypt(QByteArray&& container, const QString& password) const;

    QFuture<QByteArray> encryptAsync(const QByteArray& payload, const QString& password) const;
    // Pass the container moved in, and hold no other reference to it, for the in-place decryption.
    QFuture<QByteArray> decryptAsync(QByteArray container, const QString& password) const;

    static bool looksEncrypted(const QByteArray& bytes);

private:
    QByteArray deriveKey(const QByteArray& password, const QByteArray& salt) const;

    int iterations_;
};

}  // namespace qv
