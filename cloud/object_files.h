#pragma once

#include "cloud_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv::cloud {

// The snapshot objects of a store, one file each in a directory of their own. A file is named by the hash of its
// key, so no key can reach outside the directory; it is written under a temporary name, synced and renamed, so a
// crash midway never leaves half an object under its name.
class ObjectFiles {
public:
    // Creates the directory when missing and drops temporaries left by an earlier crash. Empty: a fresh
    // directory of its own under the system's temporary one, removed with this object.
    explicit ObjectFiles(std::filesystem::path dir);
    ~ObjectFiles();
    ObjectFiles(const ObjectFiles&) = delete;
    ObjectFiles& operator=(const ObjectFiles&) = delete;

    // Throws std::runtime_error when the object cannot be written whole; the previous one then stays.
    void put(const std::string& key, const std::string& bytes) const;
    std::unique_ptr<ObjectWriter> create(const std::string& key) const;
    std::shared_ptr<ObjectReader> open(const std::string& key) const;
    std::optional<std::int64_t> size(const std::string& key) const;
    void remove(const std::string& key) const noexcept;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path pathOf(const std::string& key) const;

private:
    std::filesystem::path dir_;
    bool owned_ = false;
};

}  // namespace qv::cloud
