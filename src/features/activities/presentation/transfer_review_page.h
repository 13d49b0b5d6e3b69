#pragma once

#include "core/async/async_value.h"
#include "core/database/activity_rows.h"
#include "features/activities/data/transfer_linker_service.h"
#include "features/activities/presentation/review_page.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {


// Transfer legs without a partner, the pairs the matcher suggests (linked with one press), and marking a
// lone leg as a transfer to or from outside the ledger.
class TransferReviewPage : public ReviewPage {
    Q_OBJECT
public:
    explicit TransferReviewPage(std::function<void(const std::string& activityId)> openActivity = {},
                                QWidget* parent = nullptr);

    const std::vector<TransferLink>& suggestions() const { return suggestions_; }
    bool loading() const { return loading_; }

    void link(const TransferLink& suggestion);
    void markExternal(const std::string& id);

protected:
    void build() override;

private:
    void loadSuggestions();
    void showValue(const AsyncValue<ActivityRows>& value);
    QWidget* buildList(const ActivityRows& rows, QWidget* previous);

    std::function<void(const std::string&)> openActivity_;
    std::vector<TransferLink> suggestions_;
    bool loading_ = true;
    bool started_ = false;
    AsyncValue<ActivityRows> last_;
};

}  // namespace qv
