/*
 * Builds the built-in mail models once, on first use, and hands out references to the stored
 * result. Each model starts from base(), which sets the shared defaults, and then receives a list
 * of field rules paired with string keys. The Chinese models take the generic Chinese list and,
 * where they differ, swap whole rules by key, while the English model has its own list. The action
 * words live in a separate table that base() puts into each model.
 */
#include "features/mail/domain/models/system_models.h"

#include <initializer_list>
#include <string>

namespace qv {

namespace {

using Labels = std::initializer_list<const char*>;

// Labels keep the order in which they are written. An excluded label may contain a wanted one, as
// "Outstanding Qty" contains "Qty", so a search for the short label alone could not tell the two
// apart.
MailFieldRule rule(Labels labels, Labels exclude = {}) {
    MailFieldRule r;
    for (const char* l : labels) r.labels.emplace_back(l);
    for (const char* l : exclude) r.excludeLabels.emplace_back(l);
    return r;
}

// The symbol rule of every system model carries the parenthesised code pattern.
MailFieldRule symbolRule(Labels labels) {
    MailFieldRule r = rule(labels);
    // The group captures the code without its parentheses: "(0700.HK)" gives "0700.HK". The class
    // holds no space, so "(ABC LTD)" does not match, and neither do full-width parentheses.
    r.patterns.emplace_back(R"(\(([A-Z0-9.\-]{1,20})\))");
    return r;
}

// Leaves `fields` unset, so each caller has to assign them before it returns the model.
MailModel base(const char* id, const char* name, Labels keywords, Labels senders, const char* currency) {
    MailModel m;
    m.id = id;
    m.name = name;
    for (const char* k : keywords) m.keywords.emplace_back(k);
    for (const char* s : senders) m.senderPatterns.emplace_back(s);
    m.defaultCurrency = currency;
    m.fallbackToEmailTime = true;
    // The table is a function-local static, so this call creates it if nobody has asked for it
    // yet.
    m.actionMap = builtInMailActionMap();
    m.isSystem = true;
    return m;
}

// The generic Chinese rules; the other Chinese models replace some of them.
std::vector<std::pair<std::string, MailFieldRule>> genericChineseFields() {
    // A new list is built for each call, so a model can change its rules without touching those of
    // another. Keys appear once each; the vector itself would not prevent a duplicate, and
    // replaceRule() changes only the first match.
    return {
        {"action", rule({"指示類別", "交易類別", "買賣", "買入", "沽出", "Action", "Side"})},
        {"quantity", rule({"已成交數量", "成交數量", "成交股數", "股數", "數量", "Executed Qty", "Quantity", "Qty"},
                          {"共成交數量", "餘下數量", "待成交", "未成交", "委託數量", "Outstanding Qty", "Remaining Qty"})},
        {"price", rule({"成交價", "價格", "均價", "成交价格", "Executed Price", "Price", "Order Price"})},
        {"symbol", symbolRule({"股票名稱 / 股票編號", "股票名稱", "股票代號", "股票編號", "證券代號", "Symbol", "Ticker"})},
        {"name", rule({"股票名稱", "名稱", "Name"})},
        {"time", rule({"成交時間", "交易時間", "執行時間", "Executed Time", "Trade Time"})},
        {"currency", rule({"幣種", "貨幣", "Currency", "Ccy"})},
        {"fee", rule({"佣金", "手續費", "交易費", "Commission", "Fee"})},
        {"tax", rule({"印花稅", "稅", "交易稅", "Tax", "Stamp Duty"})},
        {"account", rule({"客戶編號", "客戶號碼", "賬戶", "帳戶", "Account No."})},
        {"orderId", rule({"交易編號", "訂單編號", "Order No.", "Order ID"})},
        {"status", rule({"交易狀況", "交易狀態", "Status"})},
    };
}

// The new rule takes the place of the old one entirely; nothing is merged. A replaced "quantity"
// must therefore list its exclusions again, and a replaced "symbol" must go through symbolRule()
// or it loses the code pattern. A key that is not in the list yet is added at the end.
void replaceRule(MailModel& m, const std::string& key, MailFieldRule r) {
    for (auto& [k, existing] : m.fields) {
        if (k == key) {
            existing = std::move(r);
            return;
        }
    }
    m.fields.emplace_back(key, std::move(r));
}

// "currency", "fee", "tax" and "status" are not replaced here, so a change to those generic rules
// also changes this model.
MailModel hsbc() {
    MailModel m = base("system_hsbc", "系统 · 汇丰", {"汇丰", "匯豐", "hsbc", "hang seng", "恒生"},
                       {"hsbc.com.hk", "hangseng.com"}, "USD");
    m.fields = genericChineseFields();
    replaceRule(m, "action", rule({"指示類別", "交易類別", "買賣", "Action", "Side"}));
    // Unlike the generic rule, this one has no bare 股數 or 數量. Without 數量, no label left is part of
    // 委託數量, which is why that exclusion can be absent.
    replaceRule(m, "quantity",
                rule({"已成交數量", "成交數量", "成交股數", "Executed Qty", "Quantity", "Qty"},
                     {"共成交數量", "餘下數量", "待成交", "未成交", "Outstanding Qty", "Remaining Qty"}));
    replaceRule(m, "price", rule({"成交價", "價格", "成交价格", "Executed Price", "Fill Price", "Order Price"}));
    replaceRule(m, "symbol", symbolRule({"股票名稱 / 股票編號", "股票名稱", "股票編號", "股票代號", "Symbol", "Ticker"}));
    replaceRule(m, "name", rule({"股票名稱", "Name"}));
    replaceRule(m, "time", rule({"成交時間", "執行時間", "交易時間", "Executed Time", "Trade Time"}));
    replaceRule(m, "account", rule({"客戶編號", "客戶號碼", "Account No.", "Account Number"}));
    replaceRule(m, "orderId", rule({"交易編號", "訂單編號", "Order No.", "Order ID", "Reference"}));
    return m;
}

// Only "status" still comes from the generic list; a change to any other generic rule has no
// effect here.
MailModel chief() {
    MailModel m = base("system_chief", "系统 · 致富证券", {"致富", "致富證券", "致富证券", "chief", "chiefgroup"},
                       {"chiefgroup.com.hk", "chiefsec.com"}, "HKD");
    m.fields = genericChineseFields();
    replaceRule(m, "action", rule({"指示類別", "買賣", "Action", "Side"}));
    replaceRule(m, "quantity", rule({"成交數量", "成交股數", "數量", "Executed Qty", "Quantity"},
                                    {"待成交", "餘下數量", "未成交", "Outstanding Qty", "Remaining Qty"}));
    // 價格 stands before 成交價 here, the reverse of the generic order.
    replaceRule(m, "price", rule({"價格", "成交價", "成交价格", "Price", "Executed Price", "Order Price"}));
    replaceRule(m, "symbol", symbolRule({"股票名稱 / 股票編號", "股票名稱", "股票代號", "Symbol", "Ticker"}));
    replaceRule(m, "name", rule({"股票名稱", "Name"}));
    replaceRule(m, "time", rule({"成交時間", "交易時間", "Executed Time", "Trade Time"}));
    replaceRule(m, "currency", rule({"幣種", "貨幣", "Currency"}));
    replaceRule(m, "fee", rule({"佣金", "手續費", "Commission", "Fee"}));
    replaceRule(m, "tax", rule({"印花稅", "稅", "Tax", "Stamp Duty"}));
    replaceRule(m, "account", rule({"客戶編號", "客戶號碼", "Account No."}));
    replaceRule(m, "orderId", rule({"網上訂單", "交易編號", "訂單編號", "Order No."}));
    return m;
}

// Has neither keywords nor sender patterns, so nothing in the model ties it to a particular
// sender.
MailModel genericZh() {
    MailModel m = base("system_generic_zh", "系统 · 通用中文", {}, {}, "CNY");
    m.fields = genericChineseFields();
    return m;
}

// Differs from the generic Chinese model in its default currency and two rules: "price" goes
// without the simplified 成交价格, and "account" without 賬戶.
MailModel genericZhTw() {
    MailModel m = base("system_generic_zh_tw", "系统 · 通用繁體", {}, {}, "HKD");
    m.fields = genericChineseFields();
    replaceRule(m, "price", rule({"成交價", "價格", "均價", "Executed Price", "Price", "Order Price"}));
    replaceRule(m, "account", rule({"客戶編號", "客戶號碼", "帳戶", "Account No."}));
    return m;
}

MailModel genericEn() {
    MailModel m = base("system_generic_en", "系统 · Generic English", {}, {}, "USD");
    // Written out in full, with the same twelve keys as the Chinese list. A key added to one list
    // does not appear in the other by itself.
    m.fields = {
        {"action", rule({"Action", "Side", "Type", "Transaction Type", "Buy", "Sell"})},
        {"quantity", rule({"Executed Qty", "Filled Qty", "Quantity", "Qty", "Shares", "Units"},
                          {"Outstanding Qty", "Remaining Qty", "Order Qty", "Pending Qty"})},
        {"price", rule({"Executed Price", "Fill Price", "Average Price", "Avg Price", "Price", "Order Price"})},
        {"symbol", symbolRule({"Symbol", "Ticker", "Stock Code", "Security", "Instrument"})},
        {"name", rule({"Name", "Description", "Security Name"})},
        {"time", rule({"Executed Time", "Trade Time", "Fill Time", "Execution Time", "Date/Time"})},
        {"currency", rule({"Currency", "Ccy"})},
        {"fee", rule({"Commission", "Fee", "Fees", "Brokerage"})},
        {"tax", rule({"Tax", "Stamp Duty", "Levy"})},
        {"account", rule({"Account No.", "Account Number", "Client ID"})},
        {"orderId", rule({"Order No.", "Order ID", "Reference", "Ref"})},
        {"status", rule({"Status", "Order Status"})},
    };
    return m;
}

}  // namespace

// Traditional and simplified spellings are separate keys, and the English ones are stored in lower
// case only. The values are just "buy" and "sell": 沽出 gives "sell".
const MailTextMap& builtInMailActionMap() {
    static const MailTextMap map = {
        {"買入", "buy"},  {"买入", "buy"},  {"買進", "buy"},   {"买进", "buy"},  {"購入", "buy"},   {"购入", "buy"},
        {"buy", "buy"},   {"bought", "buy"}, {"purchase", "buy"}, {"沽出", "sell"}, {"沽售", "sell"}, {"賣出", "sell"},
        {"卖出", "sell"}, {"賣掉", "sell"}, {"sell", "sell"},  {"sold", "sell"}, {"sale", "sell"},
    };
    return map;
}

const std::vector<MailModel>& systemMailModels() {
    // C++ runs this initialisation once, even when several threads make the first call together.
    // The returned reference stays valid until the program's static objects are destroyed.
    static const std::vector<MailModel> models = {hsbc(), chief(), genericZh(), genericZhTw(), genericEn()};
    return models;
}

}  // namespace qv
