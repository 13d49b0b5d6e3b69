/*
 * Holds the export page's decisions as plain functions: texts for sizes and ignored names, the
 * checklist's order, the row total, and the choice of closing message. It also turns file bytes
 * into text, where the strict and lenient forms share the same byte-order-mark handling and the
 * copying functions are built on the view ones.
 */
#include "features/export/presentation/export_page_model.h"

#include "core/text/number_text.h"
#include "features/export/domain/export_models.h"

#include <QString>
#include <QByteArrayView>

#include <cstdio>
#include <stdexcept>

namespace qv {

std::string formatExportBytes(std::int64_t bytes) {
    if (bytes < 1024) return intText(bytes) + " B";
    // The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB" and one byte more
    // reads "1.0 MB".
    if (bytes < 1048576)
        return fixedText(double(bytes) / 1024.0, 1) + " KB";
    else
        return fixedText(double(bytes) / 1024.0 / 1024.0, 1) + " MB";
}

std::vector<ExportChecklistEntry> exportChecklist() {
    std::vector<ExportChecklistEntry> out;
    std::optional<int> group;
    for (const auto& info : csvExportDatasets()) {
        // The group starts empty, so the first dataset gets a heading too. Groups 0, 0, 1 give
        // heading, row, row, heading, row.
        if (group != info.groupIndex) out.push_back({info.groupIndex, std::nullopt});
        group = info.groupIndex;
        out.push_back({std::nullopt, info.dataset});
    }
    return out;
}

std::int64_t exportRowTotal(const ExportRowCounts& c) {
    // Widening the first count makes the whole sum run in 64 bits.
    return std::int64_t(c.platforms) + c.portfolios + c.accounts + c.assets + c.activities + c.quotes +
           c.holdingsSnapshots + c.snapshotPositions + c.snapshotBalances + c.taxonomies + c.taxonomyCategories +
           c.assetTaxonomyAssignments + c.importTemplates;
}

namespace {

std::string_view withoutByteOrderMark(std::string_view text) {
    // substr clamps to the length, so texts under three bytes are fine here.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

}  // namespace

std::string_view bundleTextStrictView(const QByteArray& bytes) {
    // Checked in place: decoding a large file into UTF-16 only to test it would cost twice its size.
    if (!QByteArrayView(bytes).isValidUtf8()) throw std::runtime_error("FormatException: the file is not valid UTF-8");
    return withoutByteOrderMark(viewOf(bytes));
}

std::string bundleTextStrict(const QByteArray& bytes) {
    return std::string(bundleTextStrictView(bytes));
}

std::string_view bundleTextLenientView(const QByteArray& bytes, std::string& repaired) {
    if (QByteArrayView(bytes).isValidUtf8()) return withoutByteOrderMark(viewOf(bytes));
    // The returned view points into this buffer, so the caller must keep it alive and unchanged.
    repaired = QString::fromUtf8(bytes).toStdString();
    return withoutByteOrderMark(repaired);
}

std::string bundleTextLenient(const QByteArray& bytes) {
    std::string repaired;
    return std::string(bundleTextLenientView(bytes, repaired));
}

std::string ignoredNamesText(const std::vector<std::string>& names, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    // With names a, b, c and two shown, the text is "a, b, …".
    if (names.size() > shown) out += ", \u2026";
    return out;
}

CsvSavedMessage csvSavedMessage(const CsvSavedSummary& summary) {
    if (summary.saved == 0) return CsvSavedMessage::none;
    // A single file without a known path falls through to the count message.
    if (summary.saved == 1 && summary.lastPath) return CsvSavedMessage::savedTo;
    return CsvSavedMessage::savedCount;
}

}  // namespace qv
