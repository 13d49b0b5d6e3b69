/*
 * Derives preview numbers for a target group's card from its targets and a hash of each subject.
 * The hash seeds every "random" choice: its remainders by different small numbers pick factors
 * within fixed ranges, so equal input gives equal output. Holdings previews first collect the
 * targets per subject, then make up one holding for each and turn its doubles into two-place
 * decimals. Weight previews run in two steps, the output of targetGroupWeightTargets being the
 * input of targetGroupCurrentWeights. Nothing is kept between calls.
 */
#include "features/dashboard/domain/target_group_preview_data.h"

#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/widget_target_group.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qv {

namespace {

// Calls `unit` with each UTF-16 code unit of UTF-8 text; a malformed byte counts as U+FFFD.
template <class F>
void forEachUtf16Unit(std::string_view text, F&& unit) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // These starting values also serve bytes that cannot begin a character, such as a lone
        // continuation byte: one U+FFFD, one byte forward.
        std::uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of the text is not read past it; its bytes are taken
            // singly, each as U+FFFD.
            if (i + len > text.size()) {
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F
                // for three and 0x07 for four.
                cp = b & (0xFF >> (len + 1));
                for (size_t k = 1; k < len; ++k) {
                    const auto c = static_cast<unsigned char>(text[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Steps over the lead byte only, so the byte that broke the sequence is
                        // decoded afresh and a valid character there is not lost.
                        len = 1;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
            }
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Splits into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
        i += len;
    }
}

double positive(double v) { return std::isfinite(v) && v > 0 ? v : 1; }

Decimal fixed2(double v) {
    return std::isfinite(v) ? Decimal::fromText(fixedText(v, 2)) : Decimal();
}

double mod(std::uint32_t s, std::uint32_t m) { return static_cast<double>(s % m); }

}  // namespace

std::uint32_t targetGroupPreviewSeed(std::string_view text) {
    std::uint32_t seed = 0;
    // The product may wrap at 32 bits without harm, because the mask keeps only the low 31 bits.
    // "ab" gives 97 × 31 + 98 = 3105. Changing this formula changes every preview.
    forEachUtf16Unit(text, [&](std::uint16_t c) { seed = (seed * 31u + c) & 0x7FFFFFFFu; });
    return seed;
}

Decimal twoPlaceDecimal(double value) { return fixed2(positive(value)); }

Decimal twoPlaceDecimalOrZero(double value) {
    return std::isfinite(value) && value > 0 ? fixed2(value) : Decimal();
}

TargetGroupFakeHolding targetGroupFakeHolding(std::string_view subject, std::optional<double> build,
                                              std::optional<double> takeProfit, std::optional<double> stopLoss) {
    const std::uint32_t s = targetGroupPreviewSeed(subject);
    TargetGroupFakeHolding h;
    // The price lands 50 to 74 % of the way from stop-loss to take-profit. With only a
    // take-profit, or with limits that form no range, it is 82 to 94 % of the take-profit; with
    // only a stop-loss, 104 to 116 % of it; with neither, 20 to 319.
    if (takeProfit && stopLoss && *stopLoss < *takeProfit) {
        h.price = *stopLoss + (*takeProfit - *stopLoss) * (mod(s, 25) / 100 + 0.50);
    } else if (takeProfit) {
        h.price = *takeProfit * (mod(s, 13) / 100 + 0.82);
    } else if (stopLoss) {
        h.price = *stopLoss * (mod(s, 13) / 100 + 1.04);
    } else {
        h.price = mod(s, 300) + 20;
    }
    if (build && *build > 0) {
        // The holding is 90 to 100 % of the build target, and the quantity is whatever that buys
        // at the price chosen above.
        h.marketValue = *build * (mod(s, 11) / 100 + 0.90);
        h.quantity = h.marketValue / h.price;
    } else {
        // Dearer assets get fewer units: 0.5 to 5.4 from a price of 1000, 2 to 51 from 100, and 10
        // to 209 below that.
        if (h.price >= 1000) {
            h.quantity = mod(s, 50) / 10 + 0.5;
        } else if (h.price >= 100) {
            h.quantity = mod(s, 50) + 2;
        } else {
            h.quantity = mod(s, 200) + 10;
        }
        h.marketValue = h.quantity * h.price;
    }
    double costPerUnit = 0;
    // Above a stop-loss the cost is 101 to 109 % of the stop-loss. Otherwise, below a take-profit,
    // it is 83 to 94 % of the price and so shows a gain; in the remaining cases 88 to 110 % of the
    // price allows a gain or a loss.
    if (stopLoss && *stopLoss > 0 && h.price > *stopLoss) {
        costPerUnit = *stopLoss * (mod(s, 9) / 100 + 1.01);
    } else if (takeProfit && h.price < *takeProfit) {
        costPerUnit = h.price * (mod(s, 12) / 100 + 0.83);
    } else {
        costPerUnit = h.price * (mod(s, 23) / 100 + 0.88);
    }
    // Written as a negated "greater than 0" to go with the finite check; the price then stands in
    // as the cost, for a result of zero.
    if (!std::isfinite(costPerUnit) || !(costPerUnit > 0)) costPerUnit = h.price;
    h.costBasis = costPerUnit * h.quantity;
    // Ranges from 0.05 to 0.59, which reaches all four known tiers of the default thresholds.
    h.volatility = mod(s, 55) / 100 + 0.05;
    return h;
}

std::optional<TargetGroupHoldingsPreview> buildTargetGroupHoldingsPreview(const DashboardTargetGroup& group,
                                                                          const std::vector<AssetRecord>& assets) {
    TargetGroupHoldingsPreview out;
    for (const auto& target : group.targets) {
        const auto kind = holdingTargetKindTryParse(trimView(target.targetKey));
        const std::string subject = trim(target.subjectKey);
        if (!kind || subject.empty()) continue;
        // A linear search in a vector keeps subjects in the order they first appear, which becomes
        // the order of the items. A repeated kind for the same subject overwrites the earlier
        // value.
        auto it = std::find_if(out.targets.begin(), out.targets.end(), [&](const auto& p) { return p.first == subject; });
        if (it == out.targets.end()) it = out.targets.insert(out.targets.end(), {subject, {}});
        it->second[*kind] = target.targetValue.toDouble();
    }
    if (out.targets.empty()) return std::nullopt;

    std::unordered_map<std::string, const AssetRecord*> byId;
    // The map points into the caller's assets and lives only for this call; of two records with
    // one id, the first is used.
    for (const auto& asset : assets) byId.emplace(asset.id, &asset);
    const auto value = [](const std::map<HoldingTargetKind, double>& m, HoldingTargetKind k) -> std::optional<double> {
        const auto it = m.find(k);
        return it == m.end() ? std::nullopt : std::optional<double>(it->second);
    };
    for (const auto& [subject, kinds] : out.targets) {
        const TargetGroupFakeHolding h =
            targetGroupFakeHolding(subject, value(kinds, HoldingTargetKind::build),
                                   value(kinds, HoldingTargetKind::takeProfit), value(kinds, HoldingTargetKind::stopLoss));
        HoldingDetailItem item;
        item.assetId = subject;
        const auto asset = byId.find(subject);
        item.symbol = asset == byId.end() ? subject : asset->second->symbol;
        item.name = asset == byId.end() ? std::string() : asset->second->name;
        // Extreme targets are caught here: a take-profit of 0 with a build target makes the price
        // 0 and the quantity infinite, and both are shown as 1. The profit and its ratio have
        // their own checks below, since they may rightly be negative or 0.
        item.quantity = twoPlaceDecimal(h.quantity);
        item.costBasis = twoPlaceDecimal(h.costBasis);
        item.marketValue = twoPlaceDecimal(h.marketValue);
        item.price = twoPlaceDecimal(h.price);
        const double pnl = h.marketValue - h.costBasis;
        item.unrealizedPnl = std::isfinite(pnl) ? fixed2(pnl) : Decimal();
        const double ratio = h.costBasis > 0 ? pnl / h.costBasis : 0;
        item.unrealizedRatio = Decimal(fixedText(std::isfinite(ratio) ? ratio : 0.0, 8));
        out.items.push_back(std::move(item));
        out.volatilities[subject] = h.volatility;
    }
    return out;
}

std::vector<std::pair<std::string, double>> targetGroupWeightTargets(const DashboardTargetGroup& group) {
    const HoldingsWeightGrouping grouping = group.spec.grouping.value_or(HoldingsWeightGrouping::asset);
    const auto fits = [&](std::string_view subject) {
        switch (grouping) {
            // Cash fits the account and asset groupings but not the risk grouping.
            case HoldingsWeightGrouping::risk: return subject.starts_with("risk:");
            case HoldingsWeightGrouping::account: return subject.starts_with("account:") || subject == "cash";
            case HoldingsWeightGrouping::asset: break;
        }
        return subject.starts_with("asset:") || subject == "cash";
    };
    std::vector<std::pair<std::string, double>> out;
    for (const auto& target : group.targets) {
        // The key is compared as stored, without the trimming that the holdings preview applies.
        if (target.targetKey != "weight") continue;
        const std::string subject = trim(target.subjectKey);
        if (!fits(subject)) continue;
        const double v = target.targetValue.toDouble();
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == subject; });
        if (it == out.end()) {
            out.emplace_back(subject, v);
        } else {
            // Replaces the value in place, so the subject keeps its first position.
            it->second = v;
        }
    }
    return out;
}

std::vector<std::pair<std::string, double>> targetGroupCurrentWeights(
    const std::vector<std::pair<std::string, double>>& targets) {
    std::vector<std::pair<std::string, double>> out;
    double sum = 0;
    for (const auto& [subject, target] : targets) {
        // The floor of 0.001 keeps zero and negative targets visible as a small share; the factor
        // then runs from 0.88 to 1.12.
        const double w = std::max(target, 0.001) * (mod(targetGroupPreviewSeed(subject), 25) / 100 + 0.88);
        out.emplace_back(subject, w);
        sum += w;
    }
    // Stops the division for an empty list, and for a sum that is not a number, which fails every
    // comparison.
    if (!(sum > 0)) return {};
    for (auto& entry : out) entry.second /= sum;
    return out;
}

}  // namespace qv
