/*
 * Holds the fixed table that maps stored icon keys to icon font ligatures. The ordered list is the
 * single source, and a lookup map is built from it on first use, so a new icon needs an entry only
 * in the list.
 */
#include "app/shell/nav_icon_registry.h"

#include <map>

namespace qv {

const std::vector<NavIconOption>& navIconOptions() {
    static const std::vector<NavIconOption> options = {
        {"grid", "grid_view"},
        {"dashboard", "dashboard"},
        {"star", "star_outline"},
        {"bookmark", "bookmark_border"},
        {"insights", "insights"},
        {"pie_chart", "pie_chart_outline"},
        {"chart", "show_chart"},
        {"bar_chart", "bar_chart"},
        {"trending", "trending_up"},
        {"wallet", "account_balance_wallet"},
        {"receipt", "receipt_long"},
        {"savings", "savings"},
        {"folder", "folder_open"},
        {"layers", "layers"},
        {"category", "category"},
        {"label", "label_outline"},
        {"flag", "outlined_flag"},
        {"favorite", "favorite_border"},
        {"home", "home"},
        {"work", "work_outline"},
        {"analytics", "analytics"},
        {"monitoring", "monitor_heart"},
        {"timeline", "timeline"},
        {"table", "table_chart"},
        {"card", "credit_card"},
        {"paid", "paid"},
        {"calculate", "calculate"},
        {"bank", "account_balance"},
        {"swap", "swap_vert"},
        {"currency", "currency_exchange"},
        {"premium", "workspace_premium"},
        {"cloud", "cloud_queue"},
        {"settings", "settings"},
        {"list", "list"},
        {"article", "article"},
    };
    return options;
}

namespace {
const std::map<std::string, QString>& byKey() {
    // Built once, on the first lookup, and shared by later ones. emplace keeps the first entry for
    // a key, so a repeated key in the list would not replace the earlier ligature.
    static const std::map<std::string, QString> map = [] {
        std::map<std::string, QString> m;
        for (const auto& o : navIconOptions()) m.emplace(o.key, o.ligature);
        return m;
    }();
    return map;
}
}  // namespace

bool isNavIconKey(const std::string& key) {
    return byKey().count(key) > 0;
}

// An unknown key gives the same result as "grid", so this cannot tell whether a key exists;
// isNavIconKey answers that.
QString navIconFor(const std::string& key) {
    const auto it = byKey().find(key);
    return it == byKey().end() ? QStringLiteral("grid_view") : it->second;
}

}  // namespace qv
