#pragma once

#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;

namespace qv {

template <class T>
class AsyncValueView;
class AppPage;

// Every stored quote, a page of 100 at a time with the newest day first; rows open the quote edit dialog.
class QuoteListPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit QuoteListPage(QWidget* parent = nullptr);

    int pageIndex() const { return page_; }
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    void setPage(int page);
    void invalidateCurrent();
    void openQuote(const QuoteRecord& quote);
    void addQuote();
    QWidget* buildRows(const std::vector<QuoteRecord>& rows);

    int page_ = 0;
    std::vector<AssetRecord> assets_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<QuoteRecord>>* view_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* pageLabel_ = nullptr;
};

}  // namespace qv
