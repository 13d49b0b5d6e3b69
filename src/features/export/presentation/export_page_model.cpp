#include "features/export/presentation/export_page_model.h"

#include "core/text/number_text.h"
#include "features/export/domain/export_models.h"

#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <stdexcept>

namespace qv {

std::string formatExportBytes(std::int64_t bytes) {
    if (bytes < 1024) return intText(bytes) + " B";
    if (bytes < 1048576)
        return fixedText(double(bytes) / 1024.0, 1) + " KB";
    else
        return fixedText(double(bytes) / 1024.0 / 1024.0, 1) + " MB";
}

std::vector<ExportChecklistEntry> exportChecklist() {
    std::vector<ExportChecklistEntry> out;
    std::optional<int> group;
    for (const auto& info : csvExportDatasets()) {
        if (group != info.groupIndex) out.push_back({info.groupIndex, std::nullopt});
        group = info.groupIndex;
        out.push_back({std::nullopt, info.dataset});
    }
    return out;
}

std::int64_t exportRowTotal(const ExportRowCounts& c) {
    return std::int64_t(c.platforms) + c.portfolios + c.accounts + c.assets + c.activities + c.quotes +
           c.holdingsSnapshots + c.snapshotPositions + c.snapshotBalances + c.taxonomies + c.taxonomyCategories +
           c.assetTaxonomyAssignments + c.importTemplates;
}

namespace {

std::string withoutByteOrderMark(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

}  // namespace

std::string bundleTextStrict(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw std::runtime_error("FormatException: the file is not valid UTF-8");
    return withoutByteOrderMark(bytes.toStdString());
}

std::string bundleTextLenient(const QByteArray& bytes) {
    return withoutByteOrderMark(QString::fromUtf8(bytes).toStdString());
}

CsvSavedMessage csvSavedMessage(const CsvSavedSummary& summary) {
    if (summary.saved == 0) return CsvSavedMessage::none;
    if (summary.saved == 1 && summary.lastPath) return CsvSavedMessage::savedTo;
    return CsvSavedMessage::savedCount;
}

}  // namespace qv
