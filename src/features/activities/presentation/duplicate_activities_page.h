#pragma once

#include "platform/state/consumer_widget.h"

#include <set>
#include <string>
#include <vector>

namespace qv {

class AppPage;
class AsyncValueViewBase;
class ScrollColumn;
struct ActivityRecord;

// Groups of activities that look identical, with per-row delete, keep-oldest and merge.
class DuplicateActivitiesPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DuplicateActivitiesPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void deleteActivity(const std::string& id);
    // Deletes every activity of the group after the first, one after the other.
    void keepOldest(const std::vector<ActivityRecord>& group);
    void merge(const std::vector<ActivityRecord>& group);

protected:
    void build() override;

private:
    QWidget* groupRow(const std::vector<ActivityRecord>& group);

    AppPage* appPage_ = nullptr;
    AsyncValueViewBase* view_ = nullptr;
    // Groups the user opened, by their oldest activity: a changed ledger redraws the list without closing them.
    std::set<std::string> expanded_;
};

}  // namespace qv
