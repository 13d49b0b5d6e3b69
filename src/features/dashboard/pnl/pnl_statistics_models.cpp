/*
 * Turns the statistics widget's loosely typed props into a consistent config and back, works out
 * where a range's window starts, and hashes configs and requests. Reading never rejects props: a
 * missing or unusable value falls back to a default, and choices that don't fit together are
 * replaced. The storageName texts serve both writing and parsing, so changing one makes stored
 * props unreadable for that choice. Writing either builds fresh props or lays the config over
 * stored ones, keeping keys it doesn't know.
 */
#include "features/dashboard/pnl/pnl_statistics_models.h"

#include "core/text/strings.h"

namespace qv {

namespace {

// The parser searches these two lists. An enum member missing here could be written by storageName
// but never read back.
constexpr std::array<PnlStatisticsPeriod, 2> kPeriods = {PnlStatisticsPeriod::daily, PnlStatisticsPeriod::monthly};
constexpr std::array<PnlStatisticsRange, 6> kRanges = {PnlStatisticsRange::month1,  PnlStatisticsRange::month6,
                                                       PnlStatisticsRange::month12, PnlStatisticsRange::year1,
                                                       PnlStatisticsRange::year3,   PnlStatisticsRange::year5};

// Absent for a missing member or a JSON null. Anything else goes through its text form and may
// come back as an empty string.
std::optional<std::string> trimmedText(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    return trim(dashboardJsonTextOf(*value));
}

// Compares the trimmed text with each member's stored name, case included: " 6m " gives month6,
// "6M" gives nothing.
template <class E, std::size_t N>
std::optional<E> parseByName(const DashboardJson* value, const std::array<E, N>& members) {
    const auto text = trimmedText(value);
    if (!text) return std::nullopt;
    for (const E member : members)
        if (storageName(member) == *text) return member;
    return std::nullopt;
}

// Blank text counts as no benchmark, so a config never carries an empty id read from props.
std::optional<std::string> benchmarkIdOf(const DashboardJson* value) {
    auto text = trimmedText(value);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Sets the three flags on the object it is given and keeps its other keys, which is how mergeInto
// preserves unknown entries inside a line.
DashboardJson writeFlags(DashboardJson target, const PnlLineOptions& options) {
    target["enabled"] = options.enabled;
    target["amount"] = options.amount;
    target["percent"] = options.percent;
    return target;
}

}  // namespace

std::string_view storageName(PnlStatisticsPeriod period) {
    return period == PnlStatisticsPeriod::daily ? "daily" : "monthly";
}

// The last member leaves the switch and takes the final return. A new range without its own case
// would also be stored as "5y" and read back as year5.
std::string_view storageName(PnlStatisticsRange range) {
    switch (range) {
        case PnlStatisticsRange::month1: return "1m";
        case PnlStatisticsRange::month6: return "6m";
        case PnlStatisticsRange::month12: return "12m";
        case PnlStatisticsRange::year1: return "1y";
        case PnlStatisticsRange::year3: return "3y";
        case PnlStatisticsRange::year5: break;
    }
    return "5y";
}

std::string_view storageName(PnlStatisticsLine line) {
    switch (line) {
        case PnlStatisticsLine::cumulative: return "cumulative";
        case PnlStatisticsLine::period: return "period";
        case PnlStatisticsLine::benchmark: break;
    }
    return "benchmark";
}

std::optional<PnlStatisticsPeriod> pnlStatisticsPeriodTryParse(const DashboardJson* value) {
    return parseByName(value, kPeriods);
}

std::optional<PnlStatisticsRange> pnlStatisticsRangeTryParse(const DashboardJson* value) {
    return parseByName(value, kRanges);
}

// Every range belongs to exactly one period. month12 and year1 both span about a year, but the
// first goes with daily and the second with monthly.
bool pnlStatisticsRangeSupports(PnlStatisticsRange range, PnlStatisticsPeriod period) {
    const bool monthRange = range == PnlStatisticsRange::month1 || range == PnlStatisticsRange::month6 ||
                            range == PnlStatisticsRange::month12;
    return period == PnlStatisticsPeriod::daily ? monthRange : !monthRange;
}

// Must return a range that pnlStatisticsRangeSupports accepts for the same period, because
// fromProps uses it without checking again.
PnlStatisticsRange pnlStatisticsDefaultRange(PnlStatisticsPeriod period) {
    return period == PnlStatisticsPeriod::daily ? PnlStatisticsRange::month1 : PnlStatisticsRange::year1;
}

// Expects a range that fits the period and does not check it. A mismatch silently takes the
// shortest window: 30 days for daily, 11 months back for monthly.
DateTime pnlStatisticsRangeStartFor(PnlStatisticsRange range, const DateTime& end, PnlStatisticsPeriod period) {
    const CivilDate e = end.date();
    if (period == PnlStatisticsPeriod::daily) {
        std::int64_t days = 30;
        if (range == PnlStatisticsRange::month6) days = 183;
        if (range == PnlStatisticsRange::month12) days = 365;
        return DateTime::local(e.year, e.month, e.day).addSeconds(-days * 86400);
    }
    // One less than 12, 36 and 60, because the end's own month is part of the window.
    std::int64_t back = 11;
    if (range == PnlStatisticsRange::year3) back = 35;
    if (range == PnlStatisticsRange::year5) back = 59;
    // Counts months from year 0 with January as 0, so stepping back across a year needs no special
    // case. For May 2026 and year1: 2026 × 12 + 4 - 11 = 24305, which is year 2025 with 5 left
    // over, so the window starts on 1 June 2025.
    const std::int64_t months = e.year * 12 + (e.month - 1) - back;
    // Integer division rounds toward zero, so negative counts are rounded down by hand. A count of
    // -1 gives year -1 and, on the next line, month 12.
    const std::int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    return DateTime::local(year, months - year * 12 + 1, 1);
}

// Starts from the fallback and lets each valid flag override it on its own, so one bad flag does
// not discard the others.
PnlLineOptions PnlLineOptions::fromJson(const DashboardJson* value, const PnlLineOptions& fallback) {
    if (!value || !value->is_object()) return fallback;
    PnlLineOptions out = fallback;
    const auto flag = [&](const char* key, bool& target) {
        if (const auto* v = dashboardMember(*value, key); v && v->is_boolean()) target = v->get<bool>();
    };
    flag("enabled", out.enabled);
    flag("amount", out.amount);
    flag("percent", out.percent);
    // Runs after all three flags are read, since the mode may come from the fallback. A disabled
    // line may stay without a mode.
    if (out.enabled && !out.amount && !out.percent) out.amount = true;
    return out;
}

DashboardJson PnlLineOptions::toJson() const {
    return writeFlags(DashboardJson::object(), *this);
}

// An empty argument keeps the current flag.
PnlLineOptions PnlLineOptions::copyWith(std::optional<bool> enabledIn, std::optional<bool> amountIn,
                                        std::optional<bool> percentIn) const {
    // Filled by position, so this order must match the order of the struct's members.
    return {enabledIn.value_or(enabled), amountIn.value_or(amount), percentIn.value_or(percent)};
}

// The benchmark starts disabled but already has amount set, so switching it on is enough to give
// it a mode.
PnlLineOptions pnlDefaultLineOptions(PnlStatisticsLine line) {
    return {line != PnlStatisticsLine::benchmark, true, false};
}

std::map<PnlStatisticsLine, PnlLineOptions> PnlStatisticsConfig::defaultLines() {
    std::map<PnlStatisticsLine, PnlLineOptions> out;
    for (const auto line : kPnlStatisticsLines) out[line] = pnlDefaultLineOptions(line);
    return out;
}

// Reads the lines first, then the period, then the range, which depends on the period.
PnlStatisticsConfig PnlStatisticsConfig::fromProps(const DashboardJson& props) {
    PnlStatisticsConfig out;
    const DashboardJson* stored = dashboardMember(props, "lines");
    // A "lines" value that is not an object is treated as missing, so each line takes its default.
    if (stored && !stored->is_object()) stored = nullptr;
    bool anyEnabled = false;
    for (const auto line : kPnlStatisticsLines) {
        const DashboardJson* entry = stored ? dashboardMember(*stored, storageName(line)) : nullptr;
        // A benchmark entry with percent set is then switched to amount, keeping its enabled flag:
        // enabled with percent only becomes enabled with amount only.
        PnlLineOptions options = PnlLineOptions::fromJson(entry, pnlDefaultLineOptions(line));
        // The benchmark line draws amounts only.
        if (line == PnlStatisticsLine::benchmark && options.percent) options = options.copyWith({}, true, false);
        anyEnabled = anyEnabled || options.enabled;
        out.lines[line] = options;
    }
    // With every line off there would be nothing to draw, so all lines return to their defaults,
    // including the amount and percent choices stored for them.
    if (!anyEnabled) out.lines = defaultLines();
    out.period = pnlStatisticsPeriodTryParse(dashboardMember(props, "period")).value_or(PnlStatisticsPeriod::daily);
    const auto range = pnlStatisticsRangeTryParse(dashboardMember(props, "range"));
    // Tested against the period just settled: "monthly" with "6m" becomes year1, and "3y" without
    // a period becomes month1, since the period defaults to daily.
    out.range = range && pnlStatisticsRangeSupports(*range, out.period) ? *range : pnlStatisticsDefaultRange(out.period);
    out.benchmarkAssetId = benchmarkIdOf(dashboardMember(props, "benchmarkAssetId"));
    out.displayCurrency = displayCurrencyFromProps(props);
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    return out;
}

// Writes the config as it stands, without the repairs fromProps makes. A config with every line
// disabled therefore reads back with the default lines.
DashboardJson PnlStatisticsConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    out["period"] = storageName(period);
    out["range"] = storageName(range);
    DashboardJson lineProps = DashboardJson::object();
    for (const auto line : kPnlStatisticsLines) {
        const auto it = lines.find(line);
        lineProps[std::string(storageName(line))] =
            (it != lines.end() ? it->second : pnlDefaultLineOptions(line)).toJson();
    }
    out["lines"] = std::move(lineProps);
    out["benchmarkAssetId"] = jsonOrNull(benchmarkAssetId);
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    return out;
}

// Works on a copy of the stored props, or on an empty object when they are not an object.
DashboardJson PnlStatisticsConfig::mergeInto(const DashboardJson& stored) const {
    DashboardJson out = stored.is_object() ? stored : DashboardJson::object();
    // Points into the copy, so the copy must not be changed until both loops below have finished
    // reading from it.
    const DashboardJson* storedLines = dashboardMember(out, "lines");
    DashboardJson lineProps = DashboardJson::object();
    if (storedLines && storedLines->is_object()) {
        for (const auto& [key, value] : storedLines->items()) {
            // Compared trimmed, so a padded spelling of a known line is not carried over beside
            // the entry written under its exact name.
            const auto trimmed = trimView(key);
            bool known = false;
            for (const auto line : kPnlStatisticsLines) known = known || storageName(line) == trimmed;
            if (!known) lineProps[key] = value;
        }
    }
    for (const auto line : kPnlStatisticsLines) {
        const std::string name(storageName(line));
        // Begins with the stored entry when that is an object, so its extra keys survive. Anything
        // else is replaced by a fresh object.
        DashboardJson entry = DashboardJson::object();
        if (storedLines && storedLines->is_object()) {
            if (const auto* previous = dashboardMember(*storedLines, name); previous && previous->is_object())
                entry = *previous;
        }
        const auto it = lines.find(line);
        lineProps[name] = writeFlags(std::move(entry), it != lines.end() ? it->second : pnlDefaultLineOptions(line));
    }
    out["showTitle"] = showTitle;
    out["period"] = storageName(period);
    out["range"] = storageName(range);
    out["lines"] = std::move(lineProps);
    out["benchmarkAssetId"] = jsonOrNull(benchmarkAssetId);
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    return out;
}

// Differs from toProps and mergeInto, which write the default options for a line the map lacks.
PnlLineOptions PnlStatisticsConfig::optionsFor(PnlStatisticsLine line) const {
    const auto it = lines.find(line);
    return it != lines.end() ? it->second : PnlLineOptions{};
}

// The mode of a disabled line does not count: by default the benchmark has amount set but is off.
bool PnlStatisticsConfig::hasAmountLine() const {
    for (const auto& [line, options] : lines)
        if (options.enabled && options.amount) return true;
    return false;
}

bool PnlStatisticsConfig::hasPercentLine() const {
    for (const auto& [line, options] : lines)
        if (options.enabled && options.percent) return true;
    return false;
}

// The props of an untouched config, so the preview follows the defaults when they change.
DashboardJson previewPnlStatisticsProps() {
    return PnlStatisticsConfig{}.toProps();
}

}  // namespace qv

// Equal configs must give equal hashes, so each field is folded in by value and the lines in a
// fixed order.
std::size_t std::hash<qv::PnlStatisticsConfig>::operator()(const qv::PnlStatisticsConfig& c) const noexcept {
    std::size_t seed = (c.showTitle ? 1u : 0u);
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.period));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.range));
    for (const auto line : qv::kPnlStatisticsLines) {
        const auto it = c.lines.find(line);
        // A present line contributes 8 to 15, its three flag bits plus 8, which cannot meet the
        // 0x55 of a missing line. Equality tells the two apart as well.
        qv::pnlHashCombine(seed, it == c.lines.end() ? 0x55u : 8u + std::hash<qv::PnlLineOptions>{}(it->second));
    }
    qv::pnlHashCombine(seed, qv::pnlHashText(c.benchmarkAssetId));
    qv::pnlHashCombine(seed, qv::pnlHashText(c.displayCurrency));
    return seed;
}

// Covers the same fields as the request's equality. A field added to the struct joins the
// comparison by itself but has to be added here by hand; until then, requests differing only in it
// share a hash.
std::size_t std::hash<qv::PnlStatisticsRequest>::operator()(const qv::PnlStatisticsRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(r.period));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(r.range));
    qv::pnlHashCombine(seed, qv::pnlHashText(r.benchmarkAssetId));
    return seed;
}
