#include "platform/channels/export_file_saver_io.h"

#include "core/files/atomic_file_writer.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>
#include <string_view>

namespace qv::export_io {

namespace {
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
}  // namespace

void ensureParentDirectory(const std::string& path) {
    const QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the folder " + dir.toStdString());
}

// Exports hold the whole ledger in clear text even when the database is encrypted: the temporary file
// is owner-only from its creation, and so is the file it becomes.
void writeFile(const std::string& path, const QByteArray& bytes) {
    ensureParentDirectory(path);
    writeFileAtomically(path, viewOf(bytes));
}

ChunkWriter::ChunkWriter(const std::string& path) {
    ensureParentDirectory(path);
    file_ = std::make_unique<AtomicFileWriter>(path);
}

ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::append(const QByteArray& chunk) {
    file_->append(viewOf(chunk));
}

void ChunkWriter::close() {
    file_->commit();
}

void ChunkWriter::discard() noexcept {
    file_->discard();
}

}  // namespace qv::export_io
