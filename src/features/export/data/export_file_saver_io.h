#pragma once

#include <QByteArray>

#include <memory>
#include <string>

class QFile;

namespace qv {

// Writing export files: folders are created with their parents, an existing file is replaced, and
// failures throw with the system's reason.
namespace export_io {

void ensureParentDirectory(const std::string& path);
void writeFile(const std::string& path, const QByteArray& bytes);

// A file open for appending chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(const std::string& path);
    ~ChunkWriter();
    void append(const QByteArray& chunk);
    // Flushes and closes; throws when the data could not be written.
    void close();

private:
    std::unique_ptr<QFile> file_;
    std::string path_;
};

}  // namespace export_io
}  // namespace qv
