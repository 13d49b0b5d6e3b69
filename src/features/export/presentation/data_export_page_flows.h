#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <string>

class QByteArray;

namespace qv {

class DataExportPage;
struct PickedRestoreFile;
namespace db {
struct SqliteBackupPreview;
}

// The actions of the data export page that wait: the exports, the restores with their pickers, previews and
// confirmations, and the encryption switch. Each runs as a flow of the page; one action at a time shows the
// busy strip, and a failure shows as the page's error.
class DataExportPageFlows {
public:
    explicit DataExportPageFlows(DataExportPage& page) : page_(page) {}

    void exportCsv();
    void exportJson();
    void exportSqlite();
    void exportEncrypted(bool sqlitePayload);
    void pickRestoreFile();
    void restore();
    void restoreEncryptedBackup();
    void pickSqliteRestore();
    void toggleEncryption(bool enable);

private:
    using Action = std::function<QFuture<void>()>;

    // Runs an action's flow under the busy strip; its failure shows as a snack bar.
    void runBusy(const QString& label, Action action);
    // A restore flow that sets busy itself: its failure clears busy and shows the error snack bar.
    void endWithSnackbarOnFailure(const QFuture<void>& flow);
    QFuture<void> saveAndTell(const QByteArray& bytes, const std::string& name);
    void confirmAndRestoreSqlite(const PickedRestoreFile& file, const db::SqliteBackupPreview& preview);

    DataExportPage& page_;
};

}  // namespace qv
