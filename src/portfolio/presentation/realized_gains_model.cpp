/*
 * Turns lot disposals into a report of rows, totals and groups, and writes that report as CSV. The
 * builder filters and sorts pointers to the disposals, copies them into rows with asset and
 * account names looked up by id, then makes one pass over the rows for the totals and the groups.
 * An amount whose base value is unknown is left out of the base sums and marks the result as
 * partial instead of counting as zero. Both CSV paths draw their cells from one shared routine, so
 * their columns cannot drift apart.
 */
#include "portfolio/presentation/realized_gains_model.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_map>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "kernel/portfolio_kernel.h"

namespace qv {
namespace {

// Running totals of one group. Once `complete` turns false it stays so, however many fully known
// disposals follow.
struct GroupAccumulator {
    Decimal realizedBase;
    Decimal costBasisBase;
    bool complete = true;

    // The realized amount needs both sides known, while the cost basis needs only its own. With a
    // known cost of 100 and unknown proceeds, the group gains 100 of cost basis and nothing
    // realized, so the two sums may cover different disposals.
    void add(const LotDisposal& d) {
        if (d.costBasisBaseKnown && d.proceedsBaseKnown)
            realizedBase += d.realizedBase;
        else
            complete = false;
        if (d.costBasisBaseKnown)
            costBasisBase += d.costBasisBase;
        else
            complete = false;
        if (!d.proceedsBaseKnown) complete = false;
    }
};

// The year comes first and the month is padded to two digits: March 2024 gives "2024-03".
std::string monthKeyText(const LocalDate& date) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld-%02d", static_cast<long long>(date.year()), date.month());
    return buffer;
}

bool needsQuotes(const std::string& field) {
    // Must come first, since `front()` and `back()` are undefined on an empty string.
    if (field.empty()) return false;
    if (field.front() == ' ' || field.back() == ' ') return true;
    return field.find_first_of(",\"\r\n") != std::string::npos;
}

// Quoted only where the field needs it, an inner quote doubled.
void appendCsvField(std::string& out, const std::string& field) {
    if (!needsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// One record's fields, comma-separated.
template <class Fields>
void appendCsvRow(std::string& out, const Fields& fields) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f > 0) out += ',';
        appendCsvField(out, fields[f]);
    }
}

// Has to match both the header names in `realizedGainsCsvRows` and the values listed below. A
// value too few would still compile and leave the last cell empty.
constexpr std::size_t kDisposalFields = 13;

// Hands each disposal's fields to `take` in column order. Rows come newest first, so one remembered day
// spares most zone conversions.
template <class Take>
void forEachDisposalFields(const RealizedGainsReport& report, Take&& take) {
    std::int64_t lastDay = 0;
    std::string lastText;
    for (const auto& row : report.rows) {
        const LotDisposal& d = row.disposal;
        // The empty text marks that nothing is remembered yet; `lastDay` cannot, because its
        // starting 0 may also be a disposal's day number.
        if (lastText.empty() || d.date.epochDay() != lastDay) {
            lastDay = d.date.epochDay();
            lastText = row.disposedAt().toIso8601String();
        }
        const bool bothKnown = d.costBasisBaseKnown && d.proceedsBaseKnown;
        // An unknown base amount becomes an empty cell, which keeps it distinct from a real zero.
        // The order here is the column order, so a change must be made in the header row too.
        take(std::array<std::string, kDisposalFields>{
            lastText, row.assetSymbol, row.assetName, row.accountName, plainDecimal(d.quantity),
            plainDecimal(d.costBasis), plainDecimal(d.proceeds), plainDecimal(d.realized), d.currency,
            d.costBasisBaseKnown ? plainDecimal(d.costBasisBase) : std::string(),
            d.proceedsBaseKnown ? plainDecimal(d.proceedsBase) : std::string(),
            bothKnown ? plainDecimal(d.realizedBase) : std::string(), d.baseCurrency});
    }
}

}  // namespace

DateTime RealizedGainRow::disposedAt() const {
    const CivilDate c = disposal.date.civil();
    return DateTime::local(c.year, c.month, c.day);
}

RealizedGainsReport buildRealizedGains(const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets,
                                       const std::vector<LotDisposal>& disposals, std::string baseCurrency,
                                       const RealizedGainsOptions& options) {
    // Keys are views of the records' ids and values point at the records themselves, so both maps
    // depend on the argument vectors staying unchanged during the call. The rows take copies of
    // the names and keep no such link.
    std::unordered_map<std::string_view, const AssetRecord*> assetById;
    assetById.reserve(assets.size());
    for (const auto& a : assets) assetById[a.id] = &a;  // a later duplicate replaces an earlier one
    std::unordered_map<std::string_view, const AccountRecord*> accountById;
    for (const auto& a : accounts) accountById[a.id] = &a;

    RealizedGainsReport report;
    report.baseCurrency = std::move(baseCurrency);
    // Filter and order pointers first, so each row is built once and never moved while sorting.
    std::vector<const LotDisposal*> kept;
    kept.reserve(disposals.size());
    // Stands for no day tested yet, so the first disposal always runs the window test. Later
    // disposals of the same day in succession reuse `windowIn`.
    std::int64_t windowDay = INT64_MIN;
    bool windowIn = true;
    for (const auto& d : disposals) {
        if (options.accountId && *options.accountId != d.accountId) continue;
        if (options.start || options.end) {
            if (d.date.epochDay() != windowDay) {
                windowDay = d.date.epochDay();
                const CivilDate c = d.date.civil();
                const DateTime at = DateTime::local(c.year, c.month, c.day);
                // Both bounds are inclusive and are compared with the local midnight of the
                // disposal's day. An `end` of 31 December 00:00 therefore still keeps the
                // disposals of 31 December.
                windowIn = !(options.start && at.isBefore(*options.start)) && !(options.end && at.isAfter(*options.end));
            }
            if (!windowIn) continue;
        }
        kept.push_back(&d);
    }
    // Compares the day alone, so the order among disposals of one day is unspecified.
    std::sort(kept.begin(), kept.end(), [](const LotDisposal* a, const LotDisposal* b) { return a->date > b->date; });
    report.rows.reserve(kept.size());
    for (const LotDisposal* d : kept) {
        RealizedGainRow row;
        row.disposal = *d;
        if (const auto it = assetById.find(d->assetId); it != assetById.end()) {
            row.assetSymbol = it->second->symbol;
            row.assetName = it->second->name;
        } else {
            // With no asset record the id serves as symbol and name, so the row still has a text
            // to show and to group by. Accounts fall back in the same way below.
            row.assetSymbol = d->assetId;
            row.assetName = d->assetId;
        }
        const auto acc = accountById.find(d->accountId);
        row.accountName = acc != accountById.end() ? acc->second->name : d->accountId.str();
        report.rows.push_back(std::move(row));
    }

    std::map<std::string, GroupAccumulator> groups;
    for (const auto& row : report.rows) {
        const LotDisposal& d = row.disposal;
        // A linear search over a vector rather than a map, because the entries must keep the order
        // in which currencies first occur in the sorted rows.
        auto cur = std::find_if(report.realizedByCurrency.begin(), report.realizedByCurrency.end(),
                                [&](const auto& e) { return e.first == d.currency; });
        if (cur == report.realizedByCurrency.end())
            report.realizedByCurrency.emplace_back(d.currency, d.realized);
        else
            cur->second += d.realized;
        // Each base sum takes whatever is known by itself. Known proceeds of 90.25 with an unknown
        // cost raise `proceedsBase` only, so in an incomplete report proceeds minus cost need not
        // equal the realized sum.
        if (d.costBasisBaseKnown && d.proceedsBaseKnown)
            report.realizedBase += d.realizedBase;
        else
            report.incomplete = true;
        if (d.proceedsBaseKnown)
            report.proceedsBase += d.proceedsBase;
        else
            report.incomplete = true;
        if (d.costBasisBaseKnown)
            report.costBasisBase += d.costBasisBase;
        else
            report.incomplete = true;
        // Groups are keyed by the displayed text, not by id, so two accounts with the same name,
        // or two assets with the same symbol, are added together.
        switch (options.grouping) {
            case RealizedGrouping::month: groups[monthKeyText(d.date)].add(d); break;
            case RealizedGrouping::account: groups[row.accountName].add(d); break;
            case RealizedGrouping::asset: groups[row.assetSymbol].add(d); break;
        }
    }
    report.groups.reserve(groups.size());
    for (auto& [key, acc] : groups)
        report.groups.push_back({key, std::move(acc.realizedBase), std::move(acc.costBasisBase), acc.complete});
    // Largest realized amount first, equal amounts by key. Keys are unique because they come from
    // a map, so ties on the amount are settled by the key.
    std::sort(report.groups.begin(), report.groups.end(), [](const RealizedGainGroup& a, const RealizedGainGroup& b) {
        if (a.realizedBase != b.realizedBase) return b.realizedBase < a.realizedBase;
        return compareUtf16(a.key, b.key) < 0;
    });
    return report;
}

RealizedGainsReport buildRealizedGains(const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets, const KernelResult& result,
                                       const RealizedGainsOptions& options) {
    return buildRealizedGains(accounts, assets, result.disposals(), result.facts().policy.baseCurrency, options);
}

std::vector<std::vector<std::string>> realizedGainsCsvRows(const RealizedGainsReport& report) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(report.rows.size() + 1);
    // Matched to the cells by position only; see `forEachDisposalFields`.
    rows.push_back({"disposed_at", "asset_symbol", "asset_name", "account", "quantity", "cost_basis", "proceeds",
                    "realized", "currency", "cost_basis_base", "proceeds_base", "realized_base", "base_currency"});
    forEachDisposalFields(report, [&](std::array<std::string, kDisposalFields>&& fields) {
        rows.emplace_back(std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
    });
    return rows;
}

std::string encodeCsvText(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The break goes before each row but the first, so none follows the last one, and no rows
        // at all give an empty text.
        if (r > 0) out += "\r\n";
        appendCsvRow(out, rows[r]);
    }
    return out;
}

std::string realizedGainsCsvBytes(const RealizedGainsReport& report) {
    // Written straight into one buffer: the same text as encoding realizedGainsCsvRows, without a
    // cell vector per row.
    std::string out = "\xEF\xBB\xBF";
    // The 160 bytes per row are only an estimate to limit regrowth; longer rows simply make the
    // string grow.
    out.reserve(out.size() + 160 * (report.rows.size() + 1));
    // An empty report yields just the header row, which keeps the column names in a single place.
    const auto rows = realizedGainsCsvRows(RealizedGainsReport{});
    out += encodeCsvText(rows);
    forEachDisposalFields(report, [&](std::array<std::string, kDisposalFields>&& fields) {
        out += "\r\n";
        appendCsvRow(out, fields);
    });
    return out;
}

// Takes the year from the disposal's date directly, with no zone conversion. The final sort makes
// the result independent of the row order.
std::vector<std::int64_t> realizedGainsYears(const RealizedGainsReport& report) {
    std::vector<std::int64_t> years;
    for (const auto& row : report.rows) {
        const std::int64_t y = row.disposal.date.year();
        if (std::find(years.begin(), years.end(), y) == years.end()) years.push_back(y);
    }
    std::sort(years.begin(), years.end(), std::greater<>());
    return years;
}

}  // namespace qv
