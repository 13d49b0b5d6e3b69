#pragma once

#include "platform/state/consumer_widget.h"

#include <map>
#include <string>

class QToolButton;

namespace qv {

class AppPage;
class ScrollColumn;
struct ProviderHealthStatus;

// The market-data providers in fallback order, one card each with capabilities, coverage, rate limit and
// last probe; a provider moves up or down, which rewrites every stored priority, and all are probed at once.
class DataSourcesPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DataSourcesPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    void move(int index, int step);
    void testAll();

    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
    QToolButton* test_ = nullptr;
    std::vector<std::string> shownIds_;
    bool testing_ = false;
    bool moving_ = false;
};

}  // namespace qv
