#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/platform_records.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;

// "bank" and "manual" have labels and icons of their own; every other kind reads as a broker.
QString platformKindLabel(const AppLocalizations& l10n, const std::string& kind);
QString platformKindIcon(const std::string& kind);
// The kinds offered, in order.
const std::vector<std::string>& platformKinds();

// By sort order, then by name lower-cased (UTF-16 code units).
std::vector<PlatformRecord> sortPlatforms(std::vector<PlatformRecord> platforms);
// Accounts per platform id (archived ones count; accounts without a platform do not).
std::map<std::string, int> platformAccountCounts(const std::vector<AccountRecord>& accounts);
// Kind, provider, website, "<n> Accounts" and "Inactive", those that apply, joined by " · ".
QString platformSubtitle(const AppLocalizations& l10n, const PlatformRecord& platform, int accountCount);
// The typed sort order: an integer after trimming, else 0.
std::int64_t parseSortOrder(const QString& text);

enum class PlatformAction { edit, toggleActive, remove };

}  // namespace qv
