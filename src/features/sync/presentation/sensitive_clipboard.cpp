/*
 * Copies a secret to the system clipboard, remembers its SHA-256 digest and starts a one-shot
 * timer. When the timer fires, the current clipboard text is hashed and cleared only if the
 * digests agree. The provider hands out one shared object, so the timer does not depend on a page.
 */
#include "features/sync/presentation/sensitive_clipboard.h"

#include "features/sync/session/sync_timers.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>

namespace qv {

namespace {
QByteArray clipboardDigest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}
}  // namespace

SensitiveClipboard::SensitiveClipboard(std::shared_ptr<SyncTimers> timers) : timers_(std::move(timers)) {}

SensitiveClipboard::~SensitiveClipboard() = default;

void SensitiveClipboard::copy(const QString& secret) {
    QGuiApplication::clipboard()->setText(secret);
    digest_ = clipboardDigest(secret);
    timer_ = timers_->once(std::chrono::duration_cast<std::chrono::milliseconds>(kClearAfter),
                           [this] { clearIfStillThere(); });
}

// An empty digest means nothing is being tracked, and the clipboard is then left alone. Digest and
// timer are dropped in either case, which ends `pending()`.
void SensitiveClipboard::clearIfStillThere() {
    // Something the user copied since stays.
    if (!digest_.isEmpty() && clipboardDigest(QGuiApplication::clipboard()->text()) == digest_)
        QGuiApplication::clipboard()->clear();
    digest_.clear();
    // Dropping the timer from inside its own callback is allowed.
    timer_.reset();
}

const Provider<std::shared_ptr<SensitiveClipboard>> sensitiveClipboardProvider{
    "sensitiveClipboardProvider",
    [](Ref&) { return std::make_shared<SensitiveClipboard>(eventLoopSyncTimers()); }};

}  // namespace qv
