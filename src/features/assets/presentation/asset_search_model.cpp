/*
 * Drives the search for an asset and the form it fills. Typed text waits for a pause, then goes to
 * the backend; the hits are listed, a price is requested for each, and picking one copies its data
 * and price into the form. Two guards protect the late answers: generation_ grows with each new or
 * abandoned search, so an older answer is recognised, and open_ tells callbacks whether the model
 * still exists and is open. Values the user typed or chose are marked as such and not overwritten
 * by quotes.
 */
#include "features/assets/presentation/asset_search_model.h"

#include "core/error/exception_what.h"
#include "core/money/currency_rules.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace qv {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// The callbacks hold open_ weakly. After the model is destroyed the pointer can no longer be
// locked, so they return before touching `this`.
AssetSearchModel::AssetSearchModel(std::shared_ptr<AssetSearchTimer> timer, std::shared_ptr<AssetSearchBackend> backend,
                                   std::optional<AppLogger> logger, std::string defaultCurrency)
    : currency(std::move(defaultCurrency)),
      timer_(std::move(timer)),
      backend_(std::move(backend)),
      logger_(std::move(logger)),
      open_(std::make_shared<bool>(true)) {}

AssetSearchModel::~AssetSearchModel() { close(); }

// May be called more than once; the destructor calls it as well. Answers that arrive later find
// the flag false and change nothing.
void AssetSearchModel::close() {
    *open_ = false;
    if (timer_) timer_->cancel();
}

void AssetSearchModel::debug(const std::string& m) const {
    if (logger_) logger_->debug("[标的搜索] " + m);
}
void AssetSearchModel::info(const std::string& m) const {
    if (logger_) logger_->info("[标的搜索] " + m);
}

void AssetSearchModel::notify() {
    if (changed) changed();
}

// No entry means the price was never requested. An entry that is neither loading nor holds a quote
// means the request ended without a price.
std::optional<AssetQuoteState> AssetSearchModel::quoteState(const SearchResult& hit) const {
    const auto it = quotes_.find(hit.key());
    if (it == quotes_.end()) return std::nullopt;
    return it->second;
}

// Drops only the link to the picked instrument. Name, price and currency stay in the form.
void AssetSearchModel::clearSelection() {
    selected_.reset();
    providerId_.reset();
    mic_.reset();
    nativeSymbol_.reset();
}

// Once the text changes, the picked hit no longer describes it, so the selection and the automatic
// price update go. The old results stay listed until the next search starts answering or the text
// is empty.
void AssetSearchModel::symbolChanged(const std::string& text) {
    symbol = text;
    debug("输入变化 | query=" + quoted(text) + " | 已选=" + (selected_ ? selected_->symbol : std::string("-")));
    if (selected_) clearSelection();
    autoUpdate = false;
    scheduleSearch();
    notify();
}

// Restarts the wait with each change, so "A", "AA" and "AAP" typed quickly cause a single search
// for "AAP". Text that is blank after trimming starts none.
void AssetSearchModel::scheduleSearch() {
    timer_->cancel();
    const std::string query = trim(symbol);
    if (!query.empty()) {
        debug("等待防抖 | query=" + quoted(query) + " | 延迟=350ms");
        std::weak_ptr<bool> open = open_;
        timer_->start(kAssetSearchDebounceMs, [this, open, query] {
            if (auto alive = open.lock(); alive && *alive) runSearch(query);
        });
        return;
    }
    // A search already on its way cannot be called back, but with a higher generation its answer
    // counts as outdated.
    ++generation_;
    debug("清空关键词，取消搜索");
    if (!results_.empty() || searching_ || failed_) {
        results_.clear();
        searching_ = failed_ = searched_ = false;
    }
}

void AssetSearchModel::runSearch(const std::string& query) {
    const int g = ++generation_;
    info("触发搜索 | query=" + quoted(query) + " | generation=" + intText(g));
    searching_ = true;
    failed_ = searched_ = false;
    notify();
    std::weak_ptr<bool> open = open_;
    // Tells whether an answer belongs to the latest search: the answer of search 3 is dropped once
    // generation_ is 4. The flag is tested first, because generation_ may not be read after the
    // model is gone.
    const auto current = [this, open, g, query](const char* what) {
        auto alive = open.lock();
        if (alive && *alive && generation_ == g) return true;
        if (alive && *alive)
            debug(std::string(what) + " | query=" + quoted(query) + " | generation=" + intText(g) +
                  " | 当前=" + intText(generation_));
        return false;
    };
    backend_->search(
        query,
        [this, current, g, query](std::vector<SearchResult> hits) {
            if (!current("丢弃过期结果")) return;
            const std::size_t returned = hits.size();
            if (hits.size() > kAssetSearchMaxHits) hits.resize(kAssetSearchMaxHits);
            info("展示结果 | query=" + quoted(query) + " | 返回=" + intText(returned) +
                 " | 展示=" + intText(hits.size()));
            results_ = std::move(hits);
            searching_ = failed_ = false;
            searched_ = true;
            notify();
            // Iterates over a copy, since a price that arrives at once calls notify(), and a
            // listener may then change results_ in the middle of the loop.
            const auto listed = results_;
            for (const auto& hit : listed) loadPrice(hit, g);
        },
        [this, open, g, query](std::exception_ptr error) {
            // Does not use `current`, so that the error of an outdated search is still logged.
            // Only the latest search may change the state.
            auto alive = open.lock();
            if (!alive || !*alive) return;
            if (logger_)
                logger_->error("[标的搜索] 搜索异常 | query=" + quoted(query) + " | generation=" + intText(g),
                               exceptionWhat(error));
            if (generation_ != g) return;
            results_.clear();
            searching_ = false;
            // Both flags are set, so a failed search can be told from one that found nothing.
            searched_ = failed_ = true;
            notify();
        });
}

// Prices are kept by hit key across searches, and one that is loading or present is not requested
// again. A request that ended without a price is repeated when the hit is listed again.
void AssetSearchModel::loadPrice(const SearchResult& hit, int g) {
    const std::string key = hit.key();
    if (const auto it = quotes_.find(key); it != quotes_.end() && (it->second.loading || it->second.quote)) return;
    debug("逐行取价开始 | " + hit.symbol + " | 来源=" + hit.providerId + " | 原生代码=" + hit.nativeSymbol);
    // Marked as loading before the request, otherwise an immediate answer would be overwritten by
    // this entry.
    quotes_[key] = AssetQuoteState{true, std::nullopt};
    std::weak_ptr<bool> open = open_;
    backend_->latest(hit, [this, open, g, hit, key](std::optional<MarketQuote> quote) {
        auto alive = open.lock();
        if (!alive || !*alive) return;
        // The price belongs to the hit, not to the query: it is kept even when the query moved on, so
        // the hit never stays "loading"; only the form is left alone.
        quotes_[key] = AssetQuoteState{false, quote};
        if (generation_ != g) {
            debug("丢弃过期取价 | " + hit.symbol + " | generation=" + intText(g));
            notify();
            return;
        }
        if (!quote) {
            if (logger_) logger_->warning("[标的搜索] 逐行取价无结果 | " + hit.symbol + " | 来源=" + hit.providerId);
        } else {
            info("逐行取价成功 | " + hit.symbol + " | 价格=" + quote->close.toString() + " " + quote->currency +
                 " | 来源=" + quote->source);
            // Applies when the hit was picked while its price was still loading. select() leaves
            // the generation alone, so the answer still counts as current.
            if (selected_ && selected_->key() == key) applyQuote(*quote);
        }
        notify();
    });
}

// Copies the hit into the form and closes the result list. A price the user typed survives unless
// the field is blank, whereas an earlier currency choice gives way to the new instrument.
void AssetSearchModel::select(const SearchResult& hit) {
    info("选中标的 | " + hit.symbol + " | 名称=" + hit.name + " | 类型=" + hit.type + " | MIC=" + hit.mic.value_or("-") +
         " | 币种=" + hit.currency.value_or("-") + " | 来源=" + hit.providerId + " | 原生代码=" + hit.nativeSymbol);
    symbol = hit.symbol;
    // Runs before selected_ is set, so a listener that reports the new text back through
    // symbolChanged() cannot clear the new selection.
    if (symbolWritten) symbolWritten(symbol);
    name = hit.name;
    if (trim(price).empty()) priceEditedByUser = false;
    const InstrumentType type = instrumentTypeFromStorage(std::string_view(hit.type));
    selected_ = hit;
    instrumentType = type;
    autoUpdate = type != InstrumentType::other && !isAlternativeAsset(type);
    alternative = isAlternativeAsset(type);
    mic_ = hit.mic;
    nativeSymbol_ = hit.nativeSymbol;
    providerId_ = hit.providerId;
    currencyChosenByUser = false;
    if (hit.currency) {
        const std::string code = normalizeCurrencyCode(*hit.currency);
        // Only a three-character code is taken over; with anything else the form keeps its present
        // currency.
        if (code.size() == 3) currency = code;
    }
    results_.clear();
    searching_ = failed_ = searched_ = false;
    expanded_ = true;
    // A known price is applied now, and one never requested is loaded. One still loading is
    // applied by the callback in loadPrice().
    const auto state = quoteState(hit);
    if (state && state->quote) applyQuote(*state->quote);
    else if (!state) loadPrice(hit, generation_);
    notify();
}

// Fills only what the user has not set by hand. It does not notify; both callers do so afterwards.
void AssetSearchModel::applyQuote(const MarketQuote& quote) {
    if (!*open_) return;
    debug("应用报价 | 价格=" + quote.close.toString() + " " + quote.currency +
          " | 价格已手改=" + (priceEditedByUser ? "true" : "false") +
          " | 币种已手改=" + (currencyChosenByUser ? "true" : "false"));
    if (!priceEditedByUser) price = plainDecimal(quote.close);
    if (!currencyChosenByUser) {
        const std::string code = normalizeCurrencyCode(quote.currency);
        if (code.size() == 3 && code != currency) currency = code;
    }
}

void AssetSearchModel::clearSearch() {
    debug("清空搜索框");
    // Both steps are needed: cancelling stops a search still waiting for its pause, and the new
    // generation outdates one already sent.
    timer_->cancel();
    ++generation_;
    symbol.clear();
    if (symbolWritten) symbolWritten(symbol);
    clearSelection();
    autoUpdate = false;
    results_.clear();
    searching_ = failed_ = searched_ = false;
    expanded_ = true;
    notify();
}

void AssetSearchModel::toggleExpanded() {
    expanded_ = !expanded_;
    notify();
}

// The mark keeps quotes from replacing the text until a hit is picked while the price is blank.
// Unlike the other setters, this one does not notify.
void AssetSearchModel::priceEdited(const std::string& text) {
    price = text;
    priceEditedByUser = true;
}

// Protects the currency from later quotes until the next select().
void AssetSearchModel::chooseCurrency(const std::string& code) {
    currency = code;
    currencyChosenByUser = true;
    notify();
}

// The alternative flag follows the type, so a value set earlier through setAlternative() is
// replaced.
void AssetSearchModel::chooseType(InstrumentType type) {
    instrumentType = type;
    if (type == InstrumentType::other) autoUpdate = false;
    alternative = isAlternativeAsset(type);
    notify();
}

void AssetSearchModel::setAutoUpdate(bool on) {
    autoUpdate = on;
    notify();
}

// Switching this on ends the automatic price update; switching it off does not bring the update
// back.
void AssetSearchModel::setAlternative(bool on) {
    alternative = on;
    if (on) autoUpdate = false;
    notify();
}

}  // namespace qv
