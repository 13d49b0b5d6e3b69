#pragma once

// The catalog's resource files, read by the tests as they stand in the source tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::testing {

// From the test's environment, not __FILE__: compiler caches may rewrite that to a relative path.
inline std::string catalogSourceDir() {
    const char* root = std::getenv("QV_SOURCE_DIR");
    return std::string(root ? root : ".") + "/src/l10n";
}

// One resource file of the catalog; a failure of the test when it cannot be read.
inline nlohmann::ordered_json readCatalogJson(const std::string& name) {
    std::ifstream in(catalogSourceDir() + "/" + name);
    if (!in) ADD_FAILURE() << "cannot read " << name;
    return nlohmann::ordered_json::parse(in, nullptr, /*allow_exceptions=*/false);
}

}  // namespace qv::testing
