/*
 * Checks the mail texts against real catalogs, looked up by language tag. The English catalog is
 * compared word for word, including arguments and fallbacks, and the others only for texts being
 * present.
 */
#include "features/mail/presentation/mail_strings.h"

#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/models/system_models.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The caller owns the catalog and must keep it alive as long as the MailStrings made from it.
std::unique_ptr<AppLocalizations> mailStringsCatalog(const char* tag) {
    return lookupAppLocalizations(l10n::Locale::fromTag(QString::fromLatin1(tag)));
}

TEST(MailStringsEnglish, ArgumentsFieldLabelsAndModelNames) {
    auto catalog = mailStringsCatalog("en");
    MailStrings s(*catalog);
    EXPECT_EQ(s.candidate(2, 5), "2 of 5");
    EXPECT_EQ(s.deleteModelBody("My model"), "Delete \"My model\"?");
    EXPECT_EQ(s.autoCreateAsset("AAPL", "USD"), "Create asset AAPL · USD automatically");
    EXPECT_EQ(s.saveReadFailed("timeout"), "Activity saved, but marking the mail read failed: timeout");
    EXPECT_EQ(s.ocrUnsupported(), "OCR is not supported on this platform");

    EXPECT_EQ(s.fieldLabel("orderId"), "Order ID");
    EXPECT_EQ(s.fieldLabel("quantity"), "Quantity");
    EXPECT_EQ(s.fieldLabel("custom_key"), "custom_key");
    // The fallback returns the key itself, so equality here means that a canonical key has no
    // branch in fieldLabel.
    for (const auto& key : mailFieldKeys()) EXPECT_NE(s.fieldLabel(key), QString::fromStdString(key)) << key;

    EXPECT_EQ(s.systemModelName("system_hsbc", "系统 · 汇丰"), "System · HSBC");
    EXPECT_EQ(s.systemModelName("system_generic_zh_tw", ""), "System · Generic Traditional Chinese");
    EXPECT_EQ(s.systemModelName("mdl_1", "System · HSBC copy"), "System · HSBC copy");
    // Likewise, getting the stored name back would mean that the system model's id isn't handled.
    for (const auto& m : systemMailModels()) EXPECT_NE(s.systemModelName(m.id, m.name), QString::fromStdString(m.name));
}

TEST(MailStringsEnglish, EveryLanguageHasTheTexts) {
    for (const char* tag : {"de", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh-TW"}) {
        auto catalog = mailStringsCatalog(tag);
        MailStrings s(*catalog);
        EXPECT_FALSE(s.title().isEmpty()) << tag;
        EXPECT_FALSE(s.deleteAction().isEmpty()) << tag;
        // Looks for the total alone, as the words around it differ by language.
        EXPECT_TRUE(s.candidate(2, 5).contains('5')) << tag;
    }
}

}  // namespace
}  // namespace qv
