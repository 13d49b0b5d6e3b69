#pragma once

#include <stdexcept>
#include <string>

namespace qv::l10n {

// A programming error of the localization machinery (an unsupported locale asked for, a
// widget outside any localizations scope). Never a condition to handle at run time.
class LocalizationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// No localizations scope above the widget, or none holding the asked-for type.
class LocalizationsNotFound : public LocalizationError {
public:
    using LocalizationError::LocalizationError;
};

}  // namespace qv::l10n
