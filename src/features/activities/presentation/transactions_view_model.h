#pragma once

#include "core/money/decimal.h"
#include "features/activities/data/activity_view_provider.h"
#include "l10n/locale.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class AppLocalizations;
struct ActivityIssue;
enum class ActivityType : std::uint8_t;

// The types the type filter offers: all but `unknown` with the extra types visible, else buy, sell,
// deposit, withdrawal and split.
std::vector<ActivityType> offeredActivityTypes(bool extraTypes);
// The stored type to filter by: `typeFilter` when an offered type has it, else empty (no type filter).
std::string effectiveTypeFilter(const std::string& typeFilter, bool extraTypes);

// The signed amount a row shows: outflows negated, inflows as stored; none for split, adjustment and
// unknown, or when neither the amount nor quantity and unit price are there.
std::optional<Decimal> activityDisplayAmount(const ActivityRecord& activity, ActivityType type);
// The label of a stored status (trimmed, any case); anything unrecognised reads as posted.
QString activityStatusLabel(const AppLocalizations& l10n, std::string_view status);
// "2→1" or "1→3" for a split; "10 @ $5.00" or the notes for the rest; empty when there is nothing.
QString activityDetailText(const l10n::Locale& locale, const ActivityRecord& activity, ActivityType type);
// Account name, symbol, detail, status when not exactly "posted", and the charge lines, joined with " · ".
QString activitySubtitle(const AppLocalizations& l10n, const l10n::Locale& locale, const ActivityRecord& activity,
                         ActivityType type, const AccountRecord* account, const AssetRecord* asset);
// The local calendar day of an activity.
QDate activityLocalDay(const ActivityRecord& activity);
// The day header text: the locale's abbreviated month, day and year ("Mar 5, 2024" in English).
QString activityDayHeaderText(const l10n::Locale& locale, const QDate& day);
// Issue message by activity id; a later issue for the same activity wins.
std::unordered_map<std::string, std::string> issueMessagesByActivity(const std::vector<ActivityIssue>& issues);

// One activity row of the list, ready to paint.
struct TransactionRowData {
    int activity = -1;  // index into the data's activities
    QDate day;
    ActivityType type{};
    QString title;
    QString subtitle;
    QString amount;  // "—" when there is none
    bool hasAmount = false;
    bool negative = false;  // shown in the error colour, else the primary one
    QString issue;   // empty without a projection issue
};

// The rules of the transactions list without its widgets: filters, the visible count and its paging,
// and the rows of a range of kept activities.
class TransactionsViewModel {
public:
    static constexpr int kPageSize = 50;

    TransactionsViewModel();
    ~TransactionsViewModel();

    // New data keeps the filters and the visible count.
    void setData(ActivityViewDataPtr data);
    const ActivityViewDataPtr& data() const { return data_; }
    void setExtraTypesVisible(bool visible);
    bool extraTypesVisible() const { return extraTypes_; }

    // Each changes a filter and, as any filter change does, shows the first page again.
    void setAccountFilter(std::string accountId);
    void setTypeFilter(std::string type);
    void setQuery(const std::string& text);

    const std::string& accountFilter() const { return accountFilter_; }
    const std::string& typeFilter() const { return typeFilter_; }
    std::string effectiveType() const { return effectiveTypeFilter(typeFilter_, extraTypes_); }
    bool hasActiveFilter() const;

    // Indexes into the data's activities of those the filters keep, in the data's order.
    const std::vector<int>& kept() const;
    int visibleCount() const { return visibleCount_; }
    // Rows on screen: the visible count, or all kept ones when fewer.
    int shownCount() const;
    // One more page, up to all kept activities; false when nothing more was there.
    bool loadMore();

    void setIssues(const std::vector<ActivityIssue>& issues);
    int issueCount() const { return issueCount_; }

    // The rows of kept activities [from, to).
    std::vector<TransactionRowData> rows(const AppLocalizations& l10n, const l10n::Locale& locale, int from,
                                         int to) const;

private:
    void refilter() const;

    ActivityViewDataPtr data_;
    bool extraTypes_ = false;
    std::string accountFilter_;
    std::string typeFilter_;
    std::string query_;
    int visibleCount_ = kPageSize;
    std::unordered_map<std::string, std::string> issues_;
    int issueCount_ = 0;

    mutable std::vector<int> kept_;
    mutable bool keptValid_ = false;
};

}  // namespace qv
