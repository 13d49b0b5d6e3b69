#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Spanish keeps the English argument order; the values land inside Spanish sentences
// with their opening question marks.
TEST(SpanishCatalog, ComposesArgumentsIntoSpanishSentences) {
    auto es = lookupAppLocalizations(Locale(u"es"));
    EXPECT_EQ(es->exportPreviewMessage(1500, 4), u"Se escribirán unas 1500 filas en 4 archivos. ¿Desea continuar?");
    EXPECT_EQ(es->importConfirmMessage(3, AnyArg(u"Main")), u"¿Importar 3 movimientos en Main?");
    EXPECT_EQ(es->mailCandidate(1, 12), u"1 de 12");
    EXPECT_EQ(es->dashboardSelectedAccounts(2, 7), u"2/7 cuentas seleccionadas");
    EXPECT_EQ(es->importErrorCurrencyMismatch(AnyArg(u"USD"), AnyArg(u"EUR")),
              u"La moneda del CSV, USD, no coincide con la moneda de la cuenta, EUR.");
    EXPECT_EQ(es->dashboardHoldingsRiskThresholdSummary(u"10%", u"20%", u"35%"),
              u"Bajo < 10% · Medio 10%–20% · Alto 20%–35% · Extremo ≥ 35%");
    EXPECT_EQ(es->pinLockedOut(30), u"Demasiados intentos. Vuelva a intentarlo en 30 s.");
}

// New texts reuse the wording of the texts Spanish already had, so one idea reads the
// same on every screen.
TEST(SpanishCatalog, NewTextsMatchTheExistingWording) {
    auto es = lookupAppLocalizations(Locale(u"es"));
    EXPECT_EQ(es->realizedCostBasis(), u"Costo base");
    EXPECT_EQ(es->dashboardTotalCost(), es->realizedCostBasis());
    EXPECT_EQ(es->holdingsCostBasis(), es->realizedCostBasis());
    EXPECT_EQ(es->netWorthTitle(), u"Patrimonio neto");
    EXPECT_EQ(es->dashboardNetWorth(), es->netWorthTitle());
    EXPECT_EQ(es->exportGroupNetWorth(), es->dashboardMonthlyFlowNetWorth());
    EXPECT_EQ(es->transactionsTitle(), u"Transacciones");
    EXPECT_EQ(es->accountsTrackingTransactions(), es->transactionsTitle());
    EXPECT_EQ(es->activityAmount(), es->importRowAmount());
    EXPECT_EQ(es->exportJsonButton(), es->exportButton());
    EXPECT_EQ(es->exportRestorePickButton(), es->exportPickFile());
}

}  // namespace
}  // namespace qv
