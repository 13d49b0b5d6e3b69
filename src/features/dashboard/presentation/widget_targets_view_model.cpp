/*
 * Free functions that turn a workspace, target records and assets into what a target list and its
 * editor need. The placed widgets are flattened and sorted, then grouped by logical id; those
 * groups and an asset index built beforehand feed the search, and a group also feeds the picker
 * labels. In the other direction an editor's draft is checked rule by rule and becomes a result to
 * save. Nothing is kept between calls, so callers rebuild the groups and the index when the
 * workspace or the assets change.
 */
#include "features/dashboard/presentation/widget_targets_view_model.h"

#include "core/money/decimal_text.h"
#include "features/dashboard/domain/widget_target_value_kind.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace qv {

// This text is also the sort key in collectWidgetTargetRefs and part of the searched text, so
// changing it would alter order and matches as well as paths.
std::string WidgetTargetWidgetRef::orientationName() const {
    return std::string(storageName(orientation));
}

std::string WidgetTargetWidgetRef::path() const {
    return tabId + "/" + orientationName() + "/" + instance.type + "/" + instance.id;
}

std::vector<WidgetTargetWidgetRef> collectWidgetTargetRefs(const DashboardWorkspace& workspace) {
    std::vector<WidgetTargetWidgetRef> refs;
    for (const auto& tab : workspace.tabs)
        for (const auto o : {DashboardOrientation::portrait, DashboardOrientation::landscape})
            for (const auto& instance : tab.layout(o).widgets) refs.push_back({tab.id, o, instance});
    // The names are compared as text, so landscape ends up ahead of portrait although portrait was
    // collected first, and "w10" sorts before "w2". Refs with equal keys keep their workspace
    // order.
    std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(a.tabId, a.orientationName(), a.instance.id) <
               std::make_tuple(b.tabId, b.orientationName(), b.instance.id);
    });
    return refs;
}

std::map<std::string, std::vector<WidgetTargetWidgetRef>> groupWidgetTargetRefs(
    const std::vector<WidgetTargetWidgetRef>& refs) {
    std::map<std::string, std::vector<WidgetTargetWidgetRef>> groups;
    // Appending in input order carries the sort into each group. That matters because
    // widgetTargetLogicalIdOptionLabel describes a group by its first ref.
    for (const auto& ref : refs) groups[ref.instance.effectiveLogicalId()].push_back(ref);
    return groups;
}

WidgetTargetAssetIndex indexWidgetTargetAssets(const std::vector<AssetRecord>& assets) {
    WidgetTargetAssetIndex index;
    // emplace() does not overwrite, so if an id occurs twice the first asset stays.
    for (const auto& asset : assets) index.emplace(asset.id, asset);
    return index;
}

std::vector<WidgetTargetRecord> filterWidgetTargets(
    const std::vector<WidgetTargetRecord>& targets, const WidgetTargetFilter& filter,
    const std::map<std::string, std::vector<WidgetTargetWidgetRef>>& groups, const WidgetTargetAssetIndex& assets) {
    // A search of nothing but spaces becomes empty here and lets every target through the text
    // test.
    const QString query = filter.search.trimmed().toLower();
    std::vector<WidgetTargetRecord> out;
    for (const auto& t : targets) {
        if (filter.targetKey != kWidgetTargetsAll && filter.targetKey != t.targetKey) continue;
        // A missing kind is compared as an empty string, so such a target passes "all" but not
        // "ratio", even if its value is displayed as a percentage.
        if (filter.valueKind != kWidgetTargetsAll && filter.valueKind != t.valueKind.value_or(std::string())) continue;
        if (!query.isEmpty()) {
            // The fields are joined by spaces into one text and searched as a whole, so a query
            // may run across neighbours: "core asset-1" finds a target with that logical id and
            // subject.
            std::vector<std::string> parts{t.id, t.logicalId, t.subjectKey, t.targetKey, plainDecimal(t.targetValue),
                                           t.currency.value_or(""), t.valueKind.value_or("")};
            // A subject that is not an asset id, such as "risk:low" or an empty one, adds two
            // blank parts and can still be found by its other fields.
            const auto asset = assets.find(t.subjectKey);
            parts.push_back(asset != assets.end() ? asset->second.symbol : "");
            parts.push_back(asset != assets.end() ? asset->second.name : "");
            if (const auto refs = groups.find(t.logicalId); refs != groups.end())
                for (const auto& ref : refs->second)
                    parts.push_back(ref.tabId + " " + ref.orientationName() + " " + ref.instance.type + " " +
                                    ref.instance.id);
            std::string joined;
            for (const auto& part : parts) {
                // The address test marks the first part. Every later part gets its space, even
                // when all parts before it were empty.
                if (!joined.empty() || &part != &parts.front()) joined += ' ';
                joined += part;
            }
            if (!QString::fromStdString(joined).toLower().contains(query)) continue;
        }
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> widgetTargetKeyOptions(const std::vector<WidgetTargetRecord>& targets,
                                                const std::string& selected) {
    std::set<std::string> keys;
    for (const auto& t : targets) keys.insert(t.targetKey);
    // Keeps a chosen key in the list after its last target has gone, so the dropdown can still
    // show the selection. "all" is left out here because it is put in front below and would appear
    // twice.
    if (selected != kWidgetTargetsAll) keys.insert(selected);
    std::vector<std::string> out{kWidgetTargetsAll};
    out.insert(out.end(), keys.begin(), keys.end());
    return out;
}

QString widgetTargetValueText(const WidgetTargetRecord& target, const std::function<QString(double)>& percent) {
    auto kind = widgetTargetValueKindTryParse(target.valueKind);
    // The key decides when the kind is absent or unknown, and not otherwise: a "weight" target
    // stored as a count of 3 reads "3", not "3 (300%)".
    if (!kind && (target.targetKey == "weight" || target.targetKey == "percent")) kind = WidgetTargetValueKind::ratio;
    const QString plain = QString::fromStdString(plainDecimal(target.targetValue));
    const QString currency = QString::fromStdString(target.currency.value_or(""));
    const bool priced = kind == WidgetTargetValueKind::price || kind == WidgetTargetValueKind::amount;
    // A price or amount without a currency drops through to the last line and shows the bare
    // number.
    if (priced && !currency.isEmpty()) return plain + ' ' + currency;
    // Tested before the general currency case, so a ratio that carries EUR still shows just the
    // number and its percentage. The conversion to double serves the percentage alone; the number
    // in front comes from the exact decimal.
    if (kind == WidgetTargetValueKind::ratio) return plain + " (" + percent(target.targetValue.toDouble()) + ')';
    return currency.isEmpty() ? plain : plain + ' ' + currency;
}

QString widgetTargetLogicalIdOptionLabel(const std::string& logicalId, const std::vector<WidgetTargetWidgetRef>* refs) {
    QString text = QString::fromStdString(logicalId);
    if (!refs || refs->empty()) return text;
    const auto& first = refs->front();
    text += QString::fromStdString(" · " + first.instance.type + " · " + first.tabId + "/" + first.orientationName());
    // Counts the refs beyond the one described: three widgets give " +2".
    if (refs->size() > 1) text += QStringLiteral(" +%1").arg(refs->size() - 1);
    return text;
}

bool widgetTargetNeedsCurrency(const std::optional<std::string>& kind, const QString& currencyText) {
    const auto parsed = widgetTargetValueKindTryParse(kind);
    if (parsed == WidgetTargetValueKind::price || parsed == WidgetTargetValueKind::amount) return true;
    // Without a recognised kind the typed text decides, so a currency entered there is kept when
    // saving. Ratio, count and number answer false even when text is present.
    return !parsed && !currencyText.trimmed().isEmpty();
}

// The order of the rules decides which error is seen when several apply: logical id, key, number
// format, then the limits of the kind. The result is filled in after the last rule, so on an error
// it still holds its defaults.
WidgetTargetDraftCheck checkWidgetTargetDraft(const WidgetTargetDraft& draft) {
    WidgetTargetDraftCheck check;
    auto fail = [&](WidgetTargetDraftError e) {
        check.error = e;
        return check;
    };
    const std::string logicalId = (draft.pickedLogicalId == kWidgetTargetsManual
                                       ? draft.logicalIdText
                                       : QString::fromStdString(draft.pickedLogicalId))
                                      .trimmed()
                                      .toStdString();
    // The marker for manual entry is refused as an id as well, since a picker could not tell it
    // from its own manual choice. A missing id shares the general invalidValue error.
    if (logicalId.empty() || logicalId == kWidgetTargetsManual) return fail(WidgetTargetDraftError::invalidValue);
    // Unlike the logical id and the key, the subject may be empty; such a target applies to the
    // widget as a whole.
    const std::string subject =
        (draft.pickedSubject == kWidgetTargetsManual ? draft.subjectText : QString::fromStdString(draft.pickedSubject))
            .trimmed()
            .toStdString();
    const std::string targetKey = draft.targetKeyText.trimmed().toStdString();
    if (targetKey.empty()) return fail(WidgetTargetDraftError::targetKeyRequired);
    const std::string valueText = draft.valueText.toStdString();
    const auto value = tryParseDecimal(valueText);
    if (!value) return fail(WidgetTargetDraftError::invalidValue);
    // An absent or unknown kind is held to the rules of a plain number, so "-3" passes.
    switch (widgetTargetValueKindTryParse(draft.valueKind).value_or(WidgetTargetValueKind::number)) {
    case WidgetTargetValueKind::price:
    case WidgetTargetValueKind::amount:
        // The value comes before the currency: "0" with a blank currency reports the value.
        if (value->sign() <= 0) return fail(WidgetTargetDraftError::invalidValue);
        if (draft.currencyText.trimmed().isEmpty()) return fail(WidgetTargetDraftError::currencyRequired);
        break;
    case WidgetTargetValueKind::ratio:
        // Both ends are allowed and the value is a fraction: 1 passes, 1.5 does not, and 25 per
        // cent has to be entered as 0.25.
        if (value->sign() < 0 || *value > Decimal::fromText("1")) return fail(WidgetTargetDraftError::ratioRange);
        break;
    case WidgetTargetValueKind::count:
        // Compares the number with itself cut to no decimals: 2.5 becomes 2 and fails, while 2.0
        // equals 2 and passes.
        if ((value->truncate(0) <=> *value) != 0) return fail(WidgetTargetDraftError::countInteger);
        break;
    case WidgetTargetValueKind::number:
        break;
    }
    check.result.logicalId = logicalId;
    // The manual marker typed as a subject is stored as no subject instead of being refused.
    check.result.subjectKey = subject == kWidgetTargetsManual ? std::string() : subject;
    check.result.targetKey = targetKey;
    check.result.value = *value;
    // Otherwise the currency stays unset, so text left over from an earlier kind is not saved:
    // "eur" with a ratio is dropped, " usd " with a price becomes "USD".
    if (widgetTargetNeedsCurrency(draft.valueKind, draft.currencyText))
        check.result.currency = draft.currencyText.trimmed().toUpper().toStdString();
    check.result.valueKind = draft.valueKind;
    return check;
}

}  // namespace qv
