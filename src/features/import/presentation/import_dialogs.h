#pragma once

// The dialogs of the import page and the run detail page.

#include "features/import/presentation/import_page_model.h"

#include <QFuture>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

struct AssetRecord;
struct ImportCommitResult;

// The row editor: date, quantity, unit price, amount, fee and tax. The texts on Save, nothing otherwise.
QFuture<std::optional<RowEditTexts>> showImportRowEditDialog(QWidget* context, const RowEditTexts& texts);

// Every issue entry in a list; the row number of an entry the user chose to edit, nothing otherwise.
QFuture<std::optional<int>> showImportIssuesDialog(QWidget* context, const std::vector<ImportIssueEntry>& entries);

// One drop-down per symbol key; the choices on Save (key → asset id), nothing otherwise.
QFuture<std::optional<std::map<std::string, std::string>>> showImportAssetReviewDialog(
    QWidget* context, const std::vector<std::string>& keys, const std::vector<AssetRecord>& assets,
    const std::map<std::string, std::string>& choices);

// The name to save a template under, trimmed; nothing on Cancel or an empty name.
QFuture<std::optional<QString>> showImportTemplateNameDialog(QWidget* context, const QString& initial);

// What a commit did; finishes when the dialog closes.
QFuture<bool> showImportResultDialog(QWidget* context, const ImportCommitResult& result);

// The parsed values of one recorded row.
void showImportDraftDetails(QWidget* context, int rowNumber, const ActivityDraft& draft);

}  // namespace qv
