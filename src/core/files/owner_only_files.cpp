/*
 * Creates files and directories that only their owner can access, and replaces files so that the
 * final name never shows a half-written copy. Both atomic functions pass a fill callback to
 * replaceOwnerOnlyFile, which handles the partial file, the flush, the rename and the cleanup.
 * Errors are thrown with the errno of the failed call, except that openOwnerOnlyForAppend returns
 * null and syncDirectory ignores them.
 */
#include "core/files/owner_only_files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// Opens (creating 0600) and drops group and other access; the umask cannot widen a mode, only narrow it.
int openOwnerOnly(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return -1;
    struct stat st {};
    // The creation mode does not apply to a file that already exists, so its mode is narrowed
    // here: 0644 & 0700 gives 0600. The owner's own bits stay as they were.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        const int saved = errno;
        ::close(fd);
        // close may overwrite errno, and the callers report the reason of the fchmod failure.
        errno = saved;
        return -1;
    }
    return fd;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write", path);
        }
        // A short write is not an error; the loop goes on with the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void createOwnerOnlyDirectories(const std::string& dir) {
    if (dir.empty()) return;
    std::filesystem::path built;
    bool created = false;
    // Builds the path one component at a time: "a/b" makes a, then a/b. Afterwards created tells
    // about the last component only, so existing parent directories keep their mode.
    for (const auto& part : std::filesystem::path(dir)) {
        built /= part;
        created = ::mkdir(built.c_str(), kDirectoryMode) == 0;
        if (created) continue;
        if (errno != EEXIST) fail("Cannot create the directory", built.string());
        struct stat st {};
        if (::stat(built.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // A successful stat sets no errno, so the reason is given by hand.
            errno = ENOTDIR;
            fail("Not a directory:", built.string());
        }
    }
    // Ours from an earlier run or another creator (made with the umask's mode): owner-only from now on.
    struct stat st {};
    // Only a directory owned by this user is narrowed, since chmod on someone else's normally
    // fails.
    if (!created && ::stat(built.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
        ::chmod(built.c_str(), st.st_mode & 0700) != 0)
        fail("Cannot make the directory owner-only:", built.string());
}

// Does not truncate: an existing file keeps its content and only loses group and other access.
void makeOwnerOnlyFile(const std::string& path) {
    const int fd = openOwnerOnly(path, O_RDONLY);
    if (fd < 0) fail("Cannot create the file", path);
    ::close(fd);
}

std::FILE* openOwnerOnlyForAppend(const std::string& path) {
    const int fd = openOwnerOnly(path, O_WRONLY | O_APPEND);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "ab");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

namespace {

// Creates `to` + ".partial" owner-only, lets `fill` write it, flushes it and renames it over `to`.
template <class Fill>
void replaceOwnerOnlyFile(const std::string& to, Fill fill) {
    // The partial name is fixed, so a copy left by a killed run is removed first; O_EXCL would
    // otherwise refuse to create the file.
    const std::string partial = to + kPartialCopySuffix;
    ::unlink(partial.c_str());
    try {
        Fd out{::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode)};
        if (out.fd < 0) fail("Cannot create", partial);
        fill(out.fd, partial);
        // The data is on the disk before the name says the copy is whole.
        if (::fsync(out.fd) != 0) fail("Cannot flush", partial);
        // Takes the descriptor away from the guard, which would otherwise close it a second time.
        const int fd = std::exchange(out.fd, -1);
        if (::close(fd) != 0) fail("Cannot close", partial);
        if (::rename(partial.c_str(), to.c_str()) != 0) fail("Cannot rename to", to);
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    syncDirectory(std::filesystem::path(to).parent_path().string());
}

}  // namespace

void copyOwnerOnlyFileAtomically(const std::string& from, const std::string& to) {
    // The source is opened first, so if it is missing neither the target nor a partial file is
    // touched.
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) fail("Cannot read", from);
    replaceOwnerOnlyFile(to, [&](int out, const std::string& partial) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read", from);
            }
            if (n == 0) break;
            writeAll(out, buffer, static_cast<std::size_t>(n), partial);
        }
    });
}

void writeOwnerOnlyFileAtomically(const std::string& to, std::string_view bytes) {
    replaceOwnerOnlyFile(
        to, [&](int out, const std::string& partial) { writeAll(out, bytes.data(), bytes.size(), partial); });
}

// Makes a finished rename durable, as far as the system allows: failures are ignored because the
// file is already in place. An empty name, the parent path of a bare "a.csv", means the current
// directory.
void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qv
