#pragma once

#include "core/async/stream.h"

#include <QByteArray>
#include <QFuture>

#include <functional>
#include <optional>
#include <string>

namespace qv {

class ChannelRegistry;

struct SavedExport {
    std::string path;
};

// A file an export produced, ready to be saved.
struct ExportedFile {
    std::string fileName;
    QByteArray bytes;
    std::string mimeType;
};

// Saves export files through the host's save panel, or without asking into the exports folder.
// File-system errors reach the caller; a cancelled panel gives nothing. A name only ever names a whole
// file: a failed or killed save leaves the older file.
class ExportFileSaver {
public:
    // `documentsDirectory` gives the platform's documents folder.
    ExportFileSaver(const ChannelRegistry* channels, std::function<std::string()> documentsDirectory);

    QFuture<std::optional<SavedExport>> saveFile(const QByteArray& bytes, const std::string& suggestedName) const;
    // Writes every chunk as it arrives; the file takes its name only once the stream has ended. A failing
    // stream fails the save and leaves the older file of that name as it was.
    QFuture<std::optional<SavedExport>> saveFileStream(const Stream<QByteArray>& chunks,
                                                       const std::string& suggestedName) const;
    // Into "<documents>/Quenval/exports", replacing a file of the same name. Only the name's last
    // part is used, so no name can leave that folder.
    QFuture<SavedExport> saveFileAutomatically(const QByteArray& bytes, const std::string& fileName) const;

    // The extension the panel offers: the part after the last ".", or the whole name without one.
    static std::string extensionOf(const std::string& suggestedName);
    static std::string exportsDirectory(const std::string& documentsDirectory);

private:
    std::optional<std::string> askForPath(const std::string& suggestedName) const;

    const ChannelRegistry* channels_;
    std::function<std::string()> documentsDirectory_;
};

}  // namespace qv
