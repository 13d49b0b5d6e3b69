/*
 * Checks the data overview tile from its arithmetic up to the finished widget. The first three
 * tests call the ratio, formatting and label functions directly with small tables of cases. The
 * widget tests build a DataOverviewDashboardWidget inside a themed host and compare its accessible
 * name and named children, saving a picture of most states. Previews need only a base currency,
 * while live cases override the metrics provider with a future that the test completes or fails by
 * hand. Events must be drained after each such step before anything is checked.
 */
#include "features/dashboard/presentation/widgets/data_overview_dashboard_widget.h"

#include "core/formatting/finance_formatter.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/holdings_data/data_overview_values.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/data_overview_ui.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QFutureInterface>
#include <QUnhandledException>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// A null text stands for an absent value, which lets the case tables hold plain string literals.
std::optional<Decimal> overviewDec(const char* text) { return text ? std::optional<Decimal>(Decimal(text)) : std::nullopt; }

// Ratios are cut, not rounded, at eight decimals: -200/300 gives -0.66666666, not -0.66666667. A
// zero or negative denominator gives no value, while a zero numerator gives a real 0.
TEST(DataOverviewValues, RatiosAndValueReading) {
    const struct {
        const char* n;
        const char* d;
        const char* expected;  // nullptr: absent
    } ratios[] = {
        {"250", "1000", "0.25"}, {"100", "300", "0.33333333"}, {"-200", "300", "-0.66666666"},
        {"5", "0", nullptr},     {"5", "-10", nullptr},        {"0", "7", "0"},
    };
    for (const auto& c : ratios) EXPECT_EQ(dataOverviewRatio(Decimal(c.n), Decimal(c.d)), overviewDec(c.expected)) << c.n << "/" << c.d;

    // Starts from the sample record and replaces the inputs so that each result can be worked out
    // by hand: 250/1000 = 0.25, 100/300 = 0.33333333 and 40 + 250 = 290.
    DataOverviewMetrics m = previewDataOverviewMetrics("USD", "USD");
    m.unrealizedGain = Decimal(250);
    m.costBasis = Decimal(1000);
    m.totalGain = Decimal(100);
    m.netContributions = Decimal(300);
    m.realizedGain = Decimal(40);
    using M = DataOverviewMetric;
    EXPECT_EQ(dataOverviewPercentFor(m, M::holdingGainPct), Decimal("0.25"));
    EXPECT_EQ(dataOverviewPercentFor(m, M::contributedReturn), Decimal("0.33333333"));
    EXPECT_EQ(dataOverviewAmountFor(m, M::realizedPlusUnrealized), Decimal(290));
    // Some metrics exist in one mode only: a time-weighted return has no amount and net worth has
    // no percentage. Both must come back absent, not as zero.
    EXPECT_EQ(dataOverviewAmountFor(m, M::cumulativeTwr), std::nullopt);
    EXPECT_EQ(dataOverviewPercentFor(m, M::netWorth), std::nullopt);
    // With no cost basis the gain percentage has no meaning, so it turns absent even though the
    // gain itself is still 250.
    m.costBasis = Decimal(0);
    EXPECT_EQ(dataOverviewPercentFor(m, M::holdingGainPct), std::nullopt);

    // Another display currency: amounts at the rate, absent without one; percents never converted.
    m.displayCurrency = "EUR";
    // The sample cash of 250,000 at a rate of 0.5 must read 125,000.
    m.displayRate = Decimal("0.5");
    EXPECT_EQ(dataOverviewDisplayAmountFor(m, M::cash), Decimal(125000));
    EXPECT_TRUE(dataOverviewHasDisplayRate(m));
    // Without a rate the amount disappears instead of showing unconverted, but the 6.5% return on
    // the last line stays, as it carries no currency.
    m.displayRate.reset();
    EXPECT_FALSE(dataOverviewHasDisplayRate(m));
    EXPECT_EQ(dataOverviewValueFor(m, M::cash, false), std::nullopt);
    EXPECT_EQ(dataOverviewValueFor(m, M::cumulativeTwr, true), Decimal("0.065"));
}

// Amounts under 1,000 keep up to two decimals and lose trailing zeros, so 12.50 reads 12.5; from
// 1,000 on they are whole, with -1234.5 going to -1,235. Signed positives gain a plus and zero has
// no sign. Percentages are ratios times 100 with two fixed decimals, so 0.25 reads +25.00%.
TEST(DataOverviewFormat, AmountsAndPercents) {
    const auto en = l10n::Locale::fromTag(QStringLiteral("en"));
    const struct {
        const char* value;
        bool percent;
        bool isSigned;
        const char* text;
    } cases[] = {
        {"999.994", false, false, "999.99"}, {"1000.4", false, false, "1,000"},  {"-1234.5", false, true, "-1,235"},
        {"0", false, true, "0"},             {"12.50", false, false, "12.5"},    {"2500", false, true, "+2,500"},
        {"-0.5", false, true, "-0.5"},       {"0.1234", true, false, "12.34%"}, {"0.25", true, true, "+25.00%"},
        {"-0.0075", true, true, "-0.75%"},   {"0", true, true, "0.00%"},         {nullptr, false, true, "—"},
        {nullptr, true, true, "—"},
    };
    for (const auto& c : cases) {
        const auto v = overviewDec(c.value);
        const QString text = c.percent ? formatDataOverviewPercent(en, v, c.isSigned) : formatDataOverviewAmount(en, v, c.isSigned);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << (c.value ? c.value : "absent");
    }
    // Privacy mode is global state, so it is switched off again at the end; left on, it would mask
    // the figures that later tests compare. An absent value still shows the dash, not the mask.
    setPrivacyModeEnabled(true);
    EXPECT_EQ(formatDataOverviewAmount(en, Decimal(12), false), "••••");
    EXPECT_EQ(formatDataOverviewPercent(en, Decimal("0.1"), true), "••••");
    EXPECT_EQ(formatDataOverviewAmount(en, std::nullopt, false), "—");
    setPrivacyModeEnabled(false);
}

TEST(DataOverviewCatalogue, LabelsAndHistoricalDescriptions) {
    const auto l = lookupAppLocalizations(l10n::Locale::fromTag(QStringLiteral("en")));
    using M = DataOverviewMetric;
    EXPECT_EQ(dataOverviewMetricLabel(*l, M::historicalPnl), "Historical P&L");
    EXPECT_EQ(dataOverviewMetricLabel(*l, M::unrealizedGain), "Unrealized P/L");
    EXPECT_EQ(dataOverviewMetricLabel(*l, M::monthTwr), "Month TWR");
    // Counts the metrics whose description depends on whether historical profit and loss is
    // included. A new metric whose text varies this way has to raise the expected number.
    int changed = 0;
    for (const auto metric : dataOverviewMetrics()) {
        EXPECT_FALSE(dataOverviewMetricLabel(*l, metric).isEmpty());
        if (dataOverviewMetricDescription(*l, metric, true) != dataOverviewMetricDescription(*l, metric, false)) ++changed;
    }
    EXPECT_EQ(changed, 4) << "net contributions, realized P&L, total gain and return on contributions";
    EXPECT_EQ(dataOverviewMetricDescription(*l, M::totalGain, true), "Unrealized P/L + realized P/L (including historical P/L)");
    // Adds the booleans up as 0 or 1. The total guards the split between figures coloured by gain
    // and figures in the accent colour, so a new signed metric changes it.
    int signedCount = 0;
    for (const auto metric : dataOverviewMetrics()) signedCount += dataOverviewIsSigned(metric);
    EXPECT_EQ(signedCount, 11);
}

// Empty props become an empty JSON object, which exercises the defaults. Other text is parsed and
// dereferenced unchecked, so it has to be valid JSON.
DashboardWidgetBuildContext overviewContext(const std::string& props, bool preview) {
    DashboardWidgetBuildContext context;
    context.instance.id = "o1";
    context.instance.type = "data_overview";
    context.instance.props = props.empty() ? DashboardJson::object() : *parseDashboardJson(props);
    context.size = DashboardWidgetSize::small;
    context.isPreview = preview;
    return context;
}

// Writes the props text for one or two selections by plain joining, without escaping, so ids and
// modes must not contain quotes. If b is given, bm must be given too, because a null pointer
// cannot be appended to a string.
std::string overviewSelections(const char* a, const char* am, const char* b = nullptr, const char* bm = nullptr) {
    std::string text = std::string(R"({"selections":[{"id":")") + a + R"(","display":")" + am + "\"}";
    if (b) text += std::string(R"(,{"id":")") + b + R"(","display":")" + bm + "\"}";
    text += "]}";
    return text;
}

// Puts the widget on screen in a 200 by 200 host. The container is attached to the host before the
// widget is created and shown, so the overrides are in place when the widget first looks up a
// provider.
struct OverviewHost {
    OverviewHost(Brightness brightness, std::vector<ProviderOverride> overrides, DashboardWidgetBuildContext context)
        : container(std::move(overrides)), host(brightness, "en", QSize(200, 200)) {
        ProviderScope::attach(&host, &container);
        widget = new DataOverviewDashboardWidget(std::move(context));
        host.setContent(widget);
        host.show();
        // Several rounds, because handling one event can post another; the first build has to be
        // done before a test looks for children.
        for (int i = 0; i < 3; ++i) test::drainEvents();
    }
    QWidget* surface() const { return widget->findChild<QWidget*>("data_overview_surface"); }
    DataOverviewMetricTile* tile(const char* name) const { return widget->findChild<DataOverviewMetricTile*>(name); }
    // Declared before the host on purpose: members are destroyed in reverse order, so the host
    // goes first and the container is still alive while it is torn down.
    ProviderContainer container;
    test::ThemedHost host;
    DataOverviewDashboardWidget* widget = nullptr;
};

// Fixes the base currency, so that titles and spoken names do not depend on stored preferences.
std::vector<ProviderOverride> overviewBase(const char* currency = "USD") {
    return {baseCurrencyProvider.overrideWithValue(std::string(currency))};
}

TEST(DataOverviewWidget, PreviewLayouts) {
    // Expected names and tiles per set of props; a null second tile means that it must not exist.
    // The EUR case expects the same numbers as the USD one, so sample figures only change their
    // currency label.
    const struct {
        const char* name;
        std::string props;
        const char* semantics;
        const char* tiles[2];
    } cases[] = {
        {"data_overview_small", "", "Data overview · USD, Net worth 1,280,000, Cash 250,000",
         {"data_overview_metric_0", "data_overview_metric_1"}},
        {"data_overview_small_single", overviewSelections("holding_gain_pct", "percent"),
         "Data overview · USD, Unrealized return -7.69%", {"data_overview_metric_0", nullptr}},
        {"data_overview_small_signed_pair", overviewSelections("month_pnl", "amount", "cumulative_twr", "percent"),
         "Data overview · USD, Month P/L -7,500, TWR +6.50%", {"data_overview_metric_0", "data_overview_metric_1"}},
        {"data_overview_small_eur", R"({"displayCurrency":"EUR","showTitle":true})",
         "Data overview · EUR, Net worth 1,280,000, Cash 250,000", {"data_overview_metric_0", "data_overview_metric_1"}},
    };
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto& c : cases) {
            OverviewHost h(brightness, overviewBase(), overviewContext(c.props, true));
            ASSERT_NE(h.surface(), nullptr) << c.name;
            EXPECT_EQ(h.surface()->accessibleName(), QString::fromUtf8(c.semantics)) << c.name;
            for (const char* t : c.tiles)
                if (t) {
                    EXPECT_NE(h.tile(t), nullptr) << c.name << " " << t;
                }
            // A single selection must not leave an empty second tile behind.
            if (!c.tiles[1]) {
                EXPECT_EQ(h.tile("data_overview_metric_1"), nullptr) << c.name;
            }
            h.host.save(c.name);
        }
    }
    // Signed figures take the gain colour, the others the accent.
    OverviewHost h(Brightness::light, overviewBase(), overviewContext(overviewSelections("month_pnl", "amount", "cash", "amount"), true));
    EXPECT_EQ(h.tile("data_overview_metric_0")->values()[0].color, gainColor(h.widget, Decimal(-7500)));
    EXPECT_EQ(h.tile("data_overview_metric_1")->values()[0].color, dashboardAccentColor(h.widget, std::nullopt));
}

// Sample figures with chosen account counts; rate = false removes the exchange rate to provoke the
// missing-rate states.
DataOverviewMetrics overviewLive(int selected, int available, const char* display = "USD", bool rate = true) {
    auto m = previewDataOverviewMetrics("USD", display);
    m.selectedAccountCount = selected;
    m.availableAccountCount = available;
    if (!rate) m.displayRate.reset();
    return m;
}

// The live widget over a provider whose one result the test hands out.
struct OverviewLive {
    // The override matches only if this request equals the one build() makes. Just the display
    // currency is copied, so props or contexts that change the scope or the historical setting
    // would miss it.
    explicit OverviewLive(const std::string& props, bool editing = false) {
        context = overviewContext(props, false);
        context.editing = editing;
        const auto config = DataOverviewConfig::fromProps(context.instance.props);
        request.displayCurrency = config.displayCurrency;
        overrides = overviewBase();
        // The callback captures this, so the object must stay where it is and outlive the host
        // that uses its overrides; the tests declare it first. Each run of the provider adds an
        // entry, and back() is the latest. Reporting the start before handing out the future makes
        // it count as running, hence the loading state.
        overrides.push_back(dataOverviewMetricsProvider(request).overrideWith([this](Ref&) {
            pending.emplace_back();
            pending.back().reportStarted();
            return pending.back().future();
        }));
    }
    DataOverviewRequest request;
    DashboardWidgetBuildContext context;
    std::vector<ProviderOverride> overrides;
    std::vector<QFutureInterface<DataOverviewMetrics>> pending;
};

// The first three cases replace the figures with a message. The mixed case keeps both tiles, with
// a dash for the amount. Its props name no currency, so the EUR in the name can only come from the
// metrics.
TEST(DataOverviewWidget, LiveStatesAndMessages) {
    const struct {
        const char* name;
        std::string props;
        DataOverviewMetrics metrics;
        const char* semantics;
    } cases[] = {
        {"data_overview_small_no_accounts_selected", "", overviewLive(0, 3), "Data overview · USD, No accounts selected"},
        {"data_overview_small_no_accounts", "", overviewLive(0, 0), "Data overview · USD, No accounts"},
        {"data_overview_small_fx_missing", R"({"displayCurrency":"EUR"})", overviewLive(2, 2, "EUR", false),
         "Data overview · EUR, FX rate missing; values cannot be converted"},
        {"data_overview_small_fx_missing_mixed", overviewSelections("net_worth", "amount", "cumulative_twr", "percent"),
         overviewLive(2, 2, "EUR", false), "Data overview · EUR, Net worth —, TWR +6.50%"},
    };
    for (const auto& c : cases) {
        OverviewLive live(c.props);
        OverviewHost h(Brightness::light, live.overrides, live.context);
        // Nothing has been reported yet, so the spinner must be there; this also shows that the
        // override was reached.
        EXPECT_NE(h.widget->findChild<QWidget*>("data_overview_loading"), nullptr) << c.name;
        // The result goes in before the finish, since a future that finishes without one has
        // nothing to deliver.
        live.pending.back().reportResult(c.metrics);
        live.pending.back().reportFinished();
        for (int i = 0; i < 3; ++i) test::drainEvents();
        ASSERT_NE(h.surface(), nullptr) << c.name;
        EXPECT_EQ(h.surface()->accessibleName(), QString::fromUtf8(c.semantics)) << c.name;
        h.host.save(c.name);
    }
}

// Runs the same failure in and out of edit mode: the error box must appear in both, the retry
// button only outside editing.
TEST(DataOverviewWidget, FailureOffersRetryOutsideEditMode) {
    for (const bool editing : {false, true}) {
        OverviewLive live("", editing);
        OverviewHost h(Brightness::dark, live.overrides, live.context);
        // QFutureInterface carries exceptions as QException types, so the standard exception is
        // wrapped through an exception pointer.
        live.pending.back().reportException(QUnhandledException(std::make_exception_ptr(std::runtime_error("kernel failed"))));
        live.pending.back().reportFinished();
        for (int i = 0; i < 3; ++i) test::drainEvents();
        ASSERT_NE(h.widget->findChild<QWidget*>("data_overview_error"), nullptr) << editing;
        EXPECT_EQ(h.widget->findChild<QWidget*>("data_overview_retry") != nullptr, !editing);
        if (!editing) h.host.save("data_overview_small_error");
    }
}

}  // namespace
}  // namespace qv
