#pragma once

// The benchmark dialog's pieces, for the dialog itself and its tests.

#include "features/dashboard/presentation/pnl/pnl_statistics_editor_dialogs.h"
#include "platform/state/consumer_widget.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QPushButton;

namespace qv {

class LinearProgress;

// The no-benchmark row, then one row per candidate (or one row saying there is none). Rows keep a fixed
// height, so a long list scrolls without laying out every row.
class PnlBenchmarkListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 1, IdRole, KindRole };  // kind: 0 none, 1 candidate, 2 info
    struct Row {
        QString id;
        QString title;
        QString subtitle;
    };

    explicit PnlBenchmarkListModel(QObject* parent = nullptr);
    void setRows(QString noneTitle, QString emptyText, std::vector<Row> candidates);
    void setSelectedId(const QString& id);
    // The list row of the candidate with the id.
    std::optional<int> candidateRowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString noneTitle_;
    QString emptyText_;
    std::vector<Row> candidates_;
    QString selectedId_;
};

// The dialog's content: follows the stored assets and quotes, so a newly synced asset shows up as soon as
// its quotes are stored. The empty id means no benchmark.
class PnlBenchmarkDialogContent : public ConsumerWidget {
    Q_OBJECT
public:
    PnlBenchmarkDialogContent(std::optional<std::string> currentAssetId, std::string baseCurrency, int listHeight,
                              QWidget* parent = nullptr);
    ~PnlBenchmarkDialogContent() override;

    PnlBenchmarkSelection selection() const;
    const QString& selectedId() const { return selectedId_; }
    const std::vector<PnlBenchmarkCandidate>& candidates() const { return candidates_; }
    bool isSyncing() const { return syncing_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QListView* list() const { return list_; }
    QLabel* status() const { return status_; }

    // After the asset form stored `asset`: fetch its quote history and select it when that worked.
    void syncNewAsset(const AssetRecord& asset);

protected:
    void build() override;

private:
    void addAsset();
    void choose(const QModelIndex& index);
    void setStatus(const QString& text, bool isError);
    void setSyncing(bool on);

    QString selectedId_;
    std::string baseCurrency_;
    bool scrollToSelected_ = false;
    bool syncing_ = false;
    std::vector<PnlBenchmarkCandidate> candidates_;
    PnlBenchmarkListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QPushButton* add_ = nullptr;
    LinearProgress* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace qv
