#pragma once

#include <cstdio>
#include <string>

namespace qv {

// Personal financial data and logs are readable by their owner only: files 0600, directories 0700.

// Creates `dir` and its missing parents with mode 0700; directories that already exist keep their mode
// (the user may have chosen a shared parent). Throws std::system_error.
void createOwnerOnlyDirectories(const std::string& dir);

// Creates the file with mode 0600 when it is missing and takes group and other access from an existing
// one; the contents stay as they are. Throws std::system_error.
void makeOwnerOnlyFile(const std::string& path);

// Opens the file for appending, created with mode 0600 (an existing one is made owner-only). Null with
// errno set on failure.
std::FILE* openOwnerOnlyForAppend(const std::string& path);

}  // namespace qv
