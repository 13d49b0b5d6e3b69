#pragma once

// The canonical facts of a run as the projection stores them (in a row of their own, earlier inside the
// cache text): seven members in a fixed order ("policy", "accounts", "assets", "activities", "quotes",
// "fxRates", "diagnostics"). The text carries no version; later builds read it through the decoder's
// tolerance rules.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/kernel_models.h"
#include "portfolio/data/projection_json.h"

namespace qv {

// Writes the facts object; decimals exactly as held, days as local midnight, texts unchanged.
void writeCanonicalFacts(JsonWriter& out, const CanonicalFacts& facts);
// The same with the "quotes" member given as its text, as writeQuoteArray makes it: the quotes are
// most of the facts and rarely change between runs, so their text can be kept and reused.
void writeCanonicalFacts(JsonWriter& out, const CanonicalFacts& facts, std::string_view quotesArray);
// The "quotes" member's value.
void writeQuoteArray(JsonWriter& out, const ImmutableList<QuoteObservation>& quotes);
// The "quotes" member's value in a cache text whose quotes are not stored in it but taken again from
// the quote rows they were built from (the database holds them already).
inline constexpr std::string_view kQuotesFromRows = "\"quoteRecords\"";
// The facts object as compact JSON text.
std::string encodeCanonicalFacts(const CanonicalFacts& facts);
// Whether both facts write the same stored text with their quotes left to the rows: the same
// activity and rate lists (shared), and policy, accounts, assets and diagnostics that write alike.
bool sameStoredFacts(const CanonicalFacts& a, const CanonicalFacts& b);
// The text of the facts' small members (policy, accounts, assets and, when asked, diagnostics), with
// the quotes left to the rows: compared to tell facts apart without writing their long lists.
std::string smallFactsText(const CanonicalFacts& facts, bool withDiagnostics);
// The text writeCanonicalFacts(w, facts, kQuotesFromRows) gives, taking from `storedText`, a stored
// facts text whose value is `stored`, the text of every activity equal to the stored one at its place
// and of the rates when they are the stored ones: a refold changes a few accounts' activities only.
std::string encodeFactsReusing(const CanonicalFacts& facts, const CanonicalFacts& stored, std::string_view storedText);
// The same text, made in the stored text's own buffer, which it takes: the part both share at the start
// (most of it after a recent edit) is not copied, so the two are never held whole side by side.
std::string encodeFactsReusing(const CanonicalFacts& facts, const CanonicalFacts& stored, std::string&& storedText);
// Whether a stored facts text leaves its quotes to the quote rows (kQuotesFromRows).
bool storedFactsTakeQuotesFromRows(std::string_view text);

// The facts of a decoded "facts" member, or nothing when the value cannot be used as a whole (not an
// object, no policy, an unreadable required date, an element of the wrong kind, an unknown subtype,
// priority, code or severity). Never throws.
std::optional<CanonicalFacts> decodeCanonicalFacts(const OrderedJson& value);
// The same from the text of the facts object, read without building a tree of its quotes. Facts
// written with kQuotesFromRows decode with no quotes and set `quotesFromRows`.
std::optional<CanonicalFacts> decodeCanonicalFactsText(std::string_view text, bool* quotesFromRows = nullptr);
// The same for facts written with kQuotesFromRows, but their activities and rates are decoded when
// first read, from `text`, which `keeper` keeps alive meanwhile: the rest is served without waiting
// for the two long lists. `listsFailed` (when given) decodes them now and tells whether either turned
// out unusable (it then reads empty): such facts must not be used, as decodeCanonicalFactsText would
// have given none. Other texts decode as there.
std::optional<CanonicalFacts> decodeCanonicalFactsTextLater(std::string_view text, std::shared_ptr<const void> keeper,
                                                            bool* quotesFromRows,
                                                            std::function<bool()>* listsFailed);
// The whole facts text of facts stored apart from the cache text, when it is in: a reader may wait for
// it; null when it cannot be had (missing, or not the text the cache text was written with).
using FactsTextLater = std::function<std::shared_ptr<const std::string>()>;
// Facts stored apart: `head` is their text without the "activities" and "fxRates" members
// (factsHeadText), which decode from the whole text `whole` gives when first read. Nothing when the
// head does not decode or does not leave its quotes to the quote rows. `listsFailed` (when given)
// decodes the lists now and tells whether either (or the whole text) turned out unusable.
std::optional<CanonicalFacts> decodeCanonicalFactsHeadLater(std::string_view head, FactsTextLater whole,
                                                            std::function<bool()>* listsFailed);
// A facts text without its "activities" and "fxRates" members, the others as written; "" when the
// text is not one object.
std::string factsHeadText(std::string_view text);
// factsHeadText of a text that storedFactsTakeQuotesFromRows, in one pass over it; nothing for another.
std::optional<std::string> factsHeadLeavingQuotesToRows(std::string_view text);
// Of facts written with kQuotesFromRows, the policy and the assets alone (what their quotes are built
// with); nothing for other facts or when these two do not decode.
std::optional<CanonicalFacts> decodeFactsPolicyAndAssets(std::string_view text);

}  // namespace qv
