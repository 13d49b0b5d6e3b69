#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Turkish puts the file count before the row count, and no text glues a suffix onto an
// argument: whatever the value, the words around it must still read correctly.
TEST(TurkishCatalog, ComposesArgumentsWithoutSuffixesOnThem) {
    auto tr = lookupAppLocalizations(Locale(u"tr"));
    EXPECT_EQ(tr->exportPreviewMessage(1500, 4), u"4 dosyada yaklaşık 1500 satır yazılacak. Devam edilsin mi?");
    EXPECT_EQ(tr->importConfirmMessage(3, AnyArg(u"Main")), u"3 işlem içe aktarılsın mı? Hesap: Main");
    EXPECT_EQ(tr->importConfirmMessage(3, AnyArg(u"Yatırım")), u"3 işlem içe aktarılsın mı? Hesap: Yatırım");
    EXPECT_EQ(tr->importErrorInvalidValue(u"miktar", AnyArg(u"abc")), u"Geçersiz miktar: abc");
    EXPECT_EQ(tr->importErrorMissingField(u"tarih"), u"Zorunlu alan eksik: tarih.");
    EXPECT_EQ(tr->dashboardHoldingsFxMissing(AnyArg(u"USD")),
              u"Para birimi USD için döviz kuru yok; dönüştürülemiyor.");
    EXPECT_EQ(tr->dashboardSelectedAccounts(2, 7), u"2/7 hesap seçildi");
    EXPECT_EQ(tr->dashboardHoldingsRiskThresholdSummary(u"%10", u"%20", u"%35"),
              u"Düşük < %10 · Orta %10–%20 · Yüksek %20–%35 · Aşırı ≥ %35");
    EXPECT_EQ(tr->pinLockedOut(-5), u"Çok fazla deneme. -5 sn sonra yeniden deneyin.");
    EXPECT_EQ(tr->mailCandidate(1, 12), u"1/12");
}

// Keys that borrow another key's Turkish text, and the texts the catalog had before the
// bulk translation, which stay exactly as they were.
TEST(TurkishCatalog, SharedAndKeptTexts) {
    auto tr = lookupAppLocalizations(Locale(u"tr"));
    EXPECT_EQ(tr->accountsUnarchive(), tr->exportSectionRestore());
    EXPECT_EQ(tr->accountsUnarchive(), u"Geri yükle");
    EXPECT_EQ(tr->settingsThemeSystem(), tr->languageSystem());
    EXPECT_EQ(tr->activityFee(), tr->typeFee());
    EXPECT_EQ(tr->commonCash(), u"Nakit");
    EXPECT_EQ(tr->accountsTrackingHoldings(), tr->exportDatasetHoldings());
    EXPECT_TRUE(tr->cloudSyncDeleteAccountConfirmLabel().contains(u"HJFVIG_ICDZH"));
    EXPECT_TRUE(tr->developerDeleteLocalDataConfirmLabel().contains(u"SACSEA_NTUSA"));
    EXPECT_EQ(tr->netWorthTitle(), u"Net varlık");
    EXPECT_EQ(tr->navDashboard(), u"Panou");
    EXPECT_EQ(tr->transactionsTitle(), u"İşlemler");
    EXPECT_EQ(tr->reportsTwr(), u"TWR");
    EXPECT_EQ(tr->languageTurkish(), u"Türkçe");
}

}  // namespace
}  // namespace qv
