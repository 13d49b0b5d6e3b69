/*
 * Checks the issues provider on its own and then the banner drawn from it. The first fixture
 * overrides the kernel result, so the real projectionIssuesProvider runs; the second overrides
 * that provider itself, so the banner gets its list directly. In both, the override reads shared
 * state each time it runs: a test changes that state, invalidates the provider and serves events
 * before it looks at the outcome. The banner tests run once in each brightness.
 */
#include "portfolio/presentation/widgets/projection_issues_banner.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "core/text/number_text.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/kit_style.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"
#include "support/serve_events.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// Each entry differs in id, day and share count, so a mixed-up order would show. The day is a
// literal 0 plus i, which keeps the dates well formed up to n = 9.
std::vector<ActivityIssue> bannerIssues(int n) {
    std::vector<ActivityIssue> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({ActivityIssueKind::oversold, "act-" + intText(i), "acc-1",
                       "Sell on 2024-03-0" + intText(i) + " exceeds the position of " + intText(i * 10) +
                           " shares"});
    return out;
}

std::shared_ptr<const KernelResult> resultWith(std::vector<ActivityIssue> list) {
    KernelResult::Parts parts;
    parts.issues = std::move(list);
    return std::make_shared<const KernelResult>(KernelResult(std::move(parts)));
}

// What the kernel result provider gives: a result with these issues, or this failure.
struct KernelOutcome {
    std::vector<ActivityIssue> issues;
    std::string failure;
};

class ProjectionIssuesTest : public ::testing::Test {
protected:
    // Declared before container, whose initializer copies this pointer into the override. The test
    // and the override then share one object, and later changes reach the next run.
    std::shared_ptr<KernelOutcome> outcome = std::make_shared<KernelOutcome>();
    ProviderContainer container{{kernelResultProvider.overrideWith([o = outcome](Ref&) {
        // A non-empty failure wins over the issues, so a test can switch to the error state
        // without clearing the list.
        if (!o->failure.empty())
            return failedFuture<std::shared_ptr<const KernelResult>>(
                std::make_exception_ptr(std::runtime_error(o->failure)));
        return readyFuture(resultWith(o->issues));
    })}};
};

TEST_F(ProjectionIssuesTest, TheProviderFollowsEveryNewKernelResult) {
    outcome->issues = bannerIssues(2);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return container.read(projectionIssuesProvider).isData(); }));
    EXPECT_EQ(*container.read(projectionIssuesProvider).valueOrNull(), bannerIssues(2));

    outcome->issues = bannerIssues(4);
    container.invalidate(kernelResultProvider);
    // Waits for the size as well as for data, since a read just after the invalidation might still
    // give the old list of two.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        const auto v = container.read(projectionIssuesProvider);
        return v.isData() && v.valueOrNull()->size() == 4;
    }));

    outcome->failure = "ledger unreadable";
    container.invalidate(kernelResultProvider);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return container.read(projectionIssuesProvider).isError(); }));
    // The kernel result's error comes through the dependent provider with its text unchanged.
    EXPECT_EQ(container.read(projectionIssuesProvider).errorText(), "ledger unreadable");
}

class ProjectionIssuesBannerTest : public ::testing::TestWithParam<Brightness> {
protected:
    // The scope is attached before the banner is built, because build() watches a provider and
    // needs the container. The body runs after the member initializers, so container and host
    // already exist here.
    ProjectionIssuesBannerTest() {
        ProviderScope::attach(&host, &container);
        banner = new ProjectionIssuesBanner;
        content = host.setBannerAbovePage(banner);
        host.show();
        banner->ensureBuilt();
        test::drainEvents();
    }

    void showIssues(std::vector<ActivityIssue> list) {
        *shown = std::move(list);
        // The override holds the same vector but is not told of the change; invalidating makes it
        // run again and copy the new list.
        container.invalidate(projectionIssuesProvider);
        test::drainEvents();
    }
    bool cardShown() const { return banner->findChild<QWidget*>("projectionIssuesCard")->isVisible(); }
    // The banner keeps its three labels whatever the list holds, so only the visible ones count as
    // messages.
    std::vector<ClampedLabel*> messages() const {
        std::vector<ClampedLabel*> out;
        for (auto* m : banner->findChildren<ClampedLabel*>("projectionIssueMessage"))
            if (m->isVisible()) out.push_back(m);
        return out;
    }

    std::shared_ptr<std::vector<ActivityIssue>> shown = std::make_shared<std::vector<ActivityIssue>>();
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
    ProviderContainer container{{projectionIssuesProvider.overrideWith([s = shown, f = failing](Ref&) {
        if (*f)
            return failedFuture<std::vector<ActivityIssue>>(std::make_exception_ptr(std::runtime_error("no result")));
        return readyFuture(*s);
    })}};
    // Declared after container and so destroyed before it, while the container attached to it
    // still exists.
    test::ThemedHost host{GetParam(), QStringLiteral("en"), QSize(480, 200)};
    ProjectionIssuesBanner* banner = nullptr;
    QWidget* content = nullptr;
};

TEST_P(ProjectionIssuesBannerTest, FiveIssuesShowTheirCountAndTheFirstThreeMessages) {
    auto list = bannerIssues(5);
    // Only the second message is long, so the test covers a cut label between two short ones.
    list[1].message =
        "Sell of 120 shares of Contoso Holdings on 2024-03-02 exceeds the 100 shares held in the "
        "brokerage account; the rest of the sale was not applied and needs a matching buy or transfer";
    showIssues(list);
    ASSERT_TRUE(cardShown());
    EXPECT_EQ(banner->findChild<QLabel*>("projectionIssuesTitle")->text(), "Ledger issues: 5");
    const auto shownMessages = messages();
    ASSERT_EQ(shownMessages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(shownMessages[i]->fullText(), QString::fromStdString(list[i].message));
    // The long reason is cut to two lines.
    const QString cut = shownMessages[1]->text();
    // One line break means two lines, and the ellipsis shows that text was left out; fullText()
    // above still returns the whole message.
    EXPECT_EQ(cut.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    host.save("projection_issues");
}

TEST_P(ProjectionIssuesBannerTest, NoIssuesOrNoKnownIssuesShowNothing) {
    showIssues(bannerIssues(1));
    ASSERT_TRUE(cardShown());
    EXPECT_EQ(messages().size(), 1u);

    showIssues({});
    EXPECT_FALSE(cardShown());
    EXPECT_FALSE(banner->isVisible());
    // The content sits at the page's top margin, so the hidden banner takes neither height nor
    // spacing.
    EXPECT_EQ(content->y(), spacing::lg);

    // Shows the card again first, so that the hiding below is due to the failure and not left over
    // from the empty list.
    showIssues(bannerIssues(2));
    ASSERT_TRUE(cardShown());
    *failing = true;
    container.invalidate(projectionIssuesProvider);
    test::drainEvents();
    EXPECT_FALSE(cardShown());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(content->y(), spacing::lg);
}

INSTANTIATE_TEST_SUITE_P(Brightness, ProjectionIssuesBannerTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace qv
