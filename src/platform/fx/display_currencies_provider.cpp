/*
 * Keeps the published currency list and ignores an equal one. The comparison depends on order: the
 * same codes in another order count as a change.
 */
#include "platform/fx/display_currencies_provider.h"

#include <utility>

namespace qv {

void DisplayCurrenciesController::publish(std::vector<std::string> currencies) {
    if (currencies == state()) return;
    setState(std::move(currencies));
}

const NotifierProvider<DisplayCurrenciesController> displayCurrenciesProvider{"displayCurrenciesProvider"};

}  // namespace qv
