#pragma once

#include "core/database/tables/portfolio_records.h"
#include "features/accounts/presentation/portfolios_view_model.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <optional>

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The portfolios, the default one first among equals: created, renamed and deleted here. Opening the
// page makes sure a default portfolio exists.
class PortfoliosPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit PortfoliosPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void create();
    void rename(const PortfolioRecord& portfolio);
    void remove(const PortfolioRecord& portfolio);

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<PortfolioRecord>& portfolios, QWidget* previous);

    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<PortfolioRecord>>* view_ = nullptr;
};

// The portfolio dialog: name, description and colour, prefilled from `portfolio`. Nothing when
// cancelled or dismissed.
QFuture<std::optional<PortfolioPromptResult>> promptPortfolio(QWidget* context,
                                                              const std::optional<PortfolioRecord>& portfolio);

}  // namespace qv
