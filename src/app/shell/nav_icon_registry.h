#pragma once

#include <QString>

#include <string>
#include <vector>

namespace qv {

// An icon the user may give a custom navigation tab: its stored key and the icon font ligature.
struct NavIconOption {
    std::string key;
    QString ligature;
};

// The registry in the order the tab editor shows it.
const std::vector<NavIconOption>& navIconOptions();
bool isNavIconKey(const std::string& key);
// The icon registered under the key; the grid-view icon for an unknown key.
QString navIconFor(const std::string& key);

}  // namespace qv
