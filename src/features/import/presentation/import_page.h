/*
 * Declares the widget that takes one CSV file from the picker to a committed import. What it holds
 * falls into two groups: the inputs of a parse (file, settings, mapping override, row edits) and
 * what came back (the outcome and the preview figures). The input types match the parameters of
 * parseForImportPage, whose return type is that of outcome_. Readers outside the page see this
 * state through const accessors.
 */
#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/import_template_records.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/domain/csv_import_config.h"
#include "features/import/presentation/import_page_model.h"
#include "platform/channels/csv_file_picker.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Forward declarations are enough here because these types appear only as pointers; types held by
// value or inside std::optional need the includes above.
class QLabel;
class QStackedWidget;
class QToolButton;

namespace qv {

class AppPage;
class EmptyState;
class ErrorState;
class ImportAccountSelector;
class ImportBottomBar;
class ImportFormatSettings;
class ImportIssueList;
class ImportMappingCard;
class ImportPreviewCard;
class ImportSection;
class ImportTemplatePicker;
class ImportUploadZone;
class ScrollColumn;

// Brings the activities of one CSV file into one account: file, settings, mapping, preview, row fixes and
// the commit with its progress. Every parse runs on a worker; a parse or preview that a newer one replaced
// is dropped when it returns.
class ImportPage : public ConsumerWidget {
    Q_OBJECT
public:
    // A default Navigation holds empty functions, and calling an empty std::function throws, so
    // test each one before the call.
    struct Navigation {
        std::function<bool()> canPop;
        std::function<void()> pop;
        std::function<void(const std::string&)> go;
    };
    explicit ImportPage(Navigation navigation = {}, QWidget* parent = nullptr);
    ~ImportPage() override;

    // The handlers, also for tests.
    void pickFile();
    void dropFiles(const QStringList& paths);
    void loadFile(PickedCsvFile file);
    void chooseAccount(const std::string& id);
    void changePreset(CsvFormatPreset preset);
    void changeMapping(ActivityField field, std::optional<int> column);
    void applyTemplate(const ImportTemplateRecord& record);
    void saveTemplate();
    void showIssues();
    void editRow(int row);
    void reviewAssets();
    void startImport();

    // Refers to the page's own member. Copy it to keep the figures past a later parse; the copy is
    // cheap on rows because result is a shared pointer to const data.
    const ImportParseOutcome& outcome() const { return outcome_; }
    // True does not mean importable: parseForImportPage also sets a result for a file that is too
    // large or full of errors.
    bool hasResult() const { return outcome_.result != nullptr; }
    // A parse or a preview is on its way.
    bool isBusy() const { return parsing_ || statsLoading_; }
    // Separate from isBusy(), which looks only at the parse and the preview, so code that must
    // wait for everything asks both.
    bool isImporting() const { return importing_; }
    const std::optional<ImportPreviewStats>& stats() const { return stats_; }
    const CsvImportConfig& config() const { return config_; }
    const std::optional<std::string>& selectedAccountId() const { return selectedAccountId_; }
    const std::map<std::string, std::string>& assetOverrides() const { return assetOverrides_; }
    const ImportRowEdits& rowEdits() const { return rowEdits_; }
    std::set<ActivityField> hiddenMappingFields() const;
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    void buildBody();
    void refresh();
    void reparse();
    void refreshPreviewStats();
    void updateConfig(const CsvImportConfig& config, bool resetMapping);
    // Returns a copy, so the record stays usable after accounts_ is replaced.
    std::optional<AccountRecord> targetAccount() const;
    bool importPossible() const;
    void finishImport();

    Navigation navigation_;
    CsvImportConfig config_;
    std::optional<PickedCsvFile> file_;
    // The default outcome has a null result; check hasResult() before dereferencing it.
    ImportParseOutcome outcome_;
    std::optional<ImportPreviewStats> stats_;
    bool statsLoading_ = false;
    bool parsing_ = false;
    int parseGeneration_ = 0;
    // Keyed by the reader's row number, not by the position in the result. A parse prunes its own
    // copy and hands the surviving edits back in ImportParseOutcome::edits.
    ImportRowEdits rowEdits_;
    std::optional<ColumnMapping> mappingOverride_;
    std::optional<std::string> selectedAccountId_;
    bool importing_ = false;
    std::optional<ImportCommitProgress> progress_;
    bool dragging_ = false;
    bool forceDuplicates_ = false;
    std::map<std::string, std::string> assetOverrides_;
    // Has three states: testing the optional itself asks whether a value is known, not whether it
    // is true.
    std::optional<bool> advancedFieldsSeen_;
    bool syncSkipFields_ = true;
    // Order matters: autoSelectAccount and findAccount take the first match.
    std::vector<AccountRecord> accounts_;
    std::vector<ImportTemplateRecord> templates_;

    // The pointers from here on start null and can be used only once the widgets have been
    // created.
    AppPage* appPage_ = nullptr;
    QToolButton* reviewAction_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* loading_ = nullptr;
    ErrorState* error_ = nullptr;
    EmptyState* noAccounts_ = nullptr;
    QWidget* main_ = nullptr;
    ScrollColumn* scroll_ = nullptr;
    ImportSection* accountSection_ = nullptr;
    ImportSection* uploadSection_ = nullptr;
    ImportSection* formatSection_ = nullptr;
    ImportSection* mappingSection_ = nullptr;
    ImportSection* previewSection_ = nullptr;
    ImportSection* issuesSection_ = nullptr;
    ImportAccountSelector* accountSelector_ = nullptr;
    ImportUploadZone* upload_ = nullptr;
    ImportTemplatePicker* templatePicker_ = nullptr;
    ImportFormatSettings* format_ = nullptr;
    ImportMappingCard* mapping_ = nullptr;
    ImportPreviewCard* preview_ = nullptr;
    ImportIssueList* issueList_ = nullptr;
    QLabel* footerHint_ = nullptr;
    ImportBottomBar* bottomBar_ = nullptr;
};

}  // namespace qv
