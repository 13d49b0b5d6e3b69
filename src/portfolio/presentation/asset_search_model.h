#pragma once

#include "core/domain/instrument_type.h"
#include "core/logging/app_logger.h"
#include "core/market_data/models/market_quote.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The pause before a typed query is searched.
inline constexpr int kAssetSearchDebounceMs = 350;
// Hits listed (and priced) per search.
inline constexpr std::size_t kAssetSearchMaxHits = 10;

// A one-shot timer the search waits on; tests drive a fake one.
class AssetSearchTimer {
public:
    virtual ~AssetSearchTimer() = default;
    // Replaces a pending run.
    virtual void start(int ms, std::function<void()> run) = 0;
    virtual void cancel() = 0;
};

// The searches and price look-ups, answered later on the UI thread.
class AssetSearchBackend {
public:
    virtual ~AssetSearchBackend() = default;
    virtual void search(const std::string& query, std::function<void(std::vector<SearchResult>)> done,
                        std::function<void(std::exception_ptr)> failed) = 0;
    // Never fails: a price that cannot be had is none.
    virtual void latest(const SearchResult& hit, std::function<void(std::optional<MarketQuote>)> done) = 0;
};

// The price state of one listed hit.
struct AssetQuoteState {
    bool loading = false;
    std::optional<MarketQuote> quote;
};

// The asset form's values that the search reads and fills, with the search itself: the debounce, a
// generation counter so an answer to an outdated query never reaches the form, up to ten hits each
// priced once per dialog, and the selected hit. Widget-free; the dialog binds its fields to it and
// redraws on `changed`.
class AssetSearchModel {
public:
    AssetSearchModel(std::shared_ptr<AssetSearchTimer> timer, std::shared_ptr<AssetSearchBackend> backend,
                     std::optional<AppLogger> logger, std::string defaultCurrency);
    ~AssetSearchModel();
    AssetSearchModel(const AssetSearchModel&) = delete;
    AssetSearchModel& operator=(const AssetSearchModel&) = delete;

    // Called after every change of what is shown.
    std::function<void()> changed;
    // Called when the model writes the symbol field (a selection or the clear button).
    std::function<void(const std::string&)> symbolWritten;

    // The user changed the symbol field (its text or its caret).
    void symbolChanged(const std::string& text);
    void clearSearch();
    void select(const SearchResult& hit);
    void toggleExpanded();
    // The user typed into the price field.
    void priceEdited(const std::string& text);
    // The user picked a currency.
    void chooseCurrency(const std::string& currency);
    void chooseType(InstrumentType type);
    void setAutoUpdate(bool on);
    void setAlternative(bool on);

    // The dialog is gone: every later answer is dropped.
    void close();

    // Form values.
    std::string symbol;
    std::string name;
    std::string price;
    std::string currency;
    InstrumentType instrumentType = InstrumentType::equity;
    bool autoUpdate = false;
    bool alternative = false;
    bool priceEditedByUser = false;
    bool currencyChosenByUser = false;

    // Search state.
    int generation() const { return generation_; }
    bool searching() const { return searching_; }
    bool failed() const { return failed_; }
    bool searched() const { return searched_; }
    bool expanded() const { return expanded_; }
    const std::vector<SearchResult>& results() const { return results_; }
    const std::optional<SearchResult>& selected() const { return selected_; }
    std::optional<AssetQuoteState> quoteState(const SearchResult& hit) const;
    const std::optional<std::string>& providerId() const { return providerId_; }
    const std::optional<std::string>& mic() const { return mic_; }
    const std::optional<std::string>& nativeSymbol() const { return nativeSymbol_; }
    // The no-results line shows.
    bool showsNoResults() const { return !searching_ && !failed_ && searched_ && results_.empty(); }

private:
    void scheduleSearch();
    void runSearch(const std::string& query);
    void loadPrice(const SearchResult& hit, int generation);
    void applyQuote(const MarketQuote& quote);
    void clearSelection();
    void notify();
    void debug(const std::string& m) const;
    void info(const std::string& m) const;

    std::shared_ptr<AssetSearchTimer> timer_;
    std::shared_ptr<AssetSearchBackend> backend_;
    std::optional<AppLogger> logger_;
    std::shared_ptr<bool> open_;
    int generation_ = 0;
    bool searching_ = false;
    bool failed_ = false;
    bool searched_ = false;
    bool expanded_ = true;
    std::vector<SearchResult> results_;
    std::map<std::string, AssetQuoteState> quotes_;
    std::optional<SearchResult> selected_;
    std::optional<std::string> providerId_;
    std::optional<std::string> mic_;
    std::optional<std::string> nativeSymbol_;
};

}  // namespace qv
