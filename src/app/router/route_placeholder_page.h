#pragma once

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QLabel;

namespace qv {

// Stands in for a page whose subsystem has not been built yet: names the page and the location
// with the arguments the route hands it. Each argument is also a dynamic property.
class RoutePlaceholderPage : public QWidget {
    Q_OBJECT
public:
    using Arguments = std::vector<std::pair<std::string, std::string>>;
    RoutePlaceholderPage(const std::string& pageName, const std::string& location, Arguments arguments,
                         QWidget* parent = nullptr);

    const Arguments& arguments() const { return arguments_; }
    std::string argument(const std::string& name) const;

private:
    Arguments arguments_;
};

}  // namespace qv
