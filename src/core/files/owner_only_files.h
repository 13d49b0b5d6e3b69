#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qv {

// Personal financial data and logs are readable by their owner only: files 0600, directories 0700.

// Creates `dir` and its missing parents with mode 0700, whoever asks first. `dir` itself is ours: when it
// exists with group or other access and belongs to this user, that access is taken away. Parents that
// already exist keep their mode (the user may have chosen a shared one). Throws std::system_error.
void createOwnerOnlyDirectories(const std::string& dir);

// Creates the file with mode 0600 when it is missing and takes group and other access from an existing
// one; the contents stay as they are. Throws std::system_error.
void makeOwnerOnlyFile(const std::string& path);

// Opens the file for appending, created with mode 0600 (an existing one is made owner-only). Null with
// errno set on failure.
std::FILE* openOwnerOnlyForAppend(const std::string& path);

// The name suffix of a copy still being written. A file named so is never a finished copy: one left behind
// was cut short and may be deleted.
inline constexpr const char* kPartialCopySuffix = ".partial";

// Copies `from` to `to` (replacing it) with mode 0600: written under `to` + ".partial", flushed to disk,
// then renamed, so that `to` never names a partial copy, even after a kill or a power cut. Throws
// std::system_error; a failed copy leaves no ".partial" behind.
void copyOwnerOnlyFileAtomically(const std::string& from, const std::string& to);

// Writes `bytes` to `to` (replacing it) in the same way: created 0600 under `to` + ".partial", flushed,
// then renamed. Throws std::system_error; a failed write leaves `to` as it was and no ".partial" behind.
void writeOwnerOnlyFileAtomically(const std::string& to, std::string_view bytes);

// Flushes a directory's entries to disk, so that a rename in it survives a power cut. Best effort.
void syncDirectory(const std::string& dir);

}  // namespace qv
