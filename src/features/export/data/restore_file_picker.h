#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>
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

class RestoreFilePicker {
public:
    virtual ~RestoreFilePicker() = default;
    // Nothing when the panel is cancelled; a file that cannot be read fails the future.
    virtual QFuture<std::optional<PickedRestoreFile>> pick(RestoreFileKind kind) = 0;
};

// The host's open panel with one type group per kind; the chosen file is read whole on a worker, so a
// large image never holds up the window.
class FileSelectorRestoreFilePicker final : public RestoreFilePicker {
public:
    explicit FileSelectorRestoreFilePicker(const ChannelRegistry& channels) : channels_(channels) {}
    QFuture<std::optional<PickedRestoreFile>> pick(RestoreFileKind kind) override;

private:
    const ChannelRegistry& channels_;
};

extern const Provider<std::shared_ptr<RestoreFilePicker>> restoreFilePickerProvider;

}  // namespace qv
