#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// Why a profile name cannot be used. A profile name becomes part of its database file name.
enum class ProfileNameProblem {
    pathSeparator,     // "/" or "\"
    controlCharacter,  // NUL, other control characters, or text that is not valid UTF-8
    leadingDot,        // ".", ".." or any name starting with "."
    parentReference,   // ".." anywhere in the name
    tooLong,           // more than 64 characters
};

class ProfileNameError : public std::invalid_argument {
public:
    ProfileNameError(ProfileNameProblem problem, const std::string& message)
        : std::invalid_argument(message), problem_(problem) {}
    ProfileNameProblem problem() const { return problem_; }

private:
    ProfileNameProblem problem_;
};

inline constexpr std::size_t kMaxProfileNameLength = 64;

// The problem of a (trimmed) profile name, or none when it can be used.
std::optional<ProfileNameProblem> profileNameProblem(std::string_view name);
// Throws ProfileNameError with a clear message when the name cannot be used.
void checkProfileName(std::string_view name);

}  // namespace qv
