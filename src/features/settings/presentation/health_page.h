#pragma once

#include "platform/state/consumer_widget.h"

#include <QList>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class AppPage;
struct HealthIssue;
enum class HealthIssueKind : std::uint8_t;
template <class T>
class AsyncValueView;
struct HealthReport;
class ScrollColumn;

// What the fix button of an issue kind does.
enum class HealthFix {
    none,
    quoteSync,
    openAccounts,
    openHoldings,
    projectionRebuild,
    openTransfers,
    openDuplicates,
    openPortfolio,
    assetProfileSync,
    openCashAudit,
    createRateAsset,
    profileSyncThenTaxonomyBackfill,
    repairOrphanAssignments,
    openTaxonomies,
};
struct HealthFixPlan {
    HealthFix fix = HealthFix::none;
    bool recheck = false;  // check again once the fix is done
};
HealthFixPlan healthFixFor(HealthIssueKind kind);
// The page's English label of a kind ("stale quote", …).
const char* healthKindLabel(HealthIssueKind kind);
// The currency of a missing-rate issue id ("fx-missing:EUR" → "EUR"); empty when there is none.
std::string fxMissingCurrency(const std::optional<std::string>& issueId);

// The data-health report: every issue with its fix and an ignore button, a projection rebuild, a
// check again, and clearing the ignored issues.
class HealthPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit HealthPage(std::function<void(const std::string&)> push = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void checkAgain();
    void rebuild();
    void clearIgnored();
    void ignore(const HealthIssue& issue);
    void fix(const HealthIssue& issue);

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildContent(const HealthReport& report, QWidget* previous);
    QWidget* issueCard(const HealthIssue& issue);
    void showMore(ScrollColumn* list);

    std::function<void(const std::string&)> push_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::shared_ptr<const HealthReport>>* view_ = nullptr;
    std::shared_ptr<const HealthReport> report_;
    int built_ = 0;  // issue cards built so far; more are added as the list scrolls to its end
    QList<QPointer<QWidget>> appended_;  // the cards added below the column's own rows
    std::optional<bool> returnRecheck_;  // set while a fix has another page open
};

}  // namespace qv
