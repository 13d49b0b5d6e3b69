#pragma once

#include <stdexcept>
#include <string>

namespace qv {

// A refused argument: which one, why (the message the user sees) and the value as the caller passed it.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(std::string name, const std::string& message, std::string invalidValue)
        : std::invalid_argument(message), name_(std::move(name)), invalidValue_(std::move(invalidValue)) {}

    const std::string& name() const { return name_; }
    const std::string& invalidValue() const { return invalidValue_; }
    std::string message() const { return what(); }

private:
    std::string name_;
    std::string invalidValue_;
};

}  // namespace qv
