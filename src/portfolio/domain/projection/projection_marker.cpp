/*
 * Extracts the asset id from a marker's scope and gives markers and work kinds their text forms.
 */
#include "portfolio/domain/projection/projection_marker.h"

#include "core/text/number_text.h"

namespace qv {

std::optional<std::string> ProjectionMarker::assetId() const {
    for (std::string_view prefix : {"a:", "q:", "fx:"}) {
        // Cuts at the first colon, so later ones stay in the id: "fx:A:B" gives "A:B". A bare "a:"
        // gives an empty string, not an absent one.
        if (scope.starts_with(prefix)) return scope.substr(scope.find(':') + 1);
    }
    return std::nullopt;
}

std::string ProjectionMarker::toString() const {
    return scope + "@" + dirtyFrom.dayKey() + "#" + intText(version);
}

std::string_view memberName(ProjectionWork work) {
    switch (work) {
    case ProjectionWork::none:
        return "none";
    case ProjectionWork::factsOnly:
        return "factsOnly";
    case ProjectionWork::revalue:
        return "revalue";
    case ProjectionWork::refoldAccounts:
        return "refoldAccounts";
    case ProjectionWork::full:
        return "full";
    }
    // Reached only by a value outside the enum, since each member returns above.
    return "none";
}

std::string toString(ProjectionWork work) {
    return "ProjectionWork." + std::string(memberName(work));
}

}  // namespace qv
