#pragma once

#include "platform/state/provider.h"

#include <string>
#include <vector>

namespace qv {

// The currencies figures are shown in beyond the base currency, sorted. The dashboard publishes them; the
// kernel result provider watches them and ensures an exchange-rate pair for each, so a change of anything
// else the dashboard holds does not rerun it.
class DisplayCurrenciesController : public Notifier<std::vector<std::string>> {
public:
    std::vector<std::string> build() override { return {}; }
    // Publishes the list only when it differs from the current one.
    void publish(std::vector<std::string> currencies);
};

extern const NotifierProvider<DisplayCurrenciesController> displayCurrenciesProvider;

}  // namespace qv
