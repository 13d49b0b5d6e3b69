/*
 * Replaces a file through a temporary one in the same folder, which keeps the rename within one
 * file system. The constructor creates the temporary file, append() fills it, and commit() syncs,
 * closes and renames it, in that order. An open descriptor in fd_ means the writer is still
 * usable; a non-empty temporary_ means there is a file left to remove.
 */
#include "core/files/atomic_file_writer.h"

#include "core/files/owner_only_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qv {
namespace {

std::atomic<AtomicWriteHook> writeHook{nullptr};

void reach(AtomicWriteStep step) {
    if (const auto hook = writeHook.load(std::memory_order_relaxed)) hook(step);
}

[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

// Large writes go in pieces, so that a kill can land between them as it would on a slow disk.
constexpr std::size_t kPiece = std::size_t(1) << 20;

}  // namespace

void setAtomicWriteHookForTesting(AtomicWriteHook hook) {
    writeHook.store(hook);
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    const std::string name = target.filename().string();
    // A path such as "/" or "dir/" has an empty last component, so there is no name to rename to.
    if (name.empty() || name == "." || name == "..") fail(EISDIR, "Not a file name:", path_);
    const std::filesystem::path dir = target.parent_path();
    // mkstemps creates the file with mode 0600 and a name no one else holds.
    std::string pattern = (dir / ("." + name + ".XXXXXX" + kPartialCopySuffix)).string();
    // mkostemps writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated buffer. The suffix length tells it where the X's end.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkostemps(buffer.data(), int(std::string_view(kPartialCopySuffix).size()), O_CLOEXEC);
    if (fd_ < 0) fail(errno, "Cannot write", path_);
    temporary_.assign(buffer.data());
    reach(AtomicWriteStep::created);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::append(std::string_view bytes) {
    if (fd_ < 0) fail(EBADF, "Cannot write", path_);
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), kPiece);
        const ssize_t n = ::write(fd_, bytes.data(), piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Cannot write", path_);
        }
        // write may take fewer bytes than asked, so the loop advances by what was really written.
        bytes.remove_prefix(std::size_t(n));
        reach(AtomicWriteStep::wrote);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) fail(EBADF, "Cannot write", path_);
    // The data is on the disk before the name says the file is whole.
    if (::fsync(fd_) != 0) fail(errno, "Cannot flush", path_);
    // fd_ is cleared before close, so discard() cannot close the same number again after a
    // failure.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(error, "Cannot write", path_);
    }
    reach(AtomicWriteStep::synced);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(error, "Cannot replace", path_);
    }
    temporary_.clear();
    reach(AtomicWriteStep::renamed);
    // The rename is an entry in the folder, so the folder is synced too for the new name to
    // survive a power loss.
    syncDirectory(std::filesystem::path(path_).parent_path().string());
}

// Can run repeatedly, and does nothing after a successful commit(), which leaves fd_ at -1 and
// temporary_ empty.
void AtomicFileWriter::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFileWriter writer(path);
    writer.append(bytes);
    writer.commit();
}

}  // namespace qv
