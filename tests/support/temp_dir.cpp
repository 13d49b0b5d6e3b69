/*
 * Creates a uniquely named directory with mkdtemp and deletes it recursively on destruction.
 */
#include "support/temp_dir.h"

#include <stdexcept>
#include <stdlib.h>

namespace qv::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenvale-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qv::testing
