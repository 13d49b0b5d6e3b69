#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <string>

namespace qv {

class AppPage;
class ListRow;

// The developer options, reached after the developer access dialog: the logging section and the
// diagnostics section.
class DeveloperOptionsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DeveloperOptionsPage(std::function<void(const std::string&)> push = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    ListRow* row(const QString& name) const;

protected:
    void build() override;

private:
    std::function<void(const std::string&)> push_;
    AppPage* appPage_ = nullptr;
};

}  // namespace qv
