/*
 * Stores objects as files, with writers that take data piece by piece and readers that fetch it by
 * offset. A writer fills a temporary file, and commit moves it to the name that open, size and
 * remove derive from the key through pathOf. Dropping a writer without commit discards its data.
 * Write failures are thrown with the system's error text, while on the reading side an object that
 * cannot be opened is a null pointer and an unknown size an empty optional.
 */
#include "object_files.h"

#include "cloud_crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qv::cloud {
namespace {

// Finished objects are named by a hexadecimal hash, so none of them can begin with this prefix.
constexpr const char* kTemporaryPrefix = ".part-";

// Reads errno, so call it directly after the failed system call, before another one can overwrite
// the value.
std::runtime_error objectFailure(const std::string& what) {
    return std::runtime_error("cloud store: " + what + ": " + std::strerror(errno));
}

class FileObjectReader : public ObjectReader {
public:
    // Takes ownership of the descriptor and closes it on destruction. Copying is deleted because
    // two copies would close the same number twice.
    FileObjectReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    ~FileObjectReader() override { ::close(fd_); }
    FileObjectReader(const FileObjectReader&) = delete;
    FileObjectReader& operator=(const FileObjectReader&) = delete;

    std::int64_t size() const override { return size_; }
    // Fills out with exactly length bytes or returns false. For a file of 100 bytes, offset 90 and
    // length 20, the first pread gives 10 bytes and the next gives 0, so the result is false and
    // out must not be used. pread leaves the file position alone, so calls do not disturb each
    // other.
    bool read(std::int64_t offset, std::size_t length, std::string& out) const override {
        out.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::int64_t size_;
};

}  // namespace

ObjectFiles::ObjectFiles(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        dir_ = std::filesystem::temp_directory_path() / ("qv-cloud-objects-" + randomToken(12));
        // Only a directory made up here is deleted by the destructor; one the caller named stays
        // with its objects.
        owned_ = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw std::runtime_error("cloud store: cannot create " + dir_.string() + ": " + ec.message());
    ::chmod(dir_.c_str(), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
        if (entry.path().filename().string().rfind(kTemporaryPrefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
}

ObjectFiles::~ObjectFiles() {
    if (!owned_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path ObjectFiles::pathOf(const std::string& key) const { return dir_ / sha256Hex(key); }

namespace {

class FileObjectWriter : public ObjectWriter {
public:
    FileObjectWriter(std::filesystem::path dir, std::filesystem::path target)
        : dir_(std::move(dir)), target_(std::move(target)),
          temporary_(dir_ / (kTemporaryPrefix + target_.filename().string() + "-" + randomToken(6))) {
        // O_EXCL makes the call fail if the name already exists, so two writers never share a
        // temporary file.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) throw objectFailure("cannot create " + temporary_.string());
    }
    ~FileObjectWriter() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temporary_.c_str());
    }
    FileObjectWriter(const FileObjectWriter&) = delete;
    FileObjectWriter& operator=(const FileObjectWriter&) = delete;

    void write(const char* data, std::size_t size) override {
        std::size_t done = 0;
        // write may take fewer bytes than asked, so the loop continues from done; a call
        // interrupted by a signal is repeated.
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw objectFailure("cannot write " + temporary_.string());
            done += static_cast<std::size_t>(n);
        }
    }

    void commit() override {
        // The data must be on disk before the rename. In the other order, a power loss could leave
        // the final name on a file with missing content.
        if (::fsync(fd_) != 0) throw objectFailure("cannot sync " + temporary_.string());
        const int fd = fd_;
        // Cleared before close so the destructor cannot close the number again; by then it might
        // belong to another open file.
        fd_ = -1;
        if (::close(fd) != 0) throw objectFailure("cannot close " + temporary_.string());
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw objectFailure("cannot rename " + temporary_.string());
        committed_ = true;
        // The rename itself must reach the disk before the store records the object as there.
        const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }

private:
    // The declaration order matters: members are initialised in it, and temporary_ is built from
    // the other two. Sharing one directory also keeps the rename within a file system, where it
    // replaces the target atomically.
    std::filesystem::path dir_, target_, temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<ObjectWriter> ObjectFiles::create(const std::string& key) const {
    return std::make_unique<FileObjectWriter>(dir_, pathOf(key));
}

void ObjectFiles::put(const std::string& key, const std::string& bytes) const {
    auto writer = create(key);
    // If this or commit throws, the writer's destructor removes the temporary file.
    writer->write(bytes.data(), bytes.size());
    writer->commit();
}

std::shared_ptr<ObjectReader> ObjectFiles::open(const std::string& key) const {
    // The reader keeps the file opened here: replacing or removing the object later does not
    // change what it reads.
    const int fd = ::open(pathOf(key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileObjectReader>(fd, static_cast<std::int64_t>(st.st_size));
}

std::optional<std::int64_t> ObjectFiles::size(const std::string& key) const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(pathOf(key), ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

void ObjectFiles::remove(const std::string& key) const noexcept {
    std::error_code ec;
    std::filesystem::remove(pathOf(key), ec);
}

}  // namespace qv::cloud
