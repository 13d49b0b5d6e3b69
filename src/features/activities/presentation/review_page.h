#pragma once

#include "features/activities/presentation/review_rows.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/presentation/catalog_text_table.h"

#include <functional>

namespace qv {

class AppPage;
class AsyncValueViewBase;

// What the review pages share: an app page around one async view whose retry reads the activities again,
// its title and empty state in the page's language, and the account and asset names the rows are written with.
class ReviewPage : public ConsumerWidget {
public:
    AppPage* appPage() const { return appPage_; }

protected:
    struct Texts {
        CatalogText title;
        CatalogText empty;
        const char* emptyIcon;
    };
    ReviewPage(const char* objectName, Texts texts, QWidget* parent);

    // Puts `view`, named `viewName`, in the page; a retry reads the activities again, then runs `retry`.
    void setView(AsyncValueViewBase* view, const char* viewName, std::function<void()> retry = {});
    // The title and the empty state in the page's language (first in build()).
    void showTexts();
    // Rebuilds when the account or asset names change; only their current values count (use inside build()).
    void watchNames();
    // The names as read now; none of a kind that is loading or failed.
    ReviewNames currentNames();

    AsyncValueViewBase* view_ = nullptr;

private:
    Texts texts_;
    AppPage* appPage_ = nullptr;
};

}  // namespace qv
