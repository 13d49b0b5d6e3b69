#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// French keeps English argument order; what can go wrong is the no-break space the
// French punctuation takes before ":" and "?", and the reordered pieces around it.
TEST(FrenchCatalog, ComposesArgumentsWithFrenchPunctuation) {
    auto fr = lookupAppLocalizations(Locale(u"fr"));
    EXPECT_EQ(fr->networkCheckFailure(u"timeout"), u"Échec de la connexion\u00a0: timeout");
    EXPECT_EQ(fr->exportPreviewMessage(1500, 4),
              u"Environ 1500 lignes réparties sur 4 fichiers seront écrites. Continuer\u00a0?");
    EXPECT_EQ(fr->importConfirmMessage(3, AnyArg(u"Main")), u"Importer 3 transactions dans Main\u00a0?");
    EXPECT_EQ(fr->importErrorInvalidValue(u"quantité", AnyArg(u"abc")), u"Valeur non valide pour quantité\u00a0: abc");
    EXPECT_EQ(fr->dashboardHoldingsRiskThresholdSummary(u"10\u00a0%", u"20\u00a0%", u"35\u00a0%"),
              u"Faible < 10\u00a0% · Moyen 10\u00a0%–20\u00a0% · Élevé 20\u00a0%–35\u00a0% · Extrême ≥ 35\u00a0%");
    EXPECT_EQ(fr->mailCandidate(1, 12), u"1 sur 12");
    EXPECT_EQ(fr->pinLockedOut(-5), u"Trop de tentatives. Réessayez dans -5\u00a0s.");
}

// French gives "Cash" and "Restore" two words each, so the keys that borrow them
// must borrow the right one.
TEST(FrenchCatalog, SharedAndDivergentTexts) {
    auto fr = lookupAppLocalizations(Locale(u"fr"));
    EXPECT_EQ(fr->commonCash(), u"Liquidités");
    EXPECT_EQ(fr->portfolioCash(), fr->dashboardCash());
    EXPECT_EQ(fr->typeCash(), u"Espèces");
    EXPECT_EQ(fr->accountsUnarchive(), u"Restaurer");
    EXPECT_EQ(fr->exportSectionRestore(), u"Restauration");
    EXPECT_EQ(fr->activityFee(), fr->reportsChargeFee());
    EXPECT_EQ(fr->realizedGainsDetails(), fr->realizedGainsCount());
    EXPECT_EQ(fr->experimentalModuleImport(), fr->importTitle());
    EXPECT_TRUE(fr->cloudSyncDeleteAccountConfirmLabel().contains(u"HJFVIG_ICDZH"));
    EXPECT_TRUE(fr->developerDeleteLocalDataConfirmLabel().contains(u"SACSEA_NTUSA"));
    // Texts the French catalog had before the bulk translation stay as they were.
    EXPECT_EQ(fr->netWorthTitle(), u"Patrimoine net");
    EXPECT_EQ(fr->realizedTitle(), u"Plus-values réalisées");
    EXPECT_EQ(fr->reportsTwr(), u"TWR");
}

}  // namespace
}  // namespace qv
