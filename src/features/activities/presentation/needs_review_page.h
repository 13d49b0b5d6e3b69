#pragma once

#include "core/database/tables/activity_records.h"
#include "features/activities/presentation/review_page.h"

#include <QPointer>

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QPushButton;

namespace qv {


// The flagged activities as rows of one list: title, subtitle and the type's icon.
class NeedsReviewModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { subtitleRole = Qt::UserRole + 1, iconRole, idRole };
    struct Row {
        ActivityRecord activity;
        QString title;
        QString subtitle;
        QString icon;
    };

    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Row> rows_;
};

// The activities flagged for review, with open, delete and "mark all reviewed".
class NeedsReviewPage : public ReviewPage {
    Q_OBJECT
public:
    explicit NeedsReviewPage(std::function<void(const std::string& activityId)> openActivity = {},
                             QWidget* parent = nullptr);
    ~NeedsReviewPage() override;

    NeedsReviewModel* model() const { return model_; }
    void deleteActivity(const std::string& id);
    void markAllReviewed();

protected:
    void build() override;

private:
    QWidget* buildContent(const std::vector<ActivityRecord>& flagged, QWidget* previous);

    std::function<void(const std::string&)> openActivity_;
    // The data view of the async view, which deletes it when it shows a state instead.
    QPointer<QWidget> content_;
    QLabel* count_ = nullptr;
    QPushButton* confirmAll_ = nullptr;
    QListView* list_ = nullptr;
    NeedsReviewModel* model_ = nullptr;
    std::vector<std::string> flaggedIds_;
    struct Scan;
    std::shared_ptr<Scan> scan_;
    std::shared_ptr<const std::vector<ActivityRecord>> shown_;  // the flagged rows of the last finished scan
};

}  // namespace qv
