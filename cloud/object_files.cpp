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

constexpr const char* kTemporaryPrefix = ".part-";

std::runtime_error objectFailure(const std::string& what) {
    return std::runtime_error("cloud store: " + what + ": " + std::strerror(errno));
}

class FileObjectReader : public ObjectReader {
public:
    FileObjectReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    ~FileObjectReader() override { ::close(fd_); }
    FileObjectReader(const FileObjectReader&) = delete;
    FileObjectReader& operator=(const FileObjectReader&) = delete;

    std::int64_t size() const override { return size_; }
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

void ObjectFiles::put(const std::string& key, const std::string& bytes) const {
    const std::filesystem::path target = pathOf(key);
    const std::filesystem::path temporary = dir_ / (kTemporaryPrefix + target.filename().string() + "-" + randomToken(6));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw objectFailure("cannot create " + temporary.string());
    auto fail = [&](const std::string& what) {
        const auto error = objectFailure(what);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fail("cannot write " + temporary.string());
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) throw fail("cannot sync " + temporary.string());
    if (::close(fd) != 0) {
        const auto error = objectFailure("cannot close " + temporary.string());
        ::unlink(temporary.c_str());
        throw error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const auto error = objectFailure("cannot rename " + temporary.string());
        ::unlink(temporary.c_str());
        throw error;
    }
    // The rename itself must reach the disk before the store records the object as there.
    const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

std::shared_ptr<ObjectReader> ObjectFiles::open(const std::string& key) const {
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
