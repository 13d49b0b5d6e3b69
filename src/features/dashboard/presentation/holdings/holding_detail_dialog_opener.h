#pragma once

// Opening the holding dialog from a tap on a holdings card.

#include <functional>
#include <string>

class QWidget;

namespace qv {

struct HoldingChartEntry;
struct HoldingDetailDialogEntry;
struct HoldingDetailDialogOptions;
struct HoldingTapContext;

HoldingDetailDialogEntry holdingDetailDialogEntryOf(const HoldingChartEntry& entry);
// `push` leads to the asset page; none hides that button (previews).
HoldingDetailDialogOptions holdingDetailDialogOptionsOf(const HoldingTapContext& tap,
                                                        std::function<void(const std::string&)> push);
// What the registry sets as a holdings card's tap: the dialog over `anchor`'s window.
void openHoldingDetailDialog(QWidget* anchor, const HoldingTapContext& tap,
                             std::function<void(const std::string&)> push);

}  // namespace qv
