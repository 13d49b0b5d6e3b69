#pragma once

#include <QByteArray>

#include <memory>
#include <string>

namespace qv {

class AtomicFileWriter;

// Writing export files: folders are created with their parents, and the chosen name only ever names a
// whole file (the older file stays until the new one is complete). Failures throw with the system's reason.
namespace export_io {

void ensureParentDirectory(const std::string& path);
void writeFile(const std::string& path, const QByteArray& bytes);

// A file written chunk by chunk; it takes the final name only on close().
class ChunkWriter {
public:
    explicit ChunkWriter(const std::string& path);
    ~ChunkWriter();
    void append(const QByteArray& chunk);
    // Puts the finished file in place; throws when the data could not be written.
    void close();
    // Drops what was written; the older file stays.
    void discard() noexcept;

private:
    std::unique_ptr<AtomicFileWriter> file_;
};

}  // namespace export_io
}  // namespace qv
