#include "portfolio/data/stored_series.h"

#include <charconv>
#include <exception>
#include <unordered_set>

#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"
#include "portfolio/data/parallel_work.h"

namespace qv {

namespace {

constexpr std::string_view kHead = "qv-series 1\n";
constexpr std::string_view kEnd = "end\n";
constexpr std::size_t kFields = 23;

bool writable(std::string_view name) {
    return name.find_first_of("\t\n") == std::string_view::npos;
}

// The texts of a point's fields, as the valuation rows store them.
void pointFields(const DailyValuation& v, std::string (&out)[kFields]) {
    std::size_t n = 0;
    auto stored = [&](const Decimal& d) { out[n++] = roundStored(d).toString(); };
    out[n++] = intText(v.date.epochDay());
    out[n++] = v.accountCurrency;
    out[n++] = normalizeKernelDecimal(v.fxRateToBase).toString();
    for (const Decimal* d : {&v.cashBalance, &v.liabilityBalance, &v.investmentMarketValue, &v.totalValue, &v.costBasis,
                             &v.bookBasis, &v.netContribution, &v.cashBalanceBase, &v.liabilityBalanceBase,
                             &v.investmentMarketValueBase, &v.totalValueBase, &v.costBasisBase, &v.bookBasisBase,
                             &v.netContributionBase, &v.performanceEligibleValueBase})
        stored(*d);
    stored(v.flow.inflowBase());
    stored(v.flow.outflowBase());
    out[n++] = std::string(memberName(v.valueStatus));
    out[n++] = std::string(memberName(v.basisStatus));
    out[n++] = std::string(memberName(v.flow.source));
}

// A field equal to the one of the point before is left empty (most of a day's amounts are the day
// before's); a day that follows the one before too.
void appendPoint(std::string& out, const std::string (&fields)[kFields], const std::string (*previous)[kFields],
                 std::int64_t day, std::int64_t previousDay) {
    for (std::size_t i = 0; i < kFields; ++i) {
        if (i > 0) out.push_back('\t');
        if (previous == nullptr) {
            out += fields[i];
        } else if (i == 0) {
            if (day != previousDay + 1) out += fields[i];
        } else if (fields[i] != (*previous)[i]) {
            out += fields[i];
        }
    }
    out.push_back('\n');
}

// One point line, without its line break, given the point before in the account (null for the
// first); false when it is not as written.
bool parsePoint(std::string_view line, DailyValuation& v, const DailyValuation* previous) {
    std::string_view fields[kFields];
    std::size_t n = 0;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        if (n == kFields) return false;
        fields[n++] = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    if (n != kFields) return false;
    if (previous == nullptr) {
        for (const std::string_view f : fields) {
            if (f.empty()) return false;
        }
    }
    if (fields[0].empty()) {
        v.date = previous->date.addDays(1);
    } else {
        std::int64_t day = 0;
        const auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), day);
        if (ec != std::errc() || end != fields[0].data() + fields[0].size()) return false;
        v.date = LocalDate::fromEpochDay(day);
    }
    if (fields[1].empty()) {
        v.accountCurrency = previous->accountCurrency;
    } else if (previous != nullptr && previous->accountCurrency == fields[1]) {
        v.accountCurrency = previous->accountCurrency;
    } else {
        v.accountCurrency = fields[1];
    }
    Decimal DailyValuation::*amounts[] = {&DailyValuation::fxRateToBase,
                                          &DailyValuation::cashBalance,
                                          &DailyValuation::liabilityBalance,
                                          &DailyValuation::investmentMarketValue,
                                          &DailyValuation::totalValue,
                                          &DailyValuation::costBasis,
                                          &DailyValuation::bookBasis,
                                          &DailyValuation::netContribution,
                                          &DailyValuation::cashBalanceBase,
                                          &DailyValuation::liabilityBalanceBase,
                                          &DailyValuation::investmentMarketValueBase,
                                          &DailyValuation::totalValueBase,
                                          &DailyValuation::costBasisBase,
                                          &DailyValuation::bookBasisBase,
                                          &DailyValuation::netContributionBase,
                                          &DailyValuation::performanceEligibleValueBase};
    for (std::size_t i = 0; i < std::size(amounts); ++i) {
        if (fields[2 + i].empty()) {
            v.*amounts[i] = previous->*amounts[i];
            continue;
        }
        auto d = Decimal::parse(fields[2 + i]);
        if (!d) return false;
        v.*amounts[i] = *std::move(d);
    }
    for (const auto& [at, flow] : {std::pair{18, &DailyFlow::inflow}, std::pair{19, &DailyFlow::outflow}}) {
        if (fields[at].empty()) {
            v.flow.*flow = previous->flow.*flow;
            continue;
        }
        auto d = Decimal::parse(fields[at]);
        if (!d) return false;
        v.flow.*flow = *std::move(d);
    }
    const auto value = fields[20].empty() ? std::optional(previous->valueStatus) : parseValueStatus(fields[20]);
    const auto basis = fields[21].empty() ? std::optional(previous->basisStatus) : parseBasisStatus(fields[21]);
    const auto source = fields[22].empty() ? std::optional(previous->flow.source) : parseFlowSource(fields[22]);
    if (!value || !basis || !source) return false;
    v.valueStatus = *value;
    v.basisStatus = *basis;
    v.flow.source = *source;
    return true;
}

// The next line from `at` (without its break); false at a text that ends without one.
bool nextLine(std::string_view text, std::size_t& at, std::string_view& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

bool parseCount(std::string_view text, std::size_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::string> encodeStoredSeries(const std::vector<const ValuationSeries*>& series,
                                              const std::string& baseCurrency) {
    if (!writable(baseCurrency)) return std::nullopt;
    std::vector<const ValuationSeries*> kept;
    std::unordered_set<std::string_view> ids;
    for (const ValuationSeries* s : series) {
        if (s->points.empty()) continue;
        const std::string& id = s->points.front().scopeId;
        if (id.empty() || !writable(id) || !ids.insert(id).second) return std::nullopt;
        kept.push_back(s);
    }
    std::vector<std::string> blocks(kept.size());
    std::vector<char> fine(kept.size(), 1);
    forEachInParallel(kept.size(), [&](std::size_t i) {
        const ValuationSeries& s = *kept[i];
        const std::string& id = s.points.front().scopeId;
        std::string& out = blocks[i];
        out.reserve(s.points.size() * 100);
        std::string fields[2][kFields];
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            const DailyValuation& v = s.points[k];
            // The rows are keyed by each point's own account.
            if (v.scopeId != id || v.accountCurrency.empty() || !writable(v.accountCurrency)) {
                fine[i] = 0;
                return;
            }
            pointFields(v, fields[k % 2]);
            appendPoint(out, fields[k % 2], k == 0 ? nullptr : &fields[(k + 1) % 2], v.date.epochDay(),
                        k == 0 ? 0 : s.points[k - 1].date.epochDay());
        }
    });
    std::size_t size = kHead.size() + baseCurrency.size() + 1 + kEnd.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!fine[i]) return std::nullopt;
        size += blocks[i].size() + kept[i]->points.front().scopeId.size() + 48;
    }
    std::string out;
    out.reserve(size);
    out += kHead;
    out += baseCurrency;
    out.push_back('\n');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out += "a\t";
        out += kept[i]->points.front().scopeId;
        out += "\t" + intText(kept[i]->points.size()) + "\t" + intText(blocks[i].size()) + "\n";
        out += blocks[i];
        std::string().swap(blocks[i]);
    }
    out += kEnd;
    return out;
}

std::optional<StoredSeries> decodeStoredSeries(std::string_view text) {
    if (!text.starts_with(kHead)) return std::nullopt;
    StoredSeries out;
    std::size_t at = kHead.size();
    std::string_view line;
    if (!nextLine(text, at, line) || line.empty() || !writable(line)) return std::nullopt;
    out.baseCurrency = std::string(line);
    struct Block {
        std::string_view id;
        std::size_t points = 0;
        std::string_view lines;
    };
    std::vector<Block> blocks;
    std::unordered_set<std::string_view> ids;
    while (text.substr(at) != kEnd) {
        if (!nextLine(text, at, line) || !line.starts_with("a\t")) return std::nullopt;
        line.remove_prefix(2);
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos) return std::nullopt;
        Block b;
        b.id = line.substr(0, t1);
        std::size_t bytes = 0;
        if (b.id.empty() || !ids.insert(b.id).second || !parseCount(line.substr(t1 + 1, t2 - t1 - 1), b.points) ||
            b.points == 0 || !parseCount(line.substr(t2 + 1), bytes) || bytes > text.size() - at ||
            b.points > bytes / kFields)  // a point line has at least its tabs and its break
            return std::nullopt;
        b.lines = text.substr(at, bytes);
        at += bytes;
        blocks.push_back(b);
    }
    out.accounts.resize(blocks.size());
    std::vector<char> fine(blocks.size(), 0);
    forEachInParallel(blocks.size(), [&](std::size_t i) {
        const Block& b = blocks[i];
        ValuationSeries& s = out.accounts[i];
        try {
            s.points.resize(b.points);
            std::size_t from = 0;
            std::string_view point;
            const DailyValuation* previous = nullptr;
            const SharedText scope(b.id);
            for (DailyValuation& v : s.points) {
                if (!nextLine(b.lines, from, point) || !parsePoint(point, v, previous)) return;
                v.scopeId = scope;
                previous = &v;
            }
            if (from != b.lines.size()) return;
        } catch (const std::exception&) {
            return;
        }
        s.scopeId = std::string(b.id);
        s.currency = s.points.front().accountCurrency;
        fine[i] = 1;
    });
    for (const char f : fine) {
        if (!f) return std::nullopt;
    }
    return out;
}

}  // namespace qv
