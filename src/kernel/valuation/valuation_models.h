#pragma once

// The valuation series of the older valuation path. It carries nothing any more; the type stays
// because its provider still hands it out.

namespace qv::legacy {

struct ValuationPoint {
    bool operator==(const ValuationPoint&) const = default;
};

struct ValuationSeries {
    bool operator==(const ValuationSeries&) const = default;
};

}  // namespace qv::legacy
