/*
 * Checks that failure texts depend on the kind and the catalog alone, and follows the catalog
 * lookup from a widget's own scope through the application's scope down to English. The
 * application scope is shared by the whole process, so the test that registers one also removes
 * it.
 */
#include "core/localization/l10n_ext.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "core/error/failure.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"

namespace qv {
namespace {

TEST(FailureMessages, OneFixedTextPerKindWhateverTheFailureSays) {
    const std::pair<FailureKind, const char*> table[] = {
        {FailureKind::network, "No network connection."},
        {FailureKind::timeout, "The request timed out."},
        {FailureKind::unauthorized, "Your session has expired."},
        {FailureKind::forbidden, "You do not have permission to do that."},
        {FailureKind::notFound, "The requested resource was not found."},
        {FailureKind::server, "The server is unavailable right now."},
        {FailureKind::request, "The request could not be completed."},
        {FailureKind::cancelled, "The request was cancelled."},
        {FailureKind::parse, "The server returned an unexpected response."},
        {FailureKind::database, "A local data error occurred."},
        {FailureKind::unknown, "An unexpected error occurred."},
    };
    // Keeps the table complete: a new kind without a row here fails before the loop runs.
    ASSERT_EQ(std::size(table), allFailureKinds().size());
    // With no widget and no application scope registered, the lookup ends at English, which the
    // expected texts need.
    const AppLocalizations& en = l10nOrEnglish(nullptr);
    // The message with markup and the status 500 stand for server data; neither may reach the
    // result.
    for (const auto& [kind, text] : table)
        EXPECT_EQ(localizedMessage(Failure(kind, "<script>server said</script>", 500), en), QString::fromUtf8(text));
}

TEST(FailureMessages, FollowTheCatalogOfTheWidgetsPlace) {
    QWidget root;
    l10n::LocalizationsScope scope(&root, l10n::Locale(u"ja"), AppLocalizations::localizationsDelegates());
    QWidget child(&root);
    // The child has no scope itself and gets the Japanese catalog through its parent.
    const QString ja = localizedMessage(Failure(FailureKind::network, "x"), l10nOf(&child));
    EXPECT_NE(ja, "No network connection.");
    EXPECT_EQ(ja, localizedMessage(Failure(FailureKind::network, "x"), l10nOrEnglish(&child)));
    QWidget lonely;
    // Without any scope the strict lookup throws, where the lenient one below still finds words.
    EXPECT_THROW(l10nOf(&lonely), std::exception);
    EXPECT_EQ(l10nOrEnglish(&lonely).commonRetry(), "Retry");
}

// A widget not yet in the window (a page being built) speaks the window's language, not English.
TEST(FailureMessages, AWidgetOutsideAnyScopeTakesTheApplicationsLanguage) {
    QWidget window;
    l10n::LocalizationsScope scope(&window, l10n::Locale(u"de"), AppLocalizations::localizationsDelegates());
    QWidget orphan;
    // The German scope exists but is not yet registered for the application, so an unrelated
    // widget still gets English.
    EXPECT_EQ(l10nOrEnglish(&orphan).commonRetry(), "Retry");
    l10n::LocalizationsScope::setApplication(&scope);
    const auto de = lookupAppLocalizations(l10n::Locale(u"de"));
    EXPECT_EQ(l10nOrEnglish(&orphan).commonRetry(), de->commonRetry());
    EXPECT_EQ(l10nOrEnglish(nullptr).commonRetry(), de->commonRetry());
    EXPECT_THROW(l10nOf(&orphan), std::exception);  // the strict lookup stays strict
    // A scope of its own still wins.
    QWidget other;
    l10n::LocalizationsScope ja(&other, l10n::Locale(u"ja"), AppLocalizations::localizationsDelegates());
    EXPECT_NE(l10nOrEnglish(&other).commonRetry(), de->commonRetry());
    // Taken back before the scope leaves the function, so that later tests do not inherit German;
    // the next check shows English has returned.
    l10n::LocalizationsScope::setApplication(nullptr);
    EXPECT_EQ(l10nOrEnglish(&orphan).commonRetry(), "Retry");
}

}  // namespace
}  // namespace qv
