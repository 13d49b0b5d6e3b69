#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QString>
#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv {

class ChannelRegistry;

// A chosen CSV file: its name without the folder and its undecoded content. A file over the import's size
// limit is never loaded: it comes without bytes and marked too large.
struct PickedCsvFile {
    std::string name;
    QByteArray bytes;
    bool tooLarge = false;
};

// Reads the file at `path` (picked or dropped): the size is checked before anything is read, and the content
// is read in blocks that stop past the limit, so a file that grows meanwhile is not loaded whole either.
// Throws when the file cannot be read.
PickedCsvFile readCsvFile(const QString& path);

class CsvFilePicker {
public:
    virtual ~CsvFilePicker() = default;
    // Nothing when the user cancels.
    virtual QFuture<std::optional<PickedCsvFile>> pick() = 0;
};

// Over the host's open panel: one filter "CSV" for .csv and .txt files.
class FileSelectorCsvFilePicker : public CsvFilePicker {
public:
    explicit FileSelectorCsvFilePicker(const ChannelRegistry& channels) : channels_(channels) {}
    QFuture<std::optional<PickedCsvFile>> pick() override;

private:
    const ChannelRegistry& channels_;
};

extern const Provider<std::shared_ptr<CsvFilePicker>> csvFilePickerProvider;

}  // namespace qv
