/*
 * Asks the host's file selector for one restore file and reads it whole into memory, up to a byte
 * limit set by its kind. The selector is called on the caller's thread; the path and the limit
 * then go to a worker, which does the reading. Failures of either step reach the caller through
 * the returned future.
 */
#include "features/export/data/restore_file_picker.h"
#include "core/text/number_text.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

nlohmann::json restoreTypeGroup(RestoreFileKind kind) {
    switch (kind) {
        case RestoreFileKind::json:
            return {{"label", "JSON"},
                    {"mimeTypes", {"application/json", "text/json", "text/plain"}},
                    {"extensions", {"json"}}};
        case RestoreFileKind::sqlite:
            return {{"label", "SQLite"},
                    {"mimeTypes", {"application/x-sqlite3", "application/vnd.sqlite3"}},
                    {"extensions", {"sqlite", "db", "sqlite3"}}};
        case RestoreFileKind::encrypted:
            return {{"label", "Quenvale backup"}, {"mimeTypes", {"application/octet-stream"}}, {"extensions", {"qvbackup"}}};
    }
    // Reached only by a value outside the enumerators, such as a cast integer; pick turns the
    // throw into a failed future.
    throw std::invalid_argument("unknown restore file kind");
}

}  // namespace

std::int64_t restoreFileLimit(RestoreFileKind kind) {
    switch (kind) {
        case RestoreFileKind::json: return kMaxRestoreBundleBytes;
        case RestoreFileKind::sqlite: return kMaxRestoreImageBytes;
        case RestoreFileKind::encrypted: return kMaxRestoreBackupBytes;
    }
    // Any other value gets the smallest of the three limits.
    return kMaxRestoreBundleBytes;
}

RestoreFileTooLargeException::RestoreFileTooLargeException(std::int64_t limitBytes)
    : std::runtime_error("The file is larger than " + intText(limitBytes) + " bytes"), limitBytes_(limitBytes) {}

QByteArray readRestoreFile(const QString& path, std::int64_t limitBytes) {
    QFile file(path);
    // Captures by reference, so the error text is taken at the moment of the failure, in opening
    // or in reading.
    const auto unreadable = [&] {
        return std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::ReadOnly)) throw unreadable();
    // Refused by its size alone: a huge file costs neither the time nor the memory of reading it.
    if (file.size() > limitBytes) throw RestoreFileTooLargeException(limitBytes);
    // One buffer of the file's own size. A pipe, or a file that grew since it was measured, is read on
    // in pieces up to the limit.
    QByteArray bytes(qsizetype(file.isSequential() ? 0 : file.size()), Qt::Uninitialized);
    // Counts the bytes really read; the buffer beyond it is uninitialized until the final truncate
    // cuts it off.
    qint64 have = 0;
    // A read may deliver less than asked, so this repeats until the buffer is filled up to `end`
    // (true) or the input ends first (false).
    const auto readInto = [&](qint64 end) {
        while (have < end) {
            const qint64 n = file.read(bytes.data() + have, end - have);
            if (n < 0) throw unreadable();
            if (n == 0) return false;
            have += n;
        }
        return true;
    };
    // A full buffer does not prove the end of the input, so one more byte is probed; for a file of
    // unchanged size the probe finds the end and nothing is resized.
    if (readInto(bytes.size())) {
        for (;;) {
            char probe = 0;
            const qint64 more = file.read(&probe, 1);
            if (more < 0) throw unreadable();
            if (more == 0) break;
            if (have >= limitBytes) throw RestoreFileTooLargeException(limitBytes);
            bytes.resize(qsizetype(have + 1));
            bytes[qsizetype(have++)] = probe;
            // Doubles the buffer, by at least 64 KiB and never past the limit: from a pipe, 1 byte
            // held gives room for 65,537, then 65,538 held for 131,076.
            bytes.resize(qsizetype(std::min<std::int64_t>(limitBytes, have + std::max<std::int64_t>(have, 1 << 16))));
            if (!readInto(bytes.size())) break;
        }
    }
    bytes.truncate(qsizetype(have));
    return bytes;
}

std::string toString(RestoreFileKind kind) {
    switch (kind) {
        case RestoreFileKind::json: return "RestoreFileKind.json";
        case RestoreFileKind::sqlite: return "RestoreFileKind.sqlite";
        case RestoreFileKind::encrypted: return "RestoreFileKind.encrypted";
    }
    return "RestoreFileKind.unknown";
}

QFuture<std::optional<PickedRestoreFile>> FileSelectorRestoreFilePicker::pick(RestoreFileKind kind) {
    using Result = std::optional<PickedRestoreFile>;
    try {
        const nlohmann::json args = {{"typeGroups", nlohmann::json::array({restoreTypeGroup(kind)})}};
        const nlohmann::json answer = channels_.invoke(channels::kFileSelector, "openFile", args);
        // An answer without a path counts as a cancelled panel: a finished future with no file,
        // not an error.
        if (!answer.is_string() || answer.get<std::string>().empty()) return QtFuture::makeReadyFuture(Result());
        const QString path = QString::fromStdString(answer.get<std::string>());
        // The worker holds its own copies of path and limit and no pointer to the picker, which
        // may be gone before the read ends.
        return QtConcurrent::run([path, limit = restoreFileLimit(kind)]() -> Result {
            return PickedRestoreFile{QFileInfo(path).fileName().toStdString(), readRestoreFile(path, limit)};
        });
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}

const Provider<std::shared_ptr<RestoreFilePicker>> restoreFilePickerProvider{
    "restoreFilePickerProvider", [](Ref& ref) -> std::shared_ptr<RestoreFilePicker> {
        // The picker keeps only a reference to the registry, so the registry must outlive it.
        return std::make_shared<FileSelectorRestoreFilePicker>(*ref.watch(channelRegistryProvider));
    }};

}  // namespace qv
