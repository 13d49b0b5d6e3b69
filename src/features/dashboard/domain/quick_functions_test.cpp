/*
 * Checks how stored shortcut lists are read and written, mainly through resolveQuickFunctions.
 */
#include "features/dashboard/domain/quick_functions.h"

#include "features/dashboard/domain/dashboard_widget_default_props.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using F = DashboardQuickFunction;

TEST(QuickFunctionsTest, ResolvesExactIdsWithoutRepeatsUpToFour) {
    const std::vector<F> defaults{F::accounts, F::baseCurrency, F::addTransaction, F::mailRecords};
    // Ids must match exactly, so "Accounts" and " accounts" are dropped, and a list left with
    // nothing usable stays empty instead of turning into the defaults. The last case has six valid
    // ids and keeps the first four.
    const struct {
        const char* props;
        std::vector<F> functions;
    } cases[] = {
        {R"({"functions":["lock_now","lock_now","nothing","accounts"]})", {F::lockNow, F::accounts}},
        {R"({"functions":"accounts"})", defaults},
        {R"({})", defaults},
        {R"([])", defaults},
        {R"({"functions":[]})", {}},
        {R"({"functions":[null,7,"Accounts"," accounts"]})", {}},
        {R"({"functions":["data_sync","mail_records","lock_now","accounts","base_currency","parse_mail_text"]})",
         {F::dataSync, F::mailRecords, F::lockNow, F::accounts}},
    };
    // The parse result is dereferenced unchecked, so each props text here has to be valid JSON.
    for (const auto& c : cases)
        EXPECT_EQ(resolveQuickFunctions(*parseDashboardJson(c.props)), c.functions) << c.props;

    // Ties the widget's default props to the list written out above.
    EXPECT_EQ(resolveQuickFunctions(defaultQuickFunctionsProps()), defaults);
    EXPECT_EQ(dashboardJsonText(quickFunctionsProps({F::parseMailText, F::importActivities})),
              R"({"functions":["parse_mail_text","import_activities"]})");
}

}  // namespace
}  // namespace qv
