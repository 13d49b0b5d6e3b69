/*
 * Keeps stamps moving strictly forward whatever the wall clock does, and converts them to and from
 * text. Local events go through tick and remote stamps through observe; both fall back on
 * advanceCounter when the wall clock is not ahead. The text form splits at the first two colons,
 * which is why the node may hold further ones.
 */
#include "core/domain/sync/hlc.h"

#include "core/text/strings.h"
#include "core/text/zero_padded.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace qv {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Sets (physical, counter) to (physical, counter + 1). A counter already at its maximum carries
// into the next millisecond, so the value still moves strictly forward instead of overflowing.
void advanceCounter(std::int64_t& physical, std::int64_t& counter, std::int64_t from) {
    if (from < kMax) {
        counter = from + 1;
        return;
    }
    // Thrown before anything is written, so a caller passing its own fields keeps its old value.
    if (physical == kMax) throw std::overflow_error("HLC 已达上限，无法继续递增");
    physical += 1;
    counter = 0;
}

// Optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // The sign is already stripped and the target is unsigned, so a second sign as in "--5" fails
    // here. Requiring the end pointer to reach the end of the text refuses trailing characters
    // such as "1.5".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The negative range reaches one further than the positive one, so the magnitude
    // 9223372036854775808 is valid after '-' but not otherwise.
    const std::uint64_t limit = negative ? std::uint64_t(kMax) + 1 : std::uint64_t(kMax);
    if (magnitude > limit) return std::nullopt;
    // The minimum gets its own branch below because its magnitude does not fit in a signed 64-bit
    // value and could not be negated after the cast.
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == std::uint64_t(kMax) + 1 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

Hlc::Hlc(std::int64_t physicalMs, std::int64_t counterValue, std::string nodeId)
    : physical(physicalMs), counter(counterValue), node(std::move(nodeId)) {}

void Hlc::tick(std::int64_t now) {
    if (now > physical) {
        physical = now;
        counter = 0;
        return;
    }
    // The counter is passed both by reference and by value; the by-value copy is what gets
    // incremented.
    advanceCounter(physical, counter, counter);
}

void Hlc::observe(const Hlc& remote, std::int64_t now) {
    // The latest of the three times wins, and the counter continues from whichever stamps sit at
    // that time. With local (100, 3), remote (100, 7) and now 90, the result is (100, 8). If now
    // alone is latest, no branch runs and the counter restarts at 0.
    const std::int64_t p = std::max({physical, remote.physical, now});
    const bool localAtP = physical == p;
    const bool remoteAtP = remote.physical == p;
    std::int64_t nextPhysical = p;
    std::int64_t nextCounter = 0;
    if (localAtP && remoteAtP)
        advanceCounter(nextPhysical, nextCounter, std::max(counter, remote.counter));
    else if (localAtP)
        advanceCounter(nextPhysical, nextCounter, counter);
    else if (remoteAtP)
        advanceCounter(nextPhysical, nextCounter, remote.counter);
    // Assigned only after the computation succeeds, so an overflow exception leaves this stamp
    // unchanged.
    physical = nextPhysical;
    counter = nextCounter;
}

int Hlc::compareTo(const Hlc& other) const {
    if (physical != other.physical) return physical < other.physical ? -1 : 1;
    if (counter != other.counter) return counter < other.counter ? -1 : 1;
    // Other devices compare nodes by UTF-16 code units; byte order differs above U+FFFF.
    const int byNode = compareUtf16(node, other.node);
    return byNode < 0 ? -1 : byNode > 0 ? 1 : 0;
}

// Without printf: the change log encodes a stamp per event.
std::string Hlc::encode() const {
    std::string out;
    out.reserve(23 + node.size());
    appendZeroPadded(out, physical, 13);
    out.push_back(':');
    appendZeroPadded(out, counter, 6);
    out.push_back(':');
    out += node;
    return out;
}

std::optional<Hlc> Hlc::tryParse(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || second == first + 1) return std::nullopt;
    // An empty node is refused here, although encode will write one; such a stamp does not parse
    // back.
    if (second + 1 >= text.size()) return std::nullopt;
    const auto physical = parseInteger(text.substr(0, first));
    const auto counter = parseInteger(text.substr(first + 1, second - first - 1));
    if (!physical || !counter) return std::nullopt;
    return Hlc(*physical, *counter, std::string(text.substr(second + 1)));
}

}  // namespace qv
