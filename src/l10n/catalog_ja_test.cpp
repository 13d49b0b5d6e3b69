#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Japanese keeps every argument in English order except mailCandidate, and the
// placeholders land between Japanese counters, not English words.
TEST(JapaneseCatalog, ComposesArgumentsWithJapaneseCounters) {
    auto ja = lookupAppLocalizations(Locale(u"ja"));
    EXPECT_EQ(ja->mailCandidate(1, 12), u"12 件中 1 件目");
    EXPECT_EQ(ja->exportPreviewMessage(1500, 4), u"約 1500 行を 4 個のファイルに書き出します。続行しますか？");
    EXPECT_EQ(ja->importConfirmMessage(3, AnyArg(u"Main")), u"3 件の取引を Main にインポートしますか？");
    EXPECT_EQ(ja->dashboardSelectedAccounts(2, 7), u"2/7 口座を選択中");
    EXPECT_EQ(ja->dashboardHoldingsRiskThresholdSummary(u"10%", u"20%", u"35%"),
              u"低 < 10% · 中 10%–20% · 高 20%–35% · 超高 ≥ 35%");
    EXPECT_EQ(ja->importErrorInvalidValue(u"数量", AnyArg(u"abc")), u"無効な数量：abc");
}

// Keys that share or must not share another key's Japanese text.
TEST(JapaneseCatalog, SharedAndDivergentTexts) {
    auto ja = lookupAppLocalizations(Locale(u"ja"));
    auto en = lookupAppLocalizations(Locale(u"en"));
    // The experimental import module has its own Japanese name, unlike every other language.
    EXPECT_EQ(en->experimentalModuleImport(), en->importTitle());
    EXPECT_NE(ja->experimentalModuleImport(), ja->importTitle());
    EXPECT_EQ(ja->activityFee(), ja->reportsChargeFee());
    EXPECT_EQ(ja->activityTax(), ja->reportsChargeTax());
    EXPECT_EQ(ja->activityQuantity(), ja->widgetTargetsTypeCount());
    EXPECT_EQ(ja->accountsTitle(), ja->activityFilterAccount());
    EXPECT_EQ(ja->realizedGainsDetails(), ja->realizedGainsCount());
    EXPECT_EQ(ja->periodAll(), u"すべて");
    EXPECT_EQ(ja->transactionsTitle(), u"取引");
}

}  // namespace
}  // namespace qv
