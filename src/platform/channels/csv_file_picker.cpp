/*
 * Turns the host's open panel into a future of a file's content. `pick` asks the panel through the
 * channel registry on the calling thread, then hands the chosen path to a worker that runs
 * `readCsvFile`. Failures of either step travel in the future, so a caller handles errors in one
 * place.
 */
#include "platform/channels/csv_file_picker.h"

#include "core/files/csv_file_limit.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace qv {

PickedCsvFile readCsvFile(const QString& path) {
    constexpr qint64 limit = static_cast<qint64>(kMaxCsvFileBytes);
    PickedCsvFile picked;
    picked.name = QFileInfo(path).fileName().toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    // A file of exactly the limit passes; one byte more is refused.
    if (file.size() > limit) {
        picked.tooLarge = true;
        return picked;
    }
    constexpr qint64 block = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(block);
        // An empty block is either a read error or an end that `atEnd` did not report; without the
        // break the loop could spin forever.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
            break;
        }
        picked.bytes.append(chunk);
        // Checked after each append, so at most one block of 1 MiB is held beyond the limit before
        // everything is dropped.
        if (picked.bytes.size() > limit) {
            picked.bytes.clear();
            picked.tooLarge = true;
            return picked;
        }
    }
    return picked;
}

QFuture<std::optional<PickedCsvFile>> FileSelectorCsvFilePicker::pick() {
    using Result = std::optional<PickedCsvFile>;
    try {
        const nlohmann::json args = {
            {"typeGroups",
             nlohmann::json::array(
                 {{{"label", "CSV"}, {"extensions", {"csv", "txt"}}, {"mimeTypes", {"text/csv", "text/plain"}}}})}};
        const nlohmann::json answer = channels_.invoke(channels::kFileSelector, "openFile", args);
        // Any answer that is not a string, such as null, counts as a cancel.
        if (!answer.is_string()) return QtFuture::makeReadyFuture(Result());
        // The panel answers on the UI thread; the file is read on a worker, so a large one holds nothing up.
        return QtConcurrent::run([path = QString::fromStdString(answer.get<std::string>())] {
            return Result(readCsvFile(path));
        });
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}

const Provider<std::shared_ptr<CsvFilePicker>> csvFilePickerProvider{
    "csvFilePickerProvider", [](Ref& ref) -> std::shared_ptr<CsvFilePicker> {
        // The picker keeps only a reference, so the registry must outlive it.
        return std::make_shared<FileSelectorCsvFilePicker>(*ref.watch(channelRegistryProvider));
    }};

}  // namespace qv
