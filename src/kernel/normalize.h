#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/kernel_models.h"
#include "kernel/progress.h"

namespace qv {

// One quote as the normalisation reads it, its texts and values where they lie.
struct KernelQuoteView {
    std::string_view assetId;
    DateTime day;
    const Decimal& close;
    std::string_view currency;
    std::string_view source;
    std::optional<DateTime> createdAt;
};

// Quotes read where they lie: a million rows copied into the input cost more than their
// normalisation. `rows` keeps them alive as long as any copy of the input.
struct KernelQuoteSource {
    std::size_t count = 0;
    std::function<KernelQuoteView(std::size_t)> at;
    std::shared_ptr<const void> rows;
};

// The raw inputs of one run.
struct KernelFactsInput {
    std::vector<KernelAccount> accounts;
    // Mutable so that a run holding the only reference to its request can let them go once normalised
    // (see PortfolioKernel::computeAsSoleHolder); nothing else changes them once handed over.
    mutable std::vector<KernelActivity> activities;
    std::vector<KernelAsset> assets;
    std::vector<KernelFxRate> fxRates;
    KernelPolicy policy;
    std::vector<KernelQuote> quotes;
    // In place of `quotes` when set.
    std::optional<KernelQuoteSource> quoteSource;

    std::size_t quoteCount() const { return quoteSource ? quoteSource->count : quotes.size(); }
};

// Normalises the inputs into canonical facts: drops what the kernel must not use (with a diagnostic
// saying why), resolves types, subtypes and business dates, picks one quote per asset and day and
// one rate per pair and day, and sorts and numbers the activities. Never fails on data.
//
// One code path serves both forms: the scheduler's checkpoints come after every slice of 200
// activities and between the closing steps, and progress is reported at the same points.
CanonicalFacts normalizeKernelFacts(const KernelFactsInput& input, const KernelProgressCallback& onProgress = {});
CanonicalFacts normalizeKernelFactsAsync(const KernelFactsInput& input, const KernelProgressCallback& onProgress,
                                         YieldingKernelScheduler& scheduler);

// normalizeKernelFacts (the synchronous form, without progress) in two parts that can run at once:
// the facts without their quotes, with the place in the diagnostics where the quotes' own stand, and
// the quotes with their diagnostics. The quotes' part reads only the input's policy, assets and
// quotes. Putting the quotes and their diagnostics in gives normalizeKernelFacts' facts.
CanonicalFacts normalizeKernelFactsApartFromQuotes(const KernelFactsInput& input, std::size_t& quoteDiagnosticsAt);
struct NormalizedKernelQuotes {
    std::vector<QuoteObservation> quotes;
    std::vector<KernelDiagnostic> diagnostics;
};
NormalizedKernelQuotes normalizeKernelInputQuotes(const KernelFactsInput& input);

// The quotes normalizeKernelFacts makes for the assets of `facts` under their policy, of `count`
// quotes that `quoteAt` gives in input order; without their diagnostics. Up to `threads` threads call
// `quoteAt` at once.
std::vector<QuoteObservation> normalizeKernelQuotes(const CanonicalFacts& facts, std::size_t count,
                                                    const std::function<KernelQuoteView(std::size_t)>& quoteAt,
                                                    std::size_t threads = 1);

// How normalisation reads an activity's texts: whether it takes the status, the type text (the
// override when one is given), and the type that text names (nullopt for one it does not know).
bool kernelTakesStatus(std::string_view status);
std::string_view kernelActivityTypeText(std::string_view type, const std::optional<std::string>& typeOverride);
std::optional<ActivityType> kernelActivityTypeNamed(std::string_view typeText);

// A new list sorted in activity order and numbered from 0; the given list is not changed.
std::vector<CanonicalActivity> resequenceCanonicalActivities(const std::vector<CanonicalActivity>& activities);

// The activity order: business date, timestamp, creation time, then id.
bool canonicalActivityBefore(const CanonicalActivity& a, const CanonicalActivity& b);

// "manual"/"user" give manual; texts with "broker", "import" or "trade" give broker; else provider.
QuoteSourcePriority quotePriorityFor(std::string_view source);

}  // namespace qv
