/*
 * Drives the search model with a hand-moved clock and a backend that queues its calls, so a test
 * decides when the debounce runs out and when an answer arrives. The usual path is type(),
 * advance(350), answer() and then price() for the look-ups the listed hits caused. Delaying an
 * answer past a later edit, a clear or a close is how the tests check that outdated answers stay
 * out of the form.
 */
#include "portfolio/presentation/asset_search_model.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <deque>

namespace qv {
namespace {

// A timer on a hand-moved clock.
class FakeSearchTimer : public AssetSearchTimer {
public:
    void start(int ms, std::function<void()> run) override {
        due_ = now_ + ms;
        run_ = std::move(run);
    }
    void cancel() override { run_ = nullptr; }
    // Runs at most one callback per call. A run that is started by the callback itself waits for
    // the next advance().
    void advance(int ms) {
        now_ += ms;
        if (run_ && now_ >= due_) {
            // Cleared before the call, so a run set by the callback is not wiped afterwards.
            auto run = std::move(run_);
            run_ = nullptr;
            run();
        }
    }
    bool pending() const { return static_cast<bool>(run_); }

private:
    int now_ = 0;
    int due_ = 0;
    std::function<void()> run_;
};

// Holds every call until the test answers it.
class FakeSearchBackend : public AssetSearchBackend {
public:
    struct Search {
        std::string query;
        std::function<void(std::vector<SearchResult>)> done;
        std::function<void(std::exception_ptr)> failed;
    };
    struct Latest {
        SearchResult hit;
        std::function<void(std::optional<MarketQuote>)> done;
    };
    void search(const std::string& query, std::function<void(std::vector<SearchResult>)> done,
                std::function<void(std::exception_ptr)> failed) override {
        searches.push_back({query, std::move(done), std::move(failed)});
    }
    // The look-ups queue up in the order the model asks for them, which lets price() answer them
    // hit by hit.
    void latest(const SearchResult& hit, std::function<void(std::optional<MarketQuote>)> done) override {
        prices.push_back({hit, std::move(done)});
    }
    std::vector<std::string> pricedSymbols() const {
        std::vector<std::string> out;
        for (const auto& p : prices) out.push_back(p.hit.symbol);
        return out;
    }
    std::deque<Search> searches;
    std::deque<Latest> prices;
};

SearchResult hit(const std::string& symbol, const std::string& type = "equity",
                 std::optional<std::string> currency = std::string("USD")) {
    SearchResult r;
    r.symbol = symbol;
    r.name = symbol + " Inc";
    r.type = type;
    r.currency = std::move(currency);
    r.providerId = "YAHOO";
    r.nativeSymbol = symbol;
    r.mic = "XNAS";
    return r;
}

MarketQuote quote(const std::string& close, const std::string& currency = "USD") {
    MarketQuote q;
    q.close = Decimal(close);
    q.currency = currency;
    q.source = "YAHOO";
    return q;
}

class AssetSearchModelTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSearchTimer> timer = std::make_shared<FakeSearchTimer>();
    std::shared_ptr<FakeSearchBackend> backend = std::make_shared<FakeSearchBackend>();
    // The default currency is EUR while hit() and quote() default to USD, so a currency taken from
    // a hit can be told from an untouched one.
    AssetSearchModel model{timer, backend, std::nullopt, "EUR"};

    void type(const std::string& text) { model.symbolChanged(text); }
    // Answers the oldest search.
    void answer(std::vector<SearchResult> hits) {
        // Taken off the queue before its callback runs. A search must be waiting, as front() on an
        // empty deque is undefined.
        auto s = std::move(backend->searches.front());
        backend->searches.pop_front();
        s.done(std::move(hits));
    }
    void price(std::optional<MarketQuote> q) {
        // Answers the oldest look-up, under the same condition as answer().
        auto p = std::move(backend->prices.front());
        backend->prices.pop_front();
        p.done(std::move(q));
    }
};

// The first text is due at 350. The second, typed at 200, moves that to 550, so 549 runs nothing
// and 550 runs the search. The generation is 1 after two edits, so it does not count keystrokes.
TEST_F(AssetSearchModelTest, TypingWithinTheDebounceRunsOneSearchForTheLastText) {
    type("aap");
    timer->advance(200);
    type("aapl");
    timer->advance(349);
    EXPECT_TRUE(backend->searches.empty());
    timer->advance(1);
    ASSERT_EQ(backend->searches.size(), 1u);
    EXPECT_EQ(backend->searches.front().query, "aapl");
    EXPECT_TRUE(model.searching());
    EXPECT_EQ(model.generation(), 1);
}

// Of 25 hits 10 are kept and 10 look-ups are queued. One answer leaves 9, and the count must still
// be 9 after the second search.
TEST_F(AssetSearchModelTest, ListsTenHitsAndPricesEachOnce) {
    type("a");
    timer->advance(350);
    std::vector<SearchResult> hits;
    for (int i = 0; i < 25; ++i) hits.push_back(hit("S" + intText(i)));
    answer(hits);
    EXPECT_EQ(model.results().size(), 10u);
    EXPECT_TRUE(model.searched());
    EXPECT_FALSE(model.searching());
    EXPECT_EQ(backend->prices.size(), 10u);
    price(quote("1.5"));
    // The oldest look-up belongs to the first hit, so hits[0] has its price while hits[1] still
    // loads.
    EXPECT_EQ(model.quoteState(hits[0])->quote->close, Decimal("1.5"));
    EXPECT_TRUE(model.quoteState(hits[1])->loading);

    // A later search listing the same hits fetches only the ones not priced or still loading: none.
    type("ab");
    timer->advance(350);
    answer({hits[0], hits[1]});
    EXPECT_EQ(backend->prices.size(), 9u);
}

// The answer comes after the field was emptied. With no search running and no hits listed,
// showsNoResults() stays false only if the abandoned search is not counted as a finished one.
TEST_F(AssetSearchModelTest, EmptyingTheFieldWhileSearchingDropsTheAnswer) {
    type("aapl");
    timer->advance(350);
    type("");
    EXPECT_FALSE(model.searching());
    answer({hit("AAPL")});
    EXPECT_TRUE(model.results().empty());
    EXPECT_FALSE(model.showsNoResults());
    EXPECT_TRUE(backend->prices.empty());
}

// A price depends on the hit and not on the query, so it is kept for later even when the
// generation has moved on. Only the form is protected from it.
TEST_F(AssetSearchModelTest, AnOutdatedPriceIsStoredForItsHitButNeverFillsTheForm) {
    const auto aapl = hit("AAPL");
    type("aapl");
    timer->advance(350);
    answer({aapl});
    model.clearSearch();  // a new generation while the price is on its way
    price(quote("190.5"));
    const auto state = model.quoteState(aapl);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->loading);
    EXPECT_EQ(state->quote->close, Decimal("190.5"));
    EXPECT_EQ(model.price, "");
    // Listed again, the hit shows its price and is not fetched again; picking it fills the price.
    type("aapl");
    timer->advance(350);
    answer({aapl});
    // The earlier look-up was answered and removed, so an empty queue means that listing the hit
    // again asked for nothing.
    EXPECT_TRUE(backend->prices.empty());
    model.select(aapl);
    EXPECT_EQ(model.price, "190.5");
}

TEST_F(AssetSearchModelTest, SelectingFillsTheFormAndKeepsATypedPrice) {
    // The mixed-case code shows that a selection writes the currency in upper case.
    auto bond = hit("T10", "bond", "GBp");
    type("t10");
    timer->advance(350);
    answer({bond});
    model.priceEdited("99");
    model.select(bond);
    EXPECT_EQ(model.symbol, "T10");
    EXPECT_EQ(model.name, "T10 Inc");
    EXPECT_EQ(model.instrumentType, InstrumentType::bond);
    EXPECT_TRUE(model.autoUpdate);
    EXPECT_EQ(model.currency, "GBP");
    EXPECT_EQ(model.providerId(), "YAHOO");
    EXPECT_EQ(model.mic(), "XNAS");
    EXPECT_TRUE(model.results().empty());
    // This look-up was queued when the hit was listed and is answered after the selection. The
    // typed 99 must win over 101.25.
    price(quote("101.25", "GBP"));
    EXPECT_EQ(model.price, "99");

    // A currency chosen afterwards survives a later quote; another pick resets that choice.
    model.chooseCurrency("USD");
    // Combines a type the model does not know with a two-letter currency, so both fall-backs are
    // checked by one pick.
    auto odd = hit("ODD", "warrant", "US");
    type("odd");
    timer->advance(350);
    answer({odd});
    model.select(odd);
    EXPECT_EQ(model.instrumentType, InstrumentType::equity);  // an unknown type reads as equity
    EXPECT_EQ(model.currency, "USD");  // "US" is not a currency code: kept
    EXPECT_FALSE(model.currencyChosenByUser);
}

// The hit is picked while its look-up is open, so the price has to reach the form when the answer
// arrives. The trailing zero goes, 1.23450 becoming 1.2345, and the quote's CNY replaces the hit's
// USD because the user chose no currency.
TEST_F(AssetSearchModelTest, PickingWithAnEmptyPriceFillsTheFetchedClose) {
    auto fund = hit("F1", "fund");
    type("f1");
    timer->advance(350);
    answer({fund});
    model.select(fund);  // its price is still loading
    EXPECT_EQ(model.price, "");
    price(quote("1.23450", "CNY"));
    EXPECT_EQ(model.price, "1.2345");
    EXPECT_EQ(model.currency, "CNY");
    // Moving the caret drops the selection and the auto-update.
    model.symbolChanged("F1");
    // The text passed is the symbol that the selection had already written, so even an unchanged
    // text ends the selection.
    EXPECT_FALSE(model.selected());
    EXPECT_FALSE(model.autoUpdate);
}

TEST_F(AssetSearchModelTest, AFailedSearchShowsTheFailureNotASpinner) {
    type("x");
    timer->advance(350);
    auto s = std::move(backend->searches.front());
    // Calls the failure callback directly in place of answer(), which can only deliver hits.
    s.failed(std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_TRUE(model.failed());
    EXPECT_FALSE(model.searching());
    EXPECT_TRUE(model.results().empty());
}

// Closing has to stop both directions: the answer already on its way is dropped, and a later edit
// leads to no new search even after the full debounce.
TEST_F(AssetSearchModelTest, AClosedDialogTakesNoAnswer) {
    auto aapl = hit("AAPL");
    type("aapl");
    timer->advance(350);
    model.close();
    answer({aapl});
    EXPECT_TRUE(model.results().empty());
    type("more");
    timer->advance(350);
    EXPECT_TRUE(backend->searches.empty());
}

// Auto-update is switched on again in between, so each of the two causes is seen to turn it off by
// itself.
TEST_F(AssetSearchModelTest, TypeAndAlternativeSwitchAutoUpdateOff) {
    model.setAutoUpdate(true);
    model.chooseType(InstrumentType::other);
    EXPECT_FALSE(model.autoUpdate);
    model.setAutoUpdate(true);
    model.setAlternative(true);
    EXPECT_FALSE(model.autoUpdate);
    model.chooseType(InstrumentType::property);
    // The flag was already on, so this checks that choosing property does not clear it.
    EXPECT_TRUE(model.alternative);
}

}  // namespace
}  // namespace qv
