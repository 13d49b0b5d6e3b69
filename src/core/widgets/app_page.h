#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qv {

// The frame of every page: an app bar with the title and the actions, the body below it, and
// an optional floating action button at the bottom end, lifted above a floating navigation bar.
// The title is plain text.
class AppPage : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the body, the actions and the floating button.
    AppPage(const QString& title, QWidget* body, const QList<QWidget*>& actions = {},
            QWidget* floatingActionButton = nullptr, QWidget* parent = nullptr);
    // A page frame that fills `page` edge to edge, as the one child of its layout.
    static AppPage* fill(QWidget* page, const QString& title, QWidget* body, const QList<QWidget*>& actions = {},
                         QWidget* floatingActionButton = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QWidget* body() const { return body_; }
    QWidget* appBar() const { return appBar_; }
    QWidget* floatingActionButton() const { return fab_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeFab();

    QWidget* appBar_;
    QLabel* title_;
    QWidget* body_;
    QPointer<QWidget> fab_;
};

}  // namespace qv
