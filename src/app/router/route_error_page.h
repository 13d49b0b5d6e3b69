#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qv {

class Router;

// The page of a location without a route: an error state whose retry replaces the location
// with "/". The routing error's own text is not shown.
class RouteErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit RouteErrorPage(Router& router, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();

    QLabel* message_ = nullptr;
    QPushButton* retry_ = nullptr;
};

}  // namespace qv
