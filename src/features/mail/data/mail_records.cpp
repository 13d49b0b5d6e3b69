#include "features/mail/data/mail_records.h"

#include "core/text/exact_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include "core/text/strings.h"
#include <limits>

namespace qv {

namespace {

using RecordJson = nlohmann::json;

const RecordJson* recordMember(const RecordJson& json, const char* key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

std::string recordText(const RecordJson& json, const char* key, const std::string& fallback) {
    const RecordJson* v = recordMember(json, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return fallback;
}

std::optional<std::string> recordOptionalText(const RecordJson& json, const char* key) {
    const RecordJson* v = recordMember(json, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<std::int64_t> recordIntegerText(const std::string& text) {
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

std::int64_t recordInteger(const RecordJson& json, const char* key, std::int64_t fallback) {
    const RecordJson* v = recordMember(json, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return fallback;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v->is_string()) return recordIntegerText(v->get<std::string>()).value_or(fallback);
    return fallback;
}

std::optional<DateTime> recordDateTime(const RecordJson& json, const char* key) {
    auto text = recordOptionalText(json, key);
    if (!text) return std::nullopt;
    auto parsed = DateTime::tryParse(*text);
    if (!parsed) return std::nullopt;
    return parsed->toLocal();
}

bool recordFlag(const RecordJson& json, const char* key) {
    const RecordJson* v = recordMember(json, key);
    return v && v->is_boolean() && v->get<bool>();
}

const RecordJson& recordObject(const RecordJson& json, const char* key) {
    static const RecordJson empty = RecordJson::object();
    const RecordJson* v = recordMember(json, key);
    return v && v->is_object() ? *v : empty;
}

nlohmann::ordered_json recordDateJson(const std::optional<DateTime>& value) {
    if (!value) return nullptr;
    return value->toLocal().toIso8601String();
}

void readMailItemFields(const RecordJson& json, MailItem& item) {
    item.id = recordText(json, "id", "");
    item.from = recordText(json, "from", "");
    item.fromName = recordOptionalText(json, "fromName");
    item.subject = recordOptionalText(json, "subject");
    item.receivedAt = recordDateTime(json, "receivedAt").value_or(DateTime::fromMicrosecondsSinceEpoch(0, true).toLocal());
    item.size = recordInteger(json, "size", 0);
    item.readAt = recordDateTime(json, "readAt");
    item.rawState = recordText(json, "rawState", "pending");
    item.rawStored = recordFlag(json, "rawStored");
    item.activityId = recordOptionalText(json, "activityId");
}

}  // namespace

MailRetention MailRetention::fromJson(const RecordJson& json) {
    MailRetention r;
    r.readLimit = recordInteger(json, "readLimit", 50);
    r.unreadLimit = recordInteger(json, "unreadLimit", 300);
    r.maxStorageBytes = recordInteger(json, "maxStorageBytes", 20971520);
    r.unreadCount = recordInteger(json, "unreadCount", 0);
    r.readCount = recordInteger(json, "readCount", 0);
    r.storageBytes = recordInteger(json, "storageBytes", 0);
    r.trimmedReadTotal = recordInteger(json, "trimmedReadTotal", 0);
    r.trimmedUnreadTotal = recordInteger(json, "trimmedUnreadTotal", 0);
    return r;
}

nlohmann::ordered_json MailRetention::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["readLimit"] = readLimit;
    j["unreadLimit"] = unreadLimit;
    j["maxStorageBytes"] = maxStorageBytes;
    j["unreadCount"] = unreadCount;
    j["readCount"] = readCount;
    j["storageBytes"] = storageBytes;
    j["trimmedReadTotal"] = trimmedReadTotal;
    j["trimmedUnreadTotal"] = trimmedUnreadTotal;
    return j;
}

MailboxInfo MailboxInfo::fromJson(const RecordJson& json) {
    MailboxInfo m;
    m.id = recordText(json, "id", "");
    m.address = recordText(json, "address", "");
    m.status = recordText(json, "status", "disabled");
    m.createdAt = recordDateTime(json, "createdAt");
    m.graceUntil = recordDateTime(json, "graceUntil");
    m.cloudActiveUntil = recordDateTime(json, "cloudActiveUntil");
    m.unreadCount = recordInteger(json, "unreadCount", 0);
    m.readCount = recordInteger(json, "readCount", 0);
    m.storageBytes = recordInteger(json, "storageBytes", 0);
    m.retention = MailRetention::fromJson(recordObject(json, "retention"));
    return m;
}

nlohmann::ordered_json MailboxInfo::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["address"] = address;
    j["status"] = status;
    j["createdAt"] = recordDateJson(createdAt);
    j["graceUntil"] = recordDateJson(graceUntil);
    j["cloudActiveUntil"] = recordDateJson(cloudActiveUntil);
    j["unreadCount"] = unreadCount;
    j["readCount"] = readCount;
    j["storageBytes"] = storageBytes;
    j["retention"] = retention.toJson();
    return j;
}

const std::string& MailItem::displayFrom() const {
    if (fromName && !isBlank(*fromName)) return *fromName;
    return from;
}

MailItem MailItem::fromJson(const RecordJson& json) {
    MailItem item;
    readMailItemFields(json, item);
    return item;
}

MailDetail MailDetail::fromJson(const RecordJson& json) {
    MailDetail detail;
    readMailItemFields(json, detail);
    detail.sentAt = recordDateTime(json, "sentAt").value_or(detail.receivedAt);
    return detail;
}

MailPage MailPage::fromJson(const RecordJson& json) {
    MailPage page;
    if (const RecordJson* items = recordMember(json, "items"); items && items->is_array()) {
        for (const auto& item : *items) {
            if (item.is_object()) page.items.push_back(MailItem::fromJson(item));
        }
    }
    page.nextCursor = recordOptionalText(json, "nextCursor");
    page.hasMore = recordFlag(json, "hasMore");
    return page;
}

MailReadResult MailReadResult::fromJson(const RecordJson& json) {
    MailReadResult r;
    r.updated = recordInteger(json, "updated", 0);
    r.unreadCount = recordInteger(json, "unreadCount", 0);
    r.readCount = recordInteger(json, "readCount", 0);
    r.trimmedReadCount = recordInteger(json, "trimmedReadCount", 0);
    return r;
}

MailPoll MailPoll::fromJson(const RecordJson& json) {
    MailPoll p;
    p.status = recordText(json, "status", "disabled");
    p.unreadCount = recordInteger(json, "unreadCount", 0);
    return p;
}

}  // namespace qv
