/*
 * Asks the host for one CSV or text file and hands back its name and raw bytes. The channel call,
 * the read and the wrapping all happen inside pick(), so the future it returns is already
 * finished. An exception on the way becomes a failed future instead of leaving pick().
 */
#include "features/import/data/csv_file_picker.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>

#include <stdexcept>

namespace qv {

QFuture<std::optional<PickedCsvFile>> FileSelectorCsvFilePicker::pick() {
    using Result = std::optional<PickedCsvFile>;
    try {
        const nlohmann::json args = {
            {"typeGroups",
             nlohmann::json::array(
                 {{{"label", "CSV"}, {"extensions", {"csv", "txt"}}, {"mimeTypes", {"text/csv", "text/plain"}}}})}};
        const nlohmann::json answer = channels_.invoke(channels::kFileSelector, "openFile", args);
        // An answer that is not a string, such as null, counts as a cancelled choice.
        if (!answer.is_string()) return QtFuture::makeReadyFuture(Result());
        const QString path = QString::fromStdString(answer.get<std::string>());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        PickedCsvFile picked{QFileInfo(path).fileName().toStdString(), file.readAll()};
        return QtFuture::makeReadyFuture(Result(std::move(picked)));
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
