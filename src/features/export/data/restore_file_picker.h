#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

class ChannelRegistry;

enum class RestoreFileKind : std::uint8_t { json, sqlite, encrypted };
// "RestoreFileKind.json".
std::string toString(RestoreFileKind kind);

struct PickedRestoreFile {
    std::string name;  // as the open panel reports it
    QByteArray bytes;  // the whole content
};

// The largest file of each kind that a restore reads. A JSON export of a large ledger (200 accounts, 5,000
// assets, 200,000 activities, 500,000 quotes) is about 350 MB: a bundle gets three times that, and an image,
// which also carries the derived tables, twice the bundle's. A larger file is no export of this program.
inline constexpr std::int64_t kMaxRestoreBundleBytes = std::int64_t(1) << 30;    // 1 GiB
inline constexpr std::int64_t kMaxRestoreImageBytes = std::int64_t(2) << 30;     // 2 GiB
// A password backup holds either of them, sealed: 54 bytes of header and tag around the payload.
inline constexpr std::int64_t kMaxRestoreBackupBytes = kMaxRestoreImageBytes + 54;
std::int64_t restoreFileLimit(RestoreFileKind kind);

// A restore file larger than its kind's limit; nothing of it was read.
class RestoreFileTooLargeException : public std::runtime_error {
public:
    explicit RestoreFileTooLargeException(std::int64_t limitBytes);
    std::int64_t limitBytes() const { return limitBytes_; }

private:
    std::int64_t limitBytes_;
};

// The file's whole content, at most `limitBytes`: a larger file is refused by its size before anything is
// read, and one that grows while it is read stops at the limit. Throws std::runtime_error when unreadable.
QByteArray readRestoreFile(const QString& path, std::int64_t limitBytes);

class RestoreFilePicker {
public:
    virtual ~RestoreFilePicker() = default;
    // Nothing when the panel is cancelled; a file that cannot be read fails the future.
    virtual QFuture<std::optional<PickedRestoreFile>> pick(RestoreFileKind kind) = 0;
};

// The host's open panel with one type group per kind; the chosen file is read whole on a worker, so a
// large image never holds up the window, within the limit of its kind.
class FileSelectorRestoreFilePicker final : public RestoreFilePicker {
public:
    explicit FileSelectorRestoreFilePicker(const ChannelRegistry& channels) : channels_(channels) {}
    QFuture<std::optional<PickedRestoreFile>> pick(RestoreFileKind kind) override;

private:
    const ChannelRegistry& channels_;
};

extern const Provider<std::shared_ptr<RestoreFilePicker>> restoreFilePickerProvider;

}  // namespace qv
