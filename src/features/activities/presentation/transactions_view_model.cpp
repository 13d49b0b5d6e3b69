/*
 * Turns the ledger's view data into the rows the transactions page shows. The filters reduce the
 * activities to a list of indices, a visible count limits how much of that list is shown, and the
 * requested window is then formatted into titles, subtitles and signed amounts. Setters only mark
 * the index list as stale; it is rebuilt at the next read, so several changes in a row cost one
 * pass. Changing a filter returns to the first page, while new data keeps the number of visible
 * rows.
 */
#include "features/activities/presentation/transactions_view_model.h"

#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "kernel/kernel_models.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/domain/activity_charge_line.h"
#include "portfolio/domain/split_ratio.h"
#include "portfolio/presentation/activity_labels.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

namespace qv {
namespace {

const QString kRowSeparator = QStringLiteral(" · ");

// Skipping empty parts here keeps separators from doubling or dangling: "Broker", an empty symbol
// and "note" give "Broker · note".
void appendPart(QString& into, const QString& part) {
    if (part.isEmpty()) return;
    if (!into.isEmpty()) into += kRowSeparator;
    into += part;
}

// The day header formatter of the last locale asked for; formatting a page of headers then parses no pattern.
struct DayFormatCache {
    QString tag;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

// The returned pointer belongs to a cache of the calling thread and is valid until that thread
// asks for another locale. It is null when ICU fails, and since the cache is then empty, the next
// call tries again.
icu::SimpleDateFormat* dayFormatFor(const l10n::Locale& locale) {
    thread_local DayFormatCache cache;
    const QString tag = locale.toLanguageTag();
    if (cache.format && cache.tag == tag) return cache.format.get();
    // Dropped before the tag changes, so a failure further down cannot leave the old locale's
    // formatter under the new tag.
    cache.format.reset();
    cache.tag = tag;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu::Locale::forLanguageTag(tag.toStdString(), status);
    if (U_FAILURE(status)) return nullptr;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status) || !generator) return nullptr;
    // The skeleton names the fields only; ICU picks their order and punctuation for the locale,
    // such as month, day, year in US English.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
    if (U_FAILURE(status)) return nullptr;
    // Days are formatted as UTC midnights, so no zone shifts them.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
    cache.format = std::move(format);
    return cache.format.get();
}

}  // namespace

// Five types by default and thirteen with the extra ones. The unknown type is in neither list, so
// it cannot be filtered for.
std::vector<ActivityType> offeredActivityTypes(bool extraTypes) {
    using T = ActivityType;
    if (!extraTypes) return {T::buy, T::sell, T::deposit, T::withdrawal, T::split};
    return {T::buy,         T::sell, T::dividend, T::interest, T::deposit, T::withdrawal, T::transferIn,
            T::transferOut, T::fee,  T::tax,      T::split,    T::credit,  T::adjustment};
}

// A type that is not offered counts as no filter. If dividend was chosen and the extra types are
// then hidden, the result is empty and the list shows all types instead of filtering by a choice
// the user cannot see.
std::string effectiveTypeFilter(const std::string& typeFilter, bool extraTypes) {
    if (typeFilter.empty()) return {};
    for (ActivityType type : offeredActivityTypes(extraTypes))
        if (storageValue(type) == typeFilter) return typeFilter;
    return {};
}

// Splits, adjustments and unknown types have no display amount, even if one is stored.
std::optional<Decimal> activityDisplayAmount(const ActivityRecord& activity, ActivityType type) {
    switch (type) {
    case ActivityType::split:
    case ActivityType::adjustment:
    case ActivityType::unknown:
        return std::nullopt;
    default:
        break;
    }
    std::optional<Decimal> base = activity.amount;
    // A stored amount wins over the product. A buy of 10 at 5 without an amount gives 50 here and
    // is returned as -50, because the types listed below take money out.
    if (!base && activity.quantity && activity.unitPrice) base = *activity.quantity * *activity.unitPrice;
    if (!base) return std::nullopt;
    switch (type) {
    case ActivityType::buy:
    case ActivityType::withdrawal:
    case ActivityType::transferOut:
    case ActivityType::fee:
    case ActivityType::tax:
        return -*base;
    default:
        return base;
    }
}

// Case and surrounding spaces are ignored. Any other status, including an empty one, reads as
// posted.
QString activityStatusLabel(const AppLocalizations& l10n, std::string_view status) {
    const std::string s = toLowerCase(trimView(status));
    if (s == "pending") return l10n.activityStatusPending();
    if (s == "draft") return l10n.activityStatusDraft();
    if (s == "void") return l10n.activityStatusVoid();
    return l10n.activityStatusPosted();
}

QString activityDetailText(const l10n::Locale& locale, const ActivityRecord& activity, ActivityType type) {
    if (type == ActivityType::split) {
        // The ratio falls back to the amount field. A ratio of 4 is shown as "1→" and the factor,
        // one below 1 as the factor and "→1". A missing, zero, negative or unchanged ratio gives
        // no text, and a split never falls through to its notes.
        const std::optional<Decimal> ratio = activity.splitRatio ? activity.splitRatio : activity.amount;
        if (!ratio || ratio->sign() <= 0 || *ratio == Decimal(1)) return {};
        const SplitMode mode = *ratio < Decimal(1) ? SplitMode::consolidation : SplitMode::split;
        const auto factor = splitFactorFromRatio(ratio, mode);
        if (!factor) return {};
        const QString plain = QString::fromStdString(plainDecimal(*factor));
        return mode == SplitMode::consolidation ? plain + QStringLiteral("→1") : QStringLiteral("1→") + plain;
    }
    // Quantity and price take precedence over notes, and both must be present; with only one of
    // them the notes are used.
    if (activity.quantity && activity.unitPrice)
        return formatQuantity(locale, *activity.quantity) + QStringLiteral(" @ ") +
               formatMoney(locale, activity.unitPrice, QString::fromStdString(activity.currency));
    if (activity.notes && !activity.notes->empty()) return QString::fromStdString(*activity.notes);
    return {};
}

QString activitySubtitle(const AppLocalizations& l10n, const l10n::Locale& locale, const ActivityRecord& activity,
                         ActivityType type, const AccountRecord* account, const AssetRecord* asset) {
    QString out;
    if (account) appendPart(out, QString::fromStdString(account->name));
    if (asset) appendPart(out, QString::fromStdString(asset->symbol));
    appendPart(out, activityDetailText(locale, activity, type));
    if (activity.status != "posted") appendPart(out, activityStatusLabel(l10n, activity.status));
    if (activity.metadataJson) {
        // All charges form a single part, joined by slashes, as in "Fee 1/Tax 2", so they stay
        // together between two separators.
        QString charges;
        for (const ActivityChargeLine& line : ActivityChargeLine::listFromMetadata(activity.metadataJson)) {
            if (!charges.isEmpty()) charges += QLatin1Char('/');
            charges += QString::fromStdString(line.label) + QLatin1Char(' ') +
                       QString::fromStdString(plainDecimal(line.amount));
        }
        appendPart(out, charges);
    }
    return out;
}

// The day is taken after conversion to local time: 20:00 UTC on 2 May belongs to 3 May in
// Shanghai.
QDate activityLocalDay(const ActivityRecord& activity) {
    const CivilDate day = activity.activityDate.toLocal().date();
    return QDate(int(day.year), int(day.month), int(day.day));
}

QString activityDayHeaderText(const l10n::Locale& locale, const QDate& day) {
    icu::SimpleDateFormat* format = dayFormatFor(locale);
    // Without an ICU formatter Qt's short date format stands in, so a header still has text.
    if (!format || !day.isValid()) return QLocale(locale.toString()).toString(day, QLocale::ShortFormat);
    // Milliseconds from the epoch to UTC midnight of the day; 2 January 1970 gives 86400000. This
    // matches the UTC zone set on the formatter.
    const UDate at = double(QDate(1970, 1, 1).daysTo(day)) * 86400000.0;
    icu::UnicodeString text;
    format->format(at, text);
    // The ICU buffer need not end in a null character, so its length is passed. QString copies the
    // text, which outlives the local buffer.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// With several issues for one activity the last message wins, as a row shows only one.
std::unordered_map<std::string, std::string> issueMessagesByActivity(const std::vector<ActivityIssue>& issues) {
    std::unordered_map<std::string, std::string> out;
    for (const ActivityIssue& issue : issues) out[issue.activityId] = issue.message;
    return out;
}

TransactionsViewModel::TransactionsViewModel() = default;
TransactionsViewModel::~TransactionsViewModel() = default;

// The kept indices point into the old data and must not be used with the new. The visible count
// stays, so a reload does not throw the user back to the first page.
void TransactionsViewModel::setData(ActivityViewDataPtr data) {
    data_ = std::move(data);
    keptValid_ = false;
}

void TransactionsViewModel::setExtraTypesVisible(bool visible) {
    if (extraTypes_ == visible) return;
    extraTypes_ = visible;
    keptValid_ = false;
}

void TransactionsViewModel::setAccountFilter(std::string accountId) {
    accountFilter_ = std::move(accountId);
    visibleCount_ = kPageSize;
    keptValid_ = false;
}

void TransactionsViewModel::setTypeFilter(std::string type) {
    typeFilter_ = std::move(type);
    visibleCount_ = kPageSize;
    keptValid_ = false;
}

// The later match is a plain substring search, so the text is lowered here. A query of spaces
// becomes empty and filters nothing.
void TransactionsViewModel::setQuery(const std::string& text) {
    query_ = lowerForActivitySearch(trimView(text));
    visibleCount_ = kPageSize;
    keptValid_ = false;
}

bool TransactionsViewModel::hasActiveFilter() const {
    return !accountFilter_.empty() || !effectiveType().empty() || !query_.empty();
}

// The reference goes to the cached list, whose contents are replaced by the first read after a
// setter has marked it stale.
const std::vector<int>& TransactionsViewModel::kept() const {
    if (!keptValid_) refilter();
    return kept_;
}

void TransactionsViewModel::refilter() const {
    kept_.clear();
    // Set before the early return, so having no data also counts as a finished, empty result.
    keptValid_ = true;
    if (!data_) return;
    const std::string type = effectiveType();
    const std::optional<ActivityType> wanted =
        type.empty() ? std::nullopt : std::optional<ActivityType>(activityTypeFromStorage(type));
    const auto& rows = data_->activities;
    kept_.reserve(rows.size());
    // Activities, types and search texts are parallel arrays that share this index. Their order is
    // kept, and the text search runs last, only on rows that passed the cheaper comparisons.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!accountFilter_.empty() && rows[i].accountId != accountFilter_) continue;
        if (wanted && data_->types[i] != *wanted) continue;
        if (!query_.empty() && data_->searchTexts[i].find(query_) == std::string::npos) continue;
        kept_.push_back(int(i));
    }
}

int TransactionsViewModel::shownCount() const {
    return std::min(visibleCount_, int(kept().size()));
}

// False means nothing is left to show. With 120 kept rows the count goes 50, 100, 120, and the
// next call returns false.
bool TransactionsViewModel::loadMore() {
    const int total = int(kept().size());
    if (visibleCount_ >= total) return false;
    visibleCount_ = std::min(visibleCount_ + kPageSize, total);
    return true;
}

void TransactionsViewModel::setIssues(const std::vector<ActivityIssue>& issues) {
    issues_ = issueMessagesByActivity(issues);
    // Counts every issue, including those of other activities and repeats that the map has merged.
    issueCount_ = int(issues.size());
}

std::vector<TransactionRowData> TransactionsViewModel::rows(const AppLocalizations& l10n,
                                                            const l10n::Locale& locale, int from, int to) const {
    std::vector<TransactionRowData> out;
    const auto& keptRows = kept();
    // The window includes from and excludes to. It is clamped to the kept rows, so a range beyond
    // the end gives fewer rows or none.
    from = std::max(0, from);
    to = std::min(to, int(keptRows.size()));
    if (!data_ || from >= to) return out;
    out.reserve(std::size_t(to - from));
    for (int k = from; k < to; ++k) {
        const int index = keptRows[std::size_t(k)];
        const ActivityRecord& a = data_->activities[std::size_t(index)];
        const ActivityType type = data_->types[std::size_t(index)];
        TransactionRowData row;
        // An index into the full data, not a position in the filtered list, so a row has to be
        // read against the data it was built from.
        row.activity = index;
        row.day = activityLocalDay(a);
        row.type = type;
        row.title = activityTypeLabel(l10n, type);
        row.subtitle = activitySubtitle(l10n, locale, a, type, data_->accountOf(a), data_->assetOf(a));
        const auto amount = activityDisplayAmount(a, type);
        // Separates a real amount from the placeholder text. Without an amount the row is never
        // marked negative.
        row.hasAmount = amount.has_value();
        row.negative = amount && amount->isNegative();
        row.amount = amount ? formatMoney(locale, amount, QString::fromStdString(a.currency), {.signedValue = true})
                            : kMissingValueText;
        if (const auto it = issues_.find(a.id); it != issues_.end()) row.issue = QString::fromStdString(it->second);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace qv
