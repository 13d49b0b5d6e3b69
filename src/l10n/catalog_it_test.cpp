#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Italian moves some arguments behind their nouns ("Valore non valido per quantità")
// and keeps a line break inside one text; both must survive composition.
TEST(ItalianCatalog, ComposesArgumentsInItalianOrder) {
    auto it = lookupAppLocalizations(Locale(u"it"));
    EXPECT_EQ(it->networkCheckFailure(u"timeout"), u"Connessione non riuscita: timeout");
    EXPECT_EQ(it->exportPreviewMessage(1500, 4), u"Verranno scritte circa 1500 righe in 4 file. Continuare?");
    EXPECT_EQ(it->importConfirmMessage(3, AnyArg(u"Main")), u"Importare 3 movimenti in Main?");
    EXPECT_EQ(it->importErrorInvalidValue(u"quantità", AnyArg(u"abc")), u"Valore non valido per quantità: abc");
    EXPECT_EQ(it->dashboardHoldingsRiskThresholdSummary(u"10%", u"20%", u"35%"),
              u"Basso < 10% · Medio 10%–20% · Alto 20%–35% · Estremo ≥ 35%");
    EXPECT_EQ(it->mailCandidate(1, 12), u"1 di 12");
    EXPECT_EQ(it->pinLockedOut(-5), u"Troppi tentativi. Riprova tra -5 s.");
    EXPECT_EQ(it->dataSyncMarketCounts(7, 1, 2, 40), u"Riusciti 7 · Non riusciti 1 · Saltati 2\nQuotazioni 40");
}

// Italian uses one word for cash, so the keys that borrow the account-type label
// read naturally in holdings too; the borrowed restore and fee texts follow suit.
TEST(ItalianCatalog, SharedAndDivergentTexts) {
    auto it = lookupAppLocalizations(Locale(u"it"));
    EXPECT_EQ(it->typeCash(), u"Liquidità");
    EXPECT_EQ(it->commonCash(), it->dashboardCash());
    EXPECT_EQ(it->portfolioCash(), it->typeCash());
    EXPECT_EQ(it->accountsUnarchive(), u"Ripristina");
    EXPECT_EQ(it->exportSectionRestore(), u"Ripristino");
    EXPECT_EQ(it->activityFee(), it->typeFee());
    EXPECT_EQ(it->realizedGainsDetails(), it->realizedGainsCount());
    EXPECT_EQ(it->experimentalModuleImport(), it->importTitle());
    EXPECT_EQ(it->commonUnexpectedError(), it->failureUnknown());
    EXPECT_TRUE(it->cloudSyncDeleteAccountConfirmLabel().contains(u"HJFVIG_ICDZH"));
    EXPECT_TRUE(it->developerDeleteLocalDataConfirmLabel().contains(u"SACSEA_NTUSA"));
    // Texts the Italian catalog had before the bulk translation stay as they were.
    EXPECT_EQ(it->netWorthTitle(), u"Patrimonio netto");
    EXPECT_EQ(it->realizedCostBasis(), u"Costo di carico");
    EXPECT_EQ(it->commonCollapse(), u"Riduci");
    EXPECT_EQ(it->reportsTwr(), u"TWR");
}

}  // namespace
}  // namespace qv
