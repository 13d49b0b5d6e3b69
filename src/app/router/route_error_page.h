#pragma once

#include <QWidget>

namespace qv {

class ErrorState;
class Router;

// The page of a location without a route: an error state whose retry replaces the location
// with "/". The routing error's own text is not shown.
class RouteErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit RouteErrorPage(Router& router, QWidget* parent = nullptr);
    ErrorState* errorState() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ErrorState* state_ = nullptr;
};

}  // namespace qv
