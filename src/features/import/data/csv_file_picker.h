#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv {

class ChannelRegistry;

// A chosen CSV file: its name without the folder and its undecoded content.
struct PickedCsvFile {
    std::string name;
    QByteArray bytes;
};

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
