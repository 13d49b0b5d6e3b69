#pragma once

#include "core/database/maintenance/database_maintenance_io.h"
#include "core/time/day_key.h"
#include "features/export/data/json_restore_service.h"
#include "features/export/data/restore_file_picker.h"
#include "features/export/domain/csv_export_dataset.h"
#include "features/export/domain/bundle_document.h"
#include "features/export/domain/export_models.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qv {

class AppPage;
class DataExportPageFlows;
class ExpandableRow;
class IconLabel;
class KernelResult;
class ListRow;
class ScrollColumn;
class SwitchRow;

// Where data leaves the program and comes back: CSV datasets, the JSON migration bundle, SQLite images
// and password-protected backups; restoring a bundle, an image or a protected backup; the database
// encryption switch and the local safety copies. One action runs at a time, shown by the busy strip.
class DataExportPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DataExportPage(QWidget* parent = nullptr);
    ~DataExportPage() override;

    AppPage* appPage() const { return appPage_; }
    bool isBusy() const { return busy_; }
    QString busyLabel() const { return busyLabel_; }
    const std::set<CsvExportDataset>& selectedDatasets() const { return selected_; }
    const std::optional<std::pair<CivilDate, CivilDate>>& dateRange() const { return range_; }
    void setDateRange(std::optional<std::pair<CivilDate, CivilDate>> range);
    RestoreMode restoreMode() const { return mode_; }
    bool hasRestorePreview() const { return bundle_ && preview_.has_value(); }
    const std::optional<QString>& restoreError() const { return restoreError_; }
    const std::optional<bool>& encryptionEnabled() const { return encryption_; }
    const std::vector<db::DatabaseBackupInfo>& localBackups() const { return backups_; }

    // The window and options the CSV export hands to the service.
    CsvDateWindow csvWindow() const;

protected:
    void build() override;

private:
    friend class DataExportPageFlows;

    void buildStatic();
    void refresh();
    void rebuildRestoreBlock();
    void rebuildLocalBackups();
    void setBusy(bool busy, const QString& label = {});
    QString describeError(std::exception_ptr error) const;
    void showError(std::exception_ptr error);

    void pickRange();
    void loadEncryptionState();
    void reloadLocalBackups();
    void deleteLocalBackup(const db::DatabaseBackupInfo& backup);
    // The kernel result the CSV datasets read; after a restore, what the projection showed is computed again.
    QFuture<std::shared_ptr<const KernelResult>> kernelResult();
    void invalidateProjection();

    std::unique_ptr<DataExportPageFlows> flows_;
    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
    QWidget* busyStrip_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QLabel* busyText_ = nullptr;
    std::vector<std::pair<CsvExportDataset, QCheckBox*>> datasetBoxes_;
    ListRow* rangeRow_ = nullptr;
    QToolButton* rangeClear_ = nullptr;
    IconLabel* rangeChevron_ = nullptr;
    SwitchRow* archivedRow_ = nullptr;
    SwitchRow* bomRow_ = nullptr;
    SwitchRow* encryptionRow_ = nullptr;
    ExpandableRow* backupsRow_ = nullptr;
    QVBoxLayout* backupsList_ = nullptr;
    QWidget* restoreBlock_ = nullptr;
    QVBoxLayout* restoreBlockColumn_ = nullptr;
    QPushButton* csvButton_ = nullptr;
    std::vector<QWidget*> actionControls_;  // disabled while busy

    std::set<CsvExportDataset> selected_;
    bool includeBom_ = true;
    bool includeArchived_ = false;
    std::optional<std::pair<CivilDate, CivilDate>> range_;
    bool busy_ = false;
    QString busyLabel_;
    std::optional<PickedRestoreFile> picked_;
    std::shared_ptr<const BundleDocument> bundle_;
    std::optional<RestorePreview> preview_;
    RestoreMode mode_ = RestoreMode::merge;
    std::optional<QString> restoreError_;
    std::optional<bool> encryption_;
    std::vector<db::DatabaseBackupInfo> backups_;
    bool started_ = false;
};

}  // namespace qv
