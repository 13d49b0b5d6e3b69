#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Brazilian and European Portuguese share one catalog.
TEST(PortugueseCatalog, BrazilAndPortugalGetTheSameCatalog) {
    auto br = lookupAppLocalizations(Locale(u"pt", u"BR"));
    auto pt = lookupAppLocalizations(Locale(u"pt", u"PT"));
    EXPECT_EQ(br->netWorthTitle(), u"Patrimônio líquido");
    EXPECT_EQ(pt->netWorthTitle(), br->netWorthTitle());
    EXPECT_EQ(br->commonCollapse(), u"Ocultar");
}

// Placeholders sit where Portuguese grammar puts them, between Portuguese words.
TEST(PortugueseCatalog, ComposesArgumentsInPortugueseOrder) {
    auto pt = lookupAppLocalizations(Locale(u"pt"));
    EXPECT_EQ(pt->exportPreviewMessage(1500, 4), u"Cerca de 1500 linhas serão gravadas em 4 arquivos. Continuar?");
    EXPECT_EQ(pt->importConfirmMessage(3, AnyArg(u"Main")), u"Importar 3 movimentações para Main?");
    EXPECT_EQ(pt->importErrorInvalidValue(u"quantidade", AnyArg(u"abc")), u"Valor inválido para quantidade: abc");
    EXPECT_EQ(pt->dashboardTemplateApplied(u"Modelo de posições", u"Retrato"),
              u"Modelo de posições aplicado (Retrato).");
    EXPECT_EQ(pt->mailCandidate(1, 12), u"1 de 12");
    EXPECT_EQ(pt->dashboardHoldingsRiskThresholdSummary(u"10%", u"20%", u"35%"),
              u"Baixo < 10% · Médio 10%–20% · Alto 20%–35% · Extremo ≥ 35%");
}

// Keys that show another key's text must read naturally in both places.
TEST(PortugueseCatalog, SharedTextsFitEveryPlaceTheyAreShown) {
    auto pt = lookupAppLocalizations(Locale(u"pt"));
    // The unarchive button borrows the restore section title, so that title is a verb.
    EXPECT_EQ(pt->accountsUnarchive(), u"Restaurar");
    EXPECT_EQ(pt->commonCannotUndo(), u"Isto não pode ser desfeito.");
    EXPECT_EQ(pt->activityFee(), pt->typeFee());
    EXPECT_EQ(pt->activityTax(), pt->typeTax());
    EXPECT_EQ(pt->accountsTitle(), u"Contas");
    EXPECT_EQ(pt->realizedGainsDetails(), pt->realizedGainsCount());
    // Confirmation words stay as typed.
    EXPECT_EQ(pt->cloudSyncDeleteAccountConfirmLabel(), u"Digite HJFVIG_ICDZH para confirmar");
}

}  // namespace
}  // namespace qv
