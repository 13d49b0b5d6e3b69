/*
 * Answers what one currency is worth in another on a given day, from observed rates. Adding rates
 * fills a series by day for each direction and a list of neighbours for each code. A lookup tries
 * the remembered answers first, then searches the neighbours breadth first, pricing each step by
 * the observation nearest the day. Copies share the tables until one adds rates, but each
 * remembers its own answers.
 */
#include "core/money/currency_converter.h"

#include "core/money/decimal_text.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace qv {
namespace {

// Places of a derived inverse rate.
constexpr std::int32_t kInversePlaces = 12;

}  // namespace

CurrencyConverter::CurrencyConverter(const std::vector<ExchangeRate>& rates) {
    addRates(rates);
}

// Keeps each neighbour once and in order of first insertion, which the search relies on to choose
// between equally short paths.
void CurrencyConverter::addNeighbour(Tables& tables, const std::string& from, const std::string& to) {
    auto& list = tables.neighbours[from];
    if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
}

void CurrencyConverter::addRates(const std::vector<ExchangeRate>& rates) {
    if (rates.empty()) return;
    // A new observation can change a nearest rate or open a path, so remembered answers, absent
    // ones included, no longer hold.
    memo_.clear();
    // Tables shared with a copy are copied first: the copy keeps the rates it had.
    if (!tables_)
        tables_ = std::make_shared<Tables>();
    else if (tables_.use_count() > 1)
        tables_ = std::make_shared<Tables>(*tables_);
    Tables& t = *tables_;
    for (const ExchangeRate& r : rates) {
        // Skipping zero here also keeps the division for the inverse defined.
        if (r.from == r.to || r.rate.sign() <= 0) continue;
        const std::int64_t day = r.date.epochDay();
        // A given rate replaces whatever the day held, whether an inverse or an earlier given
        // rate.
        t.series[{r.from, r.to}][day] = DayRate{r.rate, true};
        addNeighbour(t, r.from, r.to);
        // A missing day is created here with the flag unset, so it takes the inverse: EUR to USD
        // at 1.25 gives USD to EUR at 0.8. A rate given directly for that way stays.
        DayRate& inverse = t.series[{r.to, r.from}][day];
        if (!inverse.direct) {
            inverse.rate = quotientToDecimal(Decimal(1) / r.rate, kInversePlaces);
            addNeighbour(t, r.to, r.from);
        }
    }
}

std::optional<Decimal> CurrencyConverter::getRate(const std::string& from, const std::string& to,
                                                  const DateTime& date) {
    if (from == to) return Decimal(1);
    const std::int64_t day = date.epochDay();
    auto key = std::make_tuple(from, to, day);
    if (const auto hit = memo_.find(key); hit != memo_.end()) return hit->second;
    std::optional<Decimal> answer = resolveRate(from, to, day);
    // Absent answers are remembered too, so an unconnected pair is searched only once per day
    // asked.
    memo_.emplace(std::move(key), answer);
    return answer;
}

std::optional<Decimal> CurrencyConverter::directRate(const std::string& from, const std::string& to,
                                                     std::int64_t day) const {
    if (!tables_) return std::nullopt;
    const auto found = tables_->series.find({from, to});
    if (found == tables_->series.end() || found->second.empty()) return std::nullopt;
    const Series& s = found->second;
    // The observation at or just before the day, and the first one after it.
    const auto after = s.upper_bound(day);
    // With observations on days 10 and 14, day 13 takes 14, day 12 is a tie and takes 10, and day
    // 5 takes 10 because nothing precedes it.
    const auto before = after == s.begin() ? s.end() : std::prev(after);
    if (before != s.end() && after != s.end()) {
        // A tie goes to the earlier day; the day itself has distance 0 and always wins.
        return (after->first - day) < (day - before->first) ? after->second.rate : before->second.rate;
    }
    return before != s.end() ? before->second.rate : after->second.rate;
}

std::optional<Decimal> CurrencyConverter::resolveRate(const std::string& from, const std::string& to,
                                                      std::int64_t day) const {
    if (!tables_) return std::nullopt;
    // Breadth first, so the path with the fewest steps wins; among equals, neighbour order decides.
    std::deque<std::pair<std::string, Decimal>> queue;
    // Codes are marked when queued, so none enters twice and the loops formed by inverse rates
    // cannot keep the search going.
    std::unordered_set<std::string> visited{from};
    queue.emplace_back(from, Decimal(1));
    while (!queue.empty()) {
        auto [code, accumulated] = std::move(queue.front());
        queue.pop_front();
        if (code == to) return accumulated;
        const auto next = tables_->neighbours.find(code);
        if (next == tables_->neighbours.end()) continue;
        for (const std::string& neighbour : next->second) {
            if (visited.count(neighbour)) continue;
            if (const auto rate = directRate(code, neighbour, day)) {
                visited.insert(neighbour);
                // Rates multiply along the path: 2 for the first step and 3 for the second make 6.
                queue.emplace_back(neighbour, accumulated * *rate);
            }
        }
    }
    return std::nullopt;
}

}  // namespace qv
