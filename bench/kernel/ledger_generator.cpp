/*
 * Builds a synthetic portfolio ledger from a spec: accounts, assets with daily price walks,
 * splits, weekday quotes, exchange rates and the activities that trade on them. One seeded
 * generator feeds every random choice, so the order of the draws is part of the result, and an
 * added or moved draw changes all that follows. Prices and splits must be settled before quotes
 * and activities, which read the same price table. Activities are made day by day against tracked
 * holdings and shuffled at the end. The finished ledgers are cached by activity count for the
 * benchmarks to share.
 */
#include "kernel/ledger_generator.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel_decimal.h"

namespace qv::bench {

namespace {

// splitmix64: fully specified, so every platform makes the same ledger.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Steps the state by a constant and scrambles a copy of it. All arithmetic is on unsigned
    // 64-bit values, so overflow wraps the same way everywhere.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, n).
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// Formats two draws in the layout of a version 4 UUID: the third group starts with 4, and the
// fourth lies between 8000 and bfff. The text is 36 characters, which fits the buffer with its
// terminator. Ids come from the ledger's generator, so they repeat from run to run.
std::string uuidLike(Rng& rng) {
    char buf[40];
    const std::uint64_t a = rng.next();
    const std::uint64_t b = rng.next();
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(b & 0xffffffffffffull));
    return buf;
}

// Counts on weekdays being numbered from 1, with the two weekend days as 6 and 7.
bool isWeekday(std::int64_t epochDay) {
    return weekdayOfEpochDay(epochDay) <= 5;
}

// Repeated entries act as weights: accounts take currencies in turn by index, so three in eight
// are in USD.
const char* const kAccountCurrencies[] = {"USD", "USD", "USD", "EUR", "GBP", "HKD", "JPY", "CAD"};
// Assets take these in turn, four in twelve being USD. GBp is pence, a separate code from GBP, so
// both forms of sterling quote occur.
const char* const kQuoteCurrencies[] = {"USD", "USD", "USD", "USD", "EUR", "GBP",
                                        "HKD", "JPY", "CAD", "GBp", "CHF", "AUD"};
const char* const kFxCurrencies[] = {"EUR", "GBP", "JPY", "HKD", "CAD", "AUD", "CHF", "CNY", "SGD", "SEK",
                                     "NOK", "NZD", "KRW", "INR", "MXN", "BRL", "ZAR", "DKK", "PLN", "TWD"};

struct Asset {
    std::string id;
    std::string currency;
    std::int64_t listedDay;
    // Indexed by days since the ledger's first day, weekends included, and not by epoch day.
    std::vector<std::int64_t> pricesByDay;  // cents×100 (4 places) from firstDay; 0 before listing
};

struct Holding {
    std::int64_t quantity = 0;
};

// Quantity × price to the cent, as a contract note shows it.
Decimal tradeValue(const Decimal& quantity, const Decimal& price) {
    return (quantity * price).round(2);
}

}  // namespace

GeneratedLedger generateLedger(const LedgerSpec& spec) {
    Rng rng(spec.seed);
    GeneratedLedger out;
    KernelFactsInput& in = out.input;
    const LocalDate first = LocalDate::fromYmd(2015, 1, 1);
    // The day before 1 January of the year after the last: with years = 1 the ledger ends on
    // 2015-12-31.
    const LocalDate last = LocalDate::fromYmd(2015 + spec.years, 1, 1).addDays(-1);
    out.firstDay = first;
    out.lastDay = last;
    // Both ends count, hence the + 1; the single year 2015 gives 365.
    const std::int64_t days = last.epochDay() - first.epochDay() + 1;
    in.policy = KernelPolicy{"USD", last, spec.timezone};

    // Accounts.
    std::vector<std::string> accountIds;
    for (int i = 0; i < spec.accounts; ++i) {
        KernelAccount a;
        a.id = uuidLike(rng);
        a.name = "Account " + std::to_string(i + 1);
        a.currency = kAccountCurrencies[i % std::size(kAccountCurrencies)];
        a.kind = i % 7 == 6 ? KernelAccountKind::cash : KernelAccountKind::securities;
        // Cycles through the method values 0 to 3. As the currency table has 8 entries, a multiple
        // of 4, an account's place in that table also fixes its method: indexes 7 and 15 are both
        // CAD with method 3.
        a.costBasisMethod = static_cast<CostBasisMethod>(i % 4);
        accountIds.push_back(a.id);
        in.accounts.push_back(a);
    }

    // Assets with their price walks (4 decimal places, as integers).
    std::vector<Asset> assets;
    for (int i = 0; i < spec.assets; ++i) {
        Asset asset;
        asset.id = uuidLike(rng);
        asset.currency = kQuoteCurrencies[i % std::size(kQuoteCurrencies)];
        // Listing falls in the first three tenths of the span, so every asset has a long price
        // history. For 365 days the draw is from 0 to 108.
        asset.listedDay = rng.below(std::max<std::int64_t>(1, days * 3 / 10));
        asset.pricesByDay.assign(static_cast<std::size_t>(days), 0);
        // Starts between 50.0000 and 449.9999, written as an integer with four implied decimals.
        std::int64_t price = 50'0000 + rng.below(400'0000);
        for (std::int64_t d = asset.listedDay; d < days; ++d) {
            const std::int64_t step = rng.below(2001) - 1000;  // ±1 % per day, in basis points
            // Integer arithmetic keeps the walk identical on every platform. A price of 500000
            // with step 1000 gains 5000 and becomes 505000, or 50.5000. The floor of 1.0000 keeps
            // the walk from reaching zero, where it would stay.
            price = std::max<std::int64_t>(1'0000, price + price * step / 100'000);
            asset.pricesByDay[static_cast<std::size_t>(d)] = price;
        }
        KernelAsset k;
        k.id = asset.id;
        k.symbol = "SYM" + std::to_string(i);
        k.name = "Asset " + std::to_string(i);
        k.quoteCurrency = asset.currency;
        k.kind = "equity";
        k.assetKind = "security";
        in.assets.push_back(k);
        assets.push_back(std::move(asset));
    }

    // Splits: half of them with a raw history (the price drops by the ratio on the split day).
    struct Split {
        std::size_t asset;
        std::int64_t day;
        int ratio;
    };
    std::vector<Split> splits;
    for (int i = 0; i < spec.splits; ++i) {
        // Braces evaluate their items from left to right, so the asset is drawn before the ratio.
        // Function arguments would leave that order open and could change the ledger between
        // compilers. The ratio is 2, 3 or 4.
        Split s{static_cast<std::size_t>(rng.below(spec.assets)), 0, 2 + static_cast<int>(rng.below(3))};
        const Asset& a = assets[s.asset];
        // At least 30 days after listing, so there is history before the split, and capped at the
        // last day so that it stays a valid index into splitsByDay.
        s.day = std::min(days - 1, a.listedDay + 30 + rng.below(std::max<std::int64_t>(1, days - a.listedDay - 60)));
        // Even-numbered splits divide the prices from the split day on; odd ones leave the series
        // continuous, like an already adjusted history. Two raw splits of one asset compound.
        if (i % 2 == 0) {
            auto& prices = assets[s.asset].pricesByDay;
            for (std::int64_t d = s.day; d < days; ++d) {
                prices[static_cast<std::size_t>(d)] =
                    std::max<std::int64_t>(1, prices[static_cast<std::size_t>(d)] / s.ratio);
            }
        }
        splits.push_back(s);
    }

    // Daily quotes on weekdays.
    for (const Asset& a : assets) {
        for (std::int64_t d = a.listedDay; d < days; ++d) {
            const std::int64_t epoch = first.epochDay() + d;
            // The walk has a price for weekends too, but no quote is issued for them. A trade made
            // on a Saturday therefore uses a price that has no quote of its own.
            if (!isWeekday(epoch)) continue;
            KernelQuote q;
            q.assetId = a.id;
            q.day = DateTime::fromEpochDay(epoch, false);
            q.close = Decimal::fromUnscaled(a.pricesByDay[static_cast<std::size_t>(d)], 4);
            q.source = "yahoo";
            in.quotes.push_back(std::move(q));
        }
    }

    // Exchange rates: USD against the others first, then crosses, on weekdays.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* c : kFxCurrencies) {
        if (static_cast<int>(pairs.size()) >= spec.currencyPairs) break;
        pairs.emplace_back("USD", c);
    }
    // Crosses fill up whatever the 20 USD pairs leave open, each currency paired with the one
    // three places on: the first is EUR to HKD. The index wraps, so the last entries pair with the
    // first ones.
    for (std::size_t i = 0; static_cast<int>(pairs.size()) < spec.currencyPairs; ++i) {
        pairs.emplace_back(kFxCurrencies[i % std::size(kFxCurrencies)],
                           kFxCurrencies[(i + 3) % std::size(kFxCurrencies)]);
    }
    for (const auto& [from, to] : pairs) {
        std::int64_t rate = 5000 + rng.below(1'000'000);  // 6 places
        for (std::int64_t d = 0; d < days; ++d) {
            // Moves by at most 0.5 % a day, with a floor of 0.000100. The draw comes before the
            // weekend check, so the rate also drifts over days that get no row.
            rate = std::max<std::int64_t>(100, rate + rate * (rng.below(1001) - 500) / 100'000);
            const std::int64_t epoch = first.epochDay() + d;
            if (!isWeekday(epoch)) continue;
            in.fxRates.push_back(KernelFxRate{from, to, DateTime::fromEpochDay(epoch, false),
                                              Decimal::fromUnscaled(rate, 6), "frankfurter"});
        }
    }

    // Activities, day by day; holdings are tracked so that sells and transfers stay plausible.
    std::vector<std::map<std::size_t, Holding>> holdings(static_cast<std::size_t>(spec.accounts));
    std::vector<std::vector<Split>> splitsByDay(static_cast<std::size_t>(days));
    for (const Split& s : splits) splitsByDay[static_cast<std::size_t>(s.day)].push_back(s);
    const double perDay = static_cast<double>(spec.activities) / static_cast<double>(days);
    // Carries the fraction of a row from day to day: at 2.5 rows a day the days get 2, 3, 2, 3 and
    // so on.
    double budget = 0;
    int made = 0;
    int madeBeforeToday = 0;
    // Fills the fields common to all rows and counts the row in made. It also draws an id and a
    // source, so each call moves the generator on. The currency defaults to the account's, and
    // rows about an asset replace it.
    auto base = [&](std::size_t account, const char* type, std::int64_t d) {
        KernelActivity a;
        a.id = uuidLike(rng);
        a.accountId = accountIds[account];
        a.type = type;
        a.status = "POSTED";
        const std::int64_t epoch = first.epochDay() + d;
        // madeBeforeToday must be set at the start of each day for the timestamp below: the day's
        // third row then has offset 2 and falls at 09:00:20.
        a.date = DateTime::fromEpochDay(epoch, false);
        // A time of day that follows the order in which the day's rows are made, so that a sell
        // never comes before the buy it sells from.
        a.timestamp = a.date.addSeconds(9 * 3600 + 10 * (made - madeBeforeToday));
        a.createdAt = a.date.addSeconds(20 * 3600);
        a.currency = in.accounts[account].currency;
        a.sourceSystem = rng.chance(70) ? "MANUAL" : "CSV";
        ++made;
        return a;
    };
    // Every account opens with a deposit of 1,000,000 on day 0, ahead of all trades, which start
    // on day 1.
    for (std::size_t acc = 0; acc < accountIds.size(); ++acc) {
        KernelActivity dep = base(acc, "DEPOSIT", 0);
        dep.amount = Decimal(1'000'000);
        in.activities.push_back(dep);
    }
    for (std::int64_t d = 1; d < days && made < spec.activities; ++d) {
        madeBeforeToday = made;
        // Splits come before the day's trades, so they multiply only shares held from earlier
        // days. They are made outside the budget and only for accounts that hold the asset.
        for (const Split& s : splitsByDay[static_cast<std::size_t>(d)]) {
            for (std::size_t acc = 0; acc < holdings.size(); ++acc) {
                auto it = holdings[acc].find(s.asset);
                if (it == holdings[acc].end() || it->second.quantity == 0) continue;
                KernelActivity a = base(acc, "SPLIT", d);
                a.assetId = assets[s.asset].id;
                a.splitRatio = Decimal(s.ratio);
                a.currency = assets[s.asset].currency;
                in.activities.push_back(a);
                it->second.quantity *= s.ratio;
            }
        }
        budget += perDay;
        while (budget >= 1 && made < spec.activities) {
            budget -= 1;
            const auto acc = static_cast<std::size_t>(rng.below(spec.accounts));
            // The roll sets the mix in percent: 40 buys, 25 sells, 15 dividends, 6 cash transfers,
            // 3 security transfers, 5 interest, 3 fees, 2 withdrawals and 1 deposit. A choice that
            // can't be carried out ends in continue and still uses up its unit of budget.
            const std::int64_t roll = rng.below(100);
            auto& held = holdings[acc];
            // Needs a non-empty map, since below(0) would divide by zero. The test of held.empty()
            // in the first branch ensures this by turning every roll of an account without
            // holdings into a buy.
            auto pickHeld = [&]() -> std::size_t {
                auto it = held.begin();
                std::advance(it, rng.below(static_cast<std::int64_t>(held.size())));
                return it->first;
            };
            if (roll < 40 || held.empty()) {
                std::size_t asset = static_cast<std::size_t>(rng.below(spec.assets));
                // Only assets with a quote by then: listed on an earlier weekday.
                auto quoted = [&](std::size_t i) {
                    // An asset listed on a Saturday has its first quote on Monday, so it can't be
                    // bought before then.
                    std::int64_t q = assets[i].listedDay;
                    while (!isWeekday(first.epochDay() + q)) ++q;
                    return q <= d;
                };
                // Falls back to the first asset, and gives up the row if that one has no quote yet
                // either.
                if (!quoted(asset)) asset = 0;
                if (!quoted(asset)) continue;
                KernelActivity a = base(acc, "BUY", d);
                a.assetId = assets[asset].id;
                const std::int64_t qty = 1 + rng.below(100);
                a.quantity = Decimal(qty);
                a.unitPrice = Decimal::fromUnscaled(assets[asset].pricesByDay[static_cast<std::size_t>(d)], 4);
                a.fee = Decimal::fromUnscaled(100 + rng.below(900), 2);
                a.currency = assets[asset].currency;
                // The fee is added after rounding: 501.23 with a fee of 2.50 gives 503.73.
                a.amount = tradeValue(*a.quantity, *a.unitPrice) + *a.fee;  // what the broker debits
                if (a.currency != in.accounts[acc].currency)
                    a.fxRate = Decimal::fromUnscaled(9000 + rng.below(2000), 4);
                held[asset].quantity += qty;
                in.activities.push_back(a);
            } else if (roll < 65) {
                const std::size_t asset = pickHeld();
                Holding& h = held[asset];
                if (h.quantity <= 0) continue;
                KernelActivity a = base(acc, "SELL", d);
                a.assetId = assets[asset].id;
                // Between 1 and the whole holding, so a sell never takes more than is tracked.
                const std::int64_t qty = 1 + rng.below(h.quantity);
                a.quantity = Decimal(qty);
                a.unitPrice = Decimal::fromUnscaled(assets[asset].pricesByDay[static_cast<std::size_t>(d)], 4);
                a.fee = Decimal::fromUnscaled(100 + rng.below(900), 2);
                a.currency = assets[asset].currency;
                a.amount = tradeValue(*a.quantity, *a.unitPrice) - *a.fee;  // what the broker credits
                if (a.currency != in.accounts[acc].currency)
                    a.fxRate = Decimal::fromUnscaled(9000 + rng.below(2000), 4);
                h.quantity -= qty;
                // Sold-out assets leave the map, so pickHeld can't choose them. h refers to the
                // erased entry and must not be used after this.
                if (h.quantity == 0) held.erase(asset);
                in.activities.push_back(a);
            } else if (roll < 80) {
                const std::size_t asset = pickHeld();
                KernelActivity a = base(acc, "DIVIDEND", d);
                a.assetId = assets[asset].id;
                a.amount = Decimal::fromUnscaled(100 + rng.below(100'000), 2);
                a.tax = Decimal::fromUnscaled(rng.below(1000), 2);
                a.currency = assets[asset].currency;
                if (rng.chance(5)) {
                    // Reinvested: the shares the dividend bought, at the day's price.
                    a.subtype = "DRIP";
                    a.unitPrice = Decimal::fromUnscaled(assets[asset].pricesByDay[static_cast<std::size_t>(d)], 4);
                    // These shares aren't added to holdings, which count whole shares only. Later
                    // sells are thus drawn from less than the account really has, never from more.
                    a.quantity = divideDecimal(*a.amount, *a.unitPrice, 6);
                }
                in.activities.push_back(a);
            } else if (roll < 86) {
                // A cash transfer between two accounts of the same currency family, paired by group.
                const auto to = static_cast<std::size_t>(rng.below(spec.accounts));
                if (to == acc) continue;
                const std::string group = uuidLike(rng);
                const Decimal amount = Decimal::fromUnscaled(10'000 + rng.below(1'000'000), 2);
                KernelActivity out = base(acc, "TRANSFER_OUT", d);
                out.amount = amount;
                out.sourceGroupId = group;
                KernelActivity inLeg = base(to, "TRANSFER_IN", d);
                inLeg.amount = amount;
                // The in leg takes the currency of the out leg, not that of its own account, so
                // both legs state the same amount of the same money.
                inLeg.currency = out.currency;
                inLeg.sourceGroupId = group;
                in.activities.push_back(out);
                in.activities.push_back(inLeg);
            } else if (roll < 89) {
                // A security transfer of part of a holding.
                const auto to = static_cast<std::size_t>(rng.below(spec.accounts));
                if (to == acc) continue;
                const std::size_t asset = pickHeld();
                Holding& h = held[asset];
                if (h.quantity <= 0) continue;
                const std::int64_t qty = 1 + rng.below(h.quantity);
                const std::string group = uuidLike(rng);
                KernelActivity out = base(acc, "TRANSFER_OUT", d);
                out.assetId = assets[asset].id;
                out.quantity = Decimal(qty);
                out.unitPrice = Decimal::fromUnscaled(assets[asset].pricesByDay[static_cast<std::size_t>(d)], 4);
                out.currency = assets[asset].currency;
                out.sourceGroupId = group;
                // Copied so that quantity, price, group and timestamp match exactly. Only the id,
                // account and type differ, and made is raised by hand because base isn't called
                // for this leg.
                KernelActivity inLeg = out;
                inLeg.id = uuidLike(rng);
                inLeg.accountId = accountIds[to];
                inLeg.type = "TRANSFER_IN";
                ++made;
                h.quantity -= qty;
                if (h.quantity == 0) held.erase(asset);
                // Creates the entry if the receiver didn't hold the asset. held and h refer to
                // another account's map, since to differs from acc.
                holdings[to][asset].quantity += qty;
                in.activities.push_back(out);
                in.activities.push_back(inLeg);
            } else if (roll < 94) {
                KernelActivity a = base(acc, "INTEREST", d);
                a.amount = Decimal::fromUnscaled(100 + rng.below(10'000), 2);
                in.activities.push_back(a);
            } else if (roll < 97) {
                KernelActivity a = base(acc, "FEE", d);
                a.amount = Decimal::fromUnscaled(100 + rng.below(5'000), 2);
                in.activities.push_back(a);
            } else if (roll < 99) {
                KernelActivity a = base(acc, "WITHDRAWAL", d);
                a.amount = Decimal::fromUnscaled(10'000 + rng.below(500'000), 2);
                in.activities.push_back(a);
            } else {
                KernelActivity a = base(acc, "DEPOSIT", d);
                a.amount = Decimal::fromUnscaled(100'000 + rng.below(5'000'000), 2);
                in.activities.push_back(a);
            }
        }
    }
    // The ledger arrives in storage order, not in activity order.
    for (std::size_t i = in.activities.size(); i > 1; --i) {
        std::swap(in.activities[i - 1],
                  in.activities[static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(i)))]);
    }
    return out;
}

// Generates each size once and returns a reference that stays valid as other sizes are added,
// because the ledger sits behind a pointer. The cache has no lock around it, so calls must come
// from one thread at a time.
const GeneratedLedger& sharedLedgerOf(int activities) {
    static std::map<int, std::unique_ptr<GeneratedLedger>> ledgers;
    auto& slot = ledgers[activities];
    if (!slot) {
        LedgerSpec spec;
        spec.activities = activities;
        slot = std::make_unique<GeneratedLedger>(generateLedger(spec));
    }
    return *slot;
}

}  // namespace qv::bench
