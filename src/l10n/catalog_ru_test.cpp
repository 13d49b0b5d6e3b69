#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "l10n/message_args.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;

// Russian has no plural rules in the catalog: counts stand after a colon or an
// uninflected counter, so every number reads correctly; arguments keep English order.
TEST(RussianCatalog, ComposesArgumentsInEnglishOrder) {
    auto ru = lookupAppLocalizations(Locale(u"ru"));
    EXPECT_EQ(ru->mailCandidate(1, 12), u"1 из 12");
    EXPECT_EQ(ru->exportPreviewMessage(1500, 4), u"Будет записано строк: около 1500, файлов: 4. Продолжить?");
    EXPECT_EQ(ru->importConfirmMessage(21, AnyArg(u"Main")), u"Импортировать операции (21 шт.) в Main?");
    EXPECT_EQ(ru->dashboardSelectedAccounts(2, 7), u"Выбрано счетов: 2 из 7");
    EXPECT_EQ(ru->dashboardHoldingsRiskThresholdSummary(u"10%", u"20%", u"35%"),
              u"Низкий < 10% · Средний 10%–20% · Высокий 20%–35% · Экстремальный ≥ 35%");
    EXPECT_EQ(ru->importErrorInvalidValue(u"Количество", AnyArg(u"abc")),
              u"Недопустимое значение поля «Количество»: abc");
    EXPECT_EQ(ru->pinLockedOut(-5), u"Слишком много попыток. Повторите через -5 с.");
    EXPECT_EQ(ru->networkCheckFailure(u"timeout"), u"Ошибка подключения: timeout");
}

// Texts given for Russian stay as given; keys that share another key's text do so,
// and confirmation words and fixed figures survive translation.
TEST(RussianCatalog, KeptSharedAndFixedTexts) {
    auto ru = lookupAppLocalizations(Locale(u"ru"));
    EXPECT_EQ(ru->periodAll(), u"Все");
    EXPECT_EQ(ru->netWorthTitle(), u"Чистые активы");
    EXPECT_EQ(ru->activityFilterAccount(), u"Счёт");
    EXPECT_EQ(ru->reportsTwr(), u"TWR");
    EXPECT_EQ(ru->dashboardPnlStatisticsLineCumulativeTwr(), u"TWR");
    EXPECT_EQ(ru->activityChargeLabel(), ru->commonName());
    EXPECT_EQ(ru->activityQuantity(), ru->widgetTargetsTypeCount());
    EXPECT_EQ(ru->accountsUnarchive(), ru->exportRestoreAction());
    EXPECT_EQ(ru->commonUnexpectedError(), ru->failureUnknown());
    EXPECT_EQ(ru->realizedGainsDetails(), ru->realizedGainsCount());
    EXPECT_EQ(ru->typeCrypto(), ru->instrumentsCrypto());
    EXPECT_TRUE(ru->cloudSyncDeleteAccountConfirmLabel().contains(u"HJFVIG_ICDZH"));
    EXPECT_TRUE(ru->developerDeleteLocalDataConfirmLabel().contains(u"SACSEA_NTUSA"));
    EXPECT_TRUE(ru->pinLength().contains(u"6"));
    EXPECT_NE(ru->dashboardNetWorth(), lookupAppLocalizations(Locale(u"en"))->dashboardNetWorth());
}

}  // namespace
}  // namespace qv
