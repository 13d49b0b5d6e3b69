#pragma once

// The export page's rules without widgets.

#include "features/export/domain/csv_export_dataset.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ExportRowCounts;

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB": one decimal, rounded.
std::string formatExportBytes(std::int64_t bytes);

// The checklist in catalogue order, with a group heading before every row whose group differs from the
// row before it.
struct ExportChecklistEntry {
    std::optional<int> heading;  // a group title
    std::optional<CsvExportDataset> dataset;
};
std::vector<ExportChecklistEntry> exportChecklist();

// The sum of the thirteen counts.
std::int64_t exportRowTotal(const ExportRowCounts& counts);

// A bundle file's text: strict UTF-8 (a malformed sequence throws), one leading byte-order mark dropped.
std::string bundleTextStrict(const QByteArray& bytes);
// The same text as a view into `bytes`, which must outlive it: a large file is not copied.
std::string_view bundleTextStrictView(const QByteArray& bytes);
// A decrypted payload's text: malformed sequences become U+FFFD, one leading byte-order mark dropped.
std::string bundleTextLenient(const QByteArray& bytes);
// The same text as a view: into `bytes` when they are valid UTF-8, else into `repaired`, which then holds
// the repaired copy.
std::string_view bundleTextLenientView(const QByteArray& bytes, std::string& repaired);

// The restore preview's list of what will be ignored: the first `shown` names joined by ", ", then "…"
// when there are more.
std::string ignoredNamesText(const std::vector<std::string>& names, std::size_t shown);

// What the CSV export tells when it ends: nothing, "Saved to <path>" or "<count> files exported.".
struct CsvSavedSummary {
    int saved = 0;
    std::optional<std::string> lastPath;
};
enum class CsvSavedMessage : std::uint8_t { none, savedTo, savedCount };
CsvSavedMessage csvSavedMessage(const CsvSavedSummary& summary);

}  // namespace qv
