#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portfolio/data/projection_json.h"

namespace qv {

// The members of one stored snapshot object by their raw texts: names without escapes are taken as
// they stand (the writer never escapes them), values are only measured. Nothing unless the text is
// one object.
class RawMembers {
public:
    static std::optional<RawMembers> of(std::string_view text);
    // The raw text of the member of that name; empty when absent. A name met twice has its last
    // value, as in the decoded object.
    std::string_view raw(std::string_view name) const;
    OrderedJson decoded(std::string_view name) const;
    // The members as the decoded object holds them: a name met twice where it was first met, with
    // its last value.
    std::vector<std::pair<std::string, std::string_view>> distinct() const;

private:
    // Names point into the text, or into `unescaped` for the rare name written with escapes (shared,
    // so that a copy's views stay valid).
    std::vector<std::pair<std::string_view, std::string_view>> members_;
    std::vector<std::shared_ptr<const std::string>> unescaped_;
};

}  // namespace qv
