#include "core/localization/locale_resolution.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

QList<l10n::Locale> tags(std::initializer_list<const char*> list) {
    QList<l10n::Locale> out;
    for (const char* t : list) out.append(l10n::Locale::fromTag(QString::fromLatin1(t)));
    return out;
}

struct Case {
    std::vector<const char*> preferred;
    const char* expected;
};

TEST(LocaleResolution, ResolvesPreferredListsAgainstTheSupportedLocales) {
    const Case cases[] = {
        {{"zh-Hant"}, "zh_TW"},    {{"zh-HK"}, "zh_TW"},       {{"zh-MO"}, "zh_TW"}, {{"zh-TW"}, "zh_TW"},
        {{"zh-Hant-CN"}, "zh_TW"}, {{"zh-CN"}, "zh"},          {{"zh-Hans"}, "zh"},  {{"zh"}, "zh"},
        {{"zh-SG"}, "zh"},         {{"pt-BR"}, "pt"},          {{"de-AT"}, "de"},    {{"en-GB"}, "en"},
        {{"fr-CA", "de"}, "fr"},   {{"sv", "nl", "ja"}, "ja"}, {{"sv", "nl"}, "en"}, {{}, "en"},
        {{"iw", "ko-KR"}, "ko"},   {{"tr-TR", "en"}, "tr"},
    };
    for (const Case& c : cases) {
        QList<l10n::Locale> preferred;
        for (const char* t : c.preferred) preferred.append(l10n::Locale::fromTag(QString::fromLatin1(t)));
        EXPECT_EQ(resolveAppLocale(preferred, appSupportedLocales()).toString(), QString::fromLatin1(c.expected))
            << (c.preferred.empty() ? "(empty)" : c.preferred.front());
    }
}

TEST(LocaleResolution, FallsBackWithinWhatIsSupported) {
    // No supported locales at all: English.
    EXPECT_EQ(resolveAppLocale(tags({"de"}), {}).toString(), "en");
    // Nothing matches and English is not supported: the first supported locale.
    EXPECT_EQ(resolveAppLocale(tags({"sv"}), tags({"ja", "ko"})).toString(), "ja");
    // Chinese without any Chinese catalog lands on English, even when other languages follow.
    EXPECT_EQ(resolveAppLocale(tags({"zh-TW", "de"}), tags({"de", "en"})).toString(), "en");
    // Traditional wanted but only simplified offered: any Chinese wins over none.
    EXPECT_EQ(resolveAppLocale(tags({"zh-HK"}), tags({"en", "zh"})).toString(), "zh");
    // A supported locale with a matching country beats the bare language.
    EXPECT_EQ(resolveAppLocale(tags({"pt-BR"}), tags({"pt", "pt-BR"})).toString(), "pt_BR");
    EXPECT_EQ(resolveAppLocale(tags({"pt-PT"}), tags({"pt", "pt-BR"})).toString(), "pt");
    // Deprecated codes are compared in their current form.
    EXPECT_EQ(resolveAppLocale(tags({"iw"}), tags({"en", "he"})).toString(), "he");
}

}  // namespace
}  // namespace qv
