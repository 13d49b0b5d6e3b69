#pragma once

#include "core/time/date_time.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What the cloud mailbox endpoints answer. The readers are lenient and never fail: a member of the wrong kind
// reads as its default.

struct MailRetention {
    std::int64_t readLimit = 50;
    std::int64_t unreadLimit = 300;
    std::int64_t maxStorageBytes = 20971520;
    std::int64_t unreadCount = 0;
    std::int64_t readCount = 0;
    std::int64_t storageBytes = 0;
    std::int64_t trimmedReadTotal = 0;
    std::int64_t trimmedUnreadTotal = 0;

    static MailRetention fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
    friend bool operator==(const MailRetention&, const MailRetention&) = default;
};

struct MailboxInfo {
    std::string id;
    std::string address;
    std::string status = "disabled";  // "active", "grace" or "disabled"
    std::optional<DateTime> createdAt;
    std::optional<DateTime> graceUntil;
    std::optional<DateTime> cloudActiveUntil;
    std::int64_t unreadCount = 0;
    std::int64_t readCount = 0;
    std::int64_t storageBytes = 0;
    MailRetention retention;

    bool isActive() const { return status == "active"; }
    static MailboxInfo fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
    friend bool operator==(const MailboxInfo&, const MailboxInfo&) = default;
};

struct MailItem {
    std::string id;
    std::string from;
    std::optional<std::string> fromName;
    std::optional<std::string> subject;  // still RFC 2047-encoded where the sender encoded it
    DateTime receivedAt;
    std::int64_t size = 0;
    std::optional<DateTime> readAt;
    std::string rawState = "pending";
    bool rawStored = false;
    std::optional<std::string> activityId;

    bool isTooLarge() const { return rawState == "too_large"; }
    const std::string& displayFrom() const;
    static MailItem fromJson(const nlohmann::json& json);
    friend bool operator==(const MailItem&, const MailItem&) = default;
};

struct MailDetail : MailItem {
    DateTime sentAt;  // receivedAt when the answer has none

    static MailDetail fromJson(const nlohmann::json& json);
    friend bool operator==(const MailDetail&, const MailDetail&) = default;
};

struct MailPage {
    std::vector<MailItem> items;
    std::optional<std::string> nextCursor;
    bool hasMore = false;

    static MailPage fromJson(const nlohmann::json& json);
};

struct MailReadResult {
    std::int64_t updated = 0;
    std::int64_t unreadCount = 0;
    std::int64_t readCount = 0;
    std::int64_t trimmedReadCount = 0;

    static MailReadResult fromJson(const nlohmann::json& json);
};

// The mailbox status each sync pull carries, and the unread badge's input.
struct MailPoll {
    std::string status = "disabled";
    std::int64_t unreadCount = 0;

    static MailPoll fromJson(const nlohmann::json& json);
    friend bool operator==(const MailPoll&, const MailPoll&) = default;
};

}  // namespace qv
