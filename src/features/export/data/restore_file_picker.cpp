#include "features/export/data/restore_file_picker.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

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
    throw std::invalid_argument("unknown restore file kind");
}

}  // namespace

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
        if (!answer.is_string() || answer.get<std::string>().empty()) return QtFuture::makeReadyFuture(Result());
        const QString path = QString::fromStdString(answer.get<std::string>());
        return QtConcurrent::run([path]() -> Result {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
            return PickedRestoreFile{QFileInfo(path).fileName().toStdString(), file.readAll()};
        });
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}

const Provider<std::shared_ptr<RestoreFilePicker>> restoreFilePickerProvider{
    "restoreFilePickerProvider", [](Ref& ref) -> std::shared_ptr<RestoreFilePicker> {
        return std::make_shared<FileSelectorRestoreFilePicker>(*ref.watch(channelRegistryProvider));
    }};

}  // namespace qv
