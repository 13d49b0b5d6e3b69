#pragma once

#include <QList>

#include "l10n/locale.h"

namespace qv {

// The locale the application speaks, from the user's preferred locales (first one with a match
// wins) and the supported ones. Chinese picks its traditional or simplified catalog from the
// script or the region; anything unmatched ends at English. Never fails.
l10n::Locale resolveAppLocale(const QList<l10n::Locale>& preferred, const QList<l10n::Locale>& supported);

// The supported locales in the order the application lists them: de, en, es, fr, it, ja, ko,
// pt, ru, tr, zh, zh_TW.
const QList<l10n::Locale>& appSupportedLocales();

}  // namespace qv
