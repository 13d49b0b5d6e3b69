#pragma once

#include <cstdint>

class QString;

namespace qv {

class AppLocalizations;
enum class InstrumentType : std::uint8_t;

// "ETF" is the same word in every language.
QString instrumentTypeLabel(const AppLocalizations& l10n, InstrumentType type);

}  // namespace qv
