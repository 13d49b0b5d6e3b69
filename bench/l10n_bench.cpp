// Message catalog: reading plain keys and composing texts with placeholders.
#include <benchmark/benchmark.h>

#include <vector>

#include "l10n/generated/app_localizations_manifest.h"
#include "l10n/locale.h"

namespace {

using qv::AppLocalizations;
using qv::l10n::Locale;

std::vector<QString (*)(const AppLocalizations&)> plainAccessors() {
    std::vector<QString (*)(const AppLocalizations&)> out;
    for (const auto& entry : qv::l10n::manifest::kKeys) {
        if (entry.signature[0] == '\0') out.push_back(entry.call);
    }
    return out;
}

// Every plain key of one catalog; a plain key returns static text and never allocates.
void BM_L10nReadAllPlainKeys(benchmark::State& state) {
    // 0: English; 1: Traditional Chinese (texts it shares with Simplified Chinese included).
    const auto catalog = state.range(0) == 0 ? qv::lookupAppLocalizations(Locale(u"en"))
                                             : qv::lookupAppLocalizations(Locale(u"zh", u"TW"));
    const auto accessors = plainAccessors();
    for (auto _ : state) {
        qsizetype total = 0;
        for (auto read : accessors) total += read(*catalog).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * qsizetype(accessors.size()));
    state.counters["keys"] = double(accessors.size());
}
BENCHMARK(BM_L10nReadAllPlainKeys)->Arg(0)->Arg(1);

// The five-argument texts: one allocation each, arguments formatted on the stack.
void BM_L10nComposeFiveArguments(benchmark::State& state) {
    const auto en = qv::lookupAppLocalizations(Locale(u"en"));
    qint64 n = 0;
    for (auto _ : state) {
        ++n;
        benchmark::DoNotOptimize(en->exportRestoreCounts(n, 2 * n, 3 * n, 1234567, -5));
        benchmark::DoNotOptimize(en->exportRestoreInserted(n, 7, 42, 9876543210LL, 0));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_L10nComposeFiveArguments);

// A reordered two-argument text (Korean puts the second argument first).
void BM_L10nComposeReordered(benchmark::State& state) {
    const auto ko = qv::lookupAppLocalizations(Locale(u"ko"));
    const QString account = QStringLiteral("Main");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ko->importConfirmMessage(3, qv::l10n::AnyArg(account)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_L10nComposeReordered);

void BM_L10nLookupCatalog(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::lookupAppLocalizations(Locale(u"zh", u"TW")));
    }
}
BENCHMARK(BM_L10nLookupCatalog);

}  // namespace
