#include "core/files/owner_only_files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// Opens (creating 0600) and drops group and other access; the umask cannot widen a mode, only narrow it.
int openOwnerOnly(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

void createOwnerOnlyDirectories(const std::string& dir) {
    if (dir.empty()) return;
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(dir)) {
        built /= part;
        if (::mkdir(built.c_str(), kDirectoryMode) == 0) continue;
        if (errno != EEXIST) fail("Cannot create the directory", built.string());
        struct stat st {};
        if (::stat(built.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            fail("Not a directory:", built.string());
        }
    }
}

void makeOwnerOnlyFile(const std::string& path) {
    const int fd = openOwnerOnly(path, O_RDONLY);
    if (fd < 0) fail("Cannot create the file", path);
    ::close(fd);
}

std::FILE* openOwnerOnlyForAppend(const std::string& path) {
    const int fd = openOwnerOnly(path, O_WRONLY | O_APPEND);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

}  // namespace qv
