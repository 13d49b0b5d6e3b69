/*
 * Converts cloud sessions between JSON and the value types, and times between text and microsecond
 * time points. Reading is lenient: a missing or mistyped member becomes an empty string, false or
 * none, so a damaged body yields an incomplete record and the caller has to ask isValid().
 * AuthSession::fromJson turns the server's relative lifetime into an absolute expiry, toJson
 * writes that expiry as text, and fromStoredJson reads it back. The member types convert
 * themselves, and the session calls them in turn.
 */
#include "features/sync/session/auth_session.h"

#include "core/text/ascii.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace qv {
namespace {

using nlohmann::json;

// Treats an empty string like a missing one, so "" from the server comes back as none and is later
// written as null.
std::optional<std::string> optionalString(const json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
    return std::nullopt;
}

std::string stringOr(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Non-object values read as an empty object, so a malformed member gives a record of defaults.
json asObject(const json& value) { return value.is_object() ? value : json::object(); }

// Returns a reference into the object, or to a shared null when the key is absent. The object must
// outlive the result, which is why the fromJson methods keep their converted copy in a local
// variable.
const json& member(const json& object, const char* key) {
    static const json none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Accepts only the JSON value true; 1 and "true" both read as false.
bool strictTrue(const json& object, const char* key) {
    const json& v = member(object, key);
    return v.is_boolean() && v.get<bool>();
}

nlohmann::ordered_json timeOrNull(const std::optional<AuthTime>& t) {
    return t ? nlohmann::ordered_json(authTimeText(*t)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Cuts the clock to microseconds, the finest step the text form can carry, so a saved time
// compares equal after it is read back.
AuthTime authNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string authTimeText(AuthTime time) {
    using namespace std::chrono;
    // Rounds down rather than toward zero, so the remainder is not negative for times before 1970:
    // half a second before the epoch gives second -1 and 500000 microseconds, written as
    // 23:59:59.500.
    auto secs = floor<seconds>(time);
    auto micros = (time - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros / 1000));
    // Appends the last three digits over the terminator left by the first call, and only when they
    // are not zero: 123456 gives .123456, while 500000 stays .500.
    if (micros % 1000 != 0) std::snprintf(buf + n, sizeof buf - n, "%03d", static_cast<int>(micros % 1000));
    return std::string(buf) + "Z";
}

std::optional<AuthTime> parseAuthTime(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    int y, mo, d, h, mi, s, used = 0;
    // The separator, T or a space, is matched but not counted, so six means that all the numbers
    // were read. %n stores where the seconds ended, and parsing goes on from there.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used == 0)
        return std::nullopt;
    // Second 60 is let through for leap seconds; the conversion below carries it into the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t pos = static_cast<std::size_t>(used);
    long long micros = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int digits = 0;
        while (pos < text.size() && isAsciiDigit(text[pos])) {
            // Digits after the sixth are counted and skipped but not rounded: .1234567 gives
            // 123456.
            if (digits < 6) micros = micros * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to microseconds: .5 is read as 5 and becomes 500000.
        for (int i = digits; i < 6; ++i) micros *= 10;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::time_t base;
    if (pos == text.size()) {
        // Lets the C library decide whether daylight saving time applied at that local time.
        tm.tm_isdst = -1;
        base = std::mktime(&tm);  // no offset: local time
    } else if (text[pos] == 'Z' && pos + 1 == text.size()) {
        base = timegm(&tm);
    } else if ((text[pos] == '+' || text[pos] == '-')) {
        int oh = 0, om = 0;
        std::string rest = text.substr(pos + 1);
        // The length checks reject trailing text, so +02:00 and +0200 pass while +02 or +02:00x do
        // not.
        if (!(std::sscanf(rest.c_str(), "%2d:%2d", &oh, &om) == 2 && rest.size() == 5) &&
            !(std::sscanf(rest.c_str(), "%2d%2d", &oh, &om) == 2 && rest.size() == 4))
            return std::nullopt;
        // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:00 at +02:00
        // has an offset of 7200 seconds and becomes 08:00 UTC.
        int offset = (oh * 60 + om) * 60 * (text[pos] == '+' ? 1 : -1);
        base = timegm(&tm) - offset;
    } else {
        return std::nullopt;
    }
    return AuthTime(std::chrono::seconds(base)) + std::chrono::microseconds(micros);
}

AuthUser AuthUser::fromJson(const json& value) {
    json o = asObject(value);
    AuthUser u;
    u.id = stringOr(o, "id");
    // Unlike the device versions, an empty email string is kept as a value and not turned into
    // none.
    if (const json& e = member(o, "email"); e.is_string()) u.email = e.get<std::string>();
    u.emailVerified = strictTrue(o, "emailVerified");
    return u;
}

nlohmann::ordered_json AuthUser::toJson() const {
    return nlohmann::ordered_json{{"id", id}, {"email", email ? nlohmann::ordered_json(*email) : nlohmann::ordered_json(nullptr)}, {"emailVerified", emailVerified}};
}

AuthWorkspace AuthWorkspace::fromJson(const json& value) {
    json o = asObject(value);
    return {stringOr(o, "id"), stringOr(o, "name"), stringOr(o, "role")};
}

nlohmann::ordered_json AuthWorkspace::toJson() const { return nlohmann::ordered_json{{"id", id}, {"name", name}, {"role", role}}; }

AuthDevice AuthDevice::fromJson(const json& value) {
    json o = asObject(value);
    AuthDevice d;
    d.id = stringOr(o, "id");
    d.platform = stringOr(o, "platform");
    d.name = stringOr(o, "name");
    d.osVersion = optionalString(member(o, "osVersion"));
    d.appVersion = optionalString(member(o, "appVersion"));
    // A time that cannot be parsed becomes none and does not spoil the rest of the record.
    d.createdAt = parseAuthTime(member(o, "createdAt"));
    d.lastSeenAt = parseAuthTime(member(o, "lastSeenAt"));
    d.revokedAt = parseAuthTime(member(o, "revokedAt"));
    d.current = strictTrue(o, "current");
    return d;
}

nlohmann::ordered_json AuthDevice::toJson() const {
    // Absent values are written as null, so the set and order of keys stay the same for each
    // device.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = id;
    o["platform"] = platform;
    o["name"] = name;
    o["osVersion"] = osVersion ? nlohmann::ordered_json(*osVersion) : nlohmann::ordered_json(nullptr);
    o["appVersion"] = appVersion ? nlohmann::ordered_json(*appVersion) : nlohmann::ordered_json(nullptr);
    o["createdAt"] = timeOrNull(createdAt);
    o["lastSeenAt"] = timeOrNull(lastSeenAt);
    o["revokedAt"] = timeOrNull(revokedAt);
    o["current"] = current;
    return o;
}

// Checks that both tokens and the three ids are present. Expiry is not considered, so a valid
// session may still need a refresh.
bool AuthSession::isValid() const {
    return !accessToken.empty() && !refreshToken.empty() && !user.id.empty() && !workspace.id.empty() &&
           !device.id.empty();
}

AuthSession AuthSession::fromJson(const json& body, AuthTime now) {
    json o = asObject(body);
    AuthSession s;
    s.accessToken = stringOr(o, "accessToken");
    s.refreshToken = stringOr(o, "refreshToken");
    // Fifteen minutes apply when the lifetime is missing or not a number; a string such as "3600"
    // is not converted.
    long long expiresIn = 900;
    if (const json& e = member(o, "expiresIn"); e.is_number_integer()) {
        expiresIn = e.get<long long>();
    } else if (e.is_number_float()) {
        expiresIn = static_cast<long long>(e.get<double>());  // truncates toward zero
    }
    s.expiresAt = now + std::chrono::seconds(expiresIn);
    s.user = AuthUser::fromJson(member(o, "user"));
    s.workspace = AuthWorkspace::fromJson(member(o, "workspace"));
    s.device = AuthDevice::fromJson(member(o, "device"));
    return s;
}

nlohmann::ordered_json AuthSession::toJson() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["accessToken"] = accessToken;
    o["refreshToken"] = refreshToken;
    o["expiresAt"] = authTimeText(expiresAt);
    o["user"] = user.toJson();
    o["workspace"] = workspace.toJson();
    o["device"] = device.toJson();
    return o;
}

std::optional<AuthSession> AuthSession::fromStoredJson(const json& stored, AuthTime now) {
    json o = asObject(stored);
    AuthSession s;
    s.accessToken = stringOr(o, "accessToken");
    s.refreshToken = stringOr(o, "refreshToken");
    // Only the tokens decide whether there is a session at all. Missing ids still give one, which
    // isValid() then reports as incomplete.
    if (s.accessToken.empty() || s.refreshToken.empty()) return std::nullopt;
    s.expiresAt = parseAuthTime(member(o, "expiresAt")).value_or(now);
    s.user = AuthUser::fromJson(member(o, "user"));
    s.workspace = AuthWorkspace::fromJson(member(o, "workspace"));
    s.device = AuthDevice::fromJson(member(o, "device"));
    return s;
}

}  // namespace qv
