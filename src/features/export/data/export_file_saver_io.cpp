/*
 * Writes export bytes to disk, in one call through writeFile or piece by piece through
 * ChunkWriter. Both create the parent folder first, then open the target truncated and owner-only,
 * and report a failed open or write as std::runtime_error.
 */
#include "features/export/data/export_file_saver_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace qv::export_io {

namespace export_io_impl {
// Exports hold the whole ledger in clear text even when the database is encrypted: owner only.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool openOwnerOnly(QFile& file) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly)) return false;
    // A file that existed keeps its old mode through open: narrow it as well.
    return file.setPermissions(kOwnerOnly);
}

[[noreturn]] void fail(const std::string& what, const std::string& path, const QFile& file) {
    throw std::runtime_error(what + " " + path + ": " + file.errorString().toStdString());
}
}  // namespace export_io_impl
using namespace export_io_impl;

void ensureParentDirectory(const std::string& path) {
    const QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the folder " + dir.toStdString());
}

void writeFile(const std::string& path, const QByteArray& bytes) {
    ensureParentDirectory(path);
    QFile file(QString::fromStdString(path));
    if (!openOwnerOnly(file)) fail("Cannot write", path, file);
    // A short count and the -1 of an error both differ from the size, so either one throws.
    if (file.write(bytes) != bytes.size()) fail("Cannot write", path, file);
    // QFile buffers writes, and close() returns no result, so flushing first lets a late error
    // such as a full disk be noticed.
    if (!file.flush()) fail("Cannot write", path, file);
    file.close();
}

ChunkWriter::ChunkWriter(const std::string& path)
    : file_(std::make_unique<QFile>(QString::fromStdString(path))), path_(path) {
    ensureParentDirectory(path);
    if (!openOwnerOnly(*file_)) fail("Cannot write", path_, *file_);
}

ChunkWriter::~ChunkWriter() {
    // Covers a writer dropped without close(). A failed flush goes unreported here, so callers
    // that need the outcome must call close() themselves.
    if (file_->isOpen()) {
        file_->flush();
        file_->close();
    }
}

void ChunkWriter::append(const QByteArray& chunk) {
    if (file_->write(chunk) != chunk.size()) fail("Cannot write", path_, *file_);
}

void ChunkWriter::close() {
    if (!file_->isOpen()) return;
    // The result is held until the file is closed, so the handle is released even when this
    // throws.
    const bool flushed = file_->flush();
    file_->close();
    if (!flushed) fail("Cannot write", path_, *file_);
}

}  // namespace qv::export_io
