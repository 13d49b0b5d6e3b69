#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// One hybrid-logical-clock value: wall-clock milliseconds, a counter within the millisecond and
// the device that made the stamp. It orders changes across devices. The caller always passes the
// current time in (`now`, whole milliseconds since the epoch); the clock never reads it itself.
class Hlc {
public:
    Hlc(std::int64_t physical, std::int64_t counter, std::string node);

    std::int64_t physical = 0;
    std::int64_t counter = 0;
    std::string node;

    // Advances for one local event.
    void tick(std::int64_t now);
    // Advances past a remote stamp; the node stays ours.
    void observe(const Hlc& remote, std::int64_t now);

    // By physical, then counter, then node (UTF-16 code units, a proper prefix first).
    int compareTo(const Hlc& other) const;
    bool isAfter(const Hlc& other) const { return compareTo(other) > 0; }

    // "0000000001234:000005:dev-1": physical to at least 13 digits, counter to at least 6.
    std::string encode() const;
    std::string toString() const { return encode(); }

    // The value written in `text`, or absent. Unpadded fields are accepted; the node is everything
    // after the second ':' and may contain more colons.
    static std::optional<Hlc> tryParse(std::string_view text);

    friend bool operator==(const Hlc& a, const Hlc& b) { return a.compareTo(b) == 0; }
    friend std::strong_ordering operator<=>(const Hlc& a, const Hlc& b) { return a.compareTo(b) <=> 0; }
};

}  // namespace qv
