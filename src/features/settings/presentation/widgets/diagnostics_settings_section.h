#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <string>

namespace qv {

class ListRow;

// The self-checks and data-maintenance entries of the developer options: network and database
// checks, the projection health card, the quote pages, quote health, the data-source test, the
// data-quality pages and clearing the projection cache.
class DiagnosticsSettingsSection : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DiagnosticsSettingsSection(std::function<void(const std::string&)> push = {}, QWidget* parent = nullptr);

    ListRow* row(const QString& name) const;
    void checkNetwork();
    void checkDatabase();
    void testDataSources();
    void showFreshness();
    void clearCache();

protected:
    void build() override;

private:
    void setBusy(const char* rowName, bool busy);

    std::function<void(const std::string&)> push_;
    bool networkRunning_ = false;
    bool databaseRunning_ = false;
    bool sourcesRunning_ = false;
};

}  // namespace qv
