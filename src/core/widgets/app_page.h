#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qv {
namespace l10n {
class LocalizationsScope;
}

// Whatever shows pages (the router's view) answers for the pages it holds: whether `page` can be
// left by going back, and going back. An AppPage asks the nearest one above it.
class PageBackSource {
public:
    virtual ~PageBackSource() = default;
    virtual bool canGoBack(const QWidget* page) const = 0;
    virtual void goBack() = 0;
};

// The frame of every page: an app bar with the title and the actions, the body below it, and
// an optional floating action button at the bottom end, lifted above a floating navigation bar. Scroll
// areas of the body leave room below their end for both: through an invokable `setBottomRoom(int)` where the
// area has one (LazyDayList), else, for a QScrollArea, through its widget's bottom margin.
// The title is plain text. While the page can be left by going back, the bar leads with a back
// button (only the outermost frame of a page shows one).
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
    QToolButton* backButton() const { return back_; }
    // Asks the page back source again whether to show the back button (and re-texts its tooltip).
    void refreshBack();
    // refreshBack() on every frame in `page`, the page itself included.
    static void refreshBackIn(QWidget* page);

    // The room at the bottom of the page that floating controls cover: the floating navigation bar's inset,
    // plus the floating button and its margins where the page has one.
    int floatingClearance() const;
    // Gives each scroll area of the body that reaches into that room enough space below its end, so that
    // the last row or field can scroll clear of the floating controls. It runs on resize, show and layout
    // changes of the page; a page that replaces a scroll area later calls it through keepClearIn().
    void keepScrollEndsClear();
    // keepScrollEndsClear() on the nearest frame around `inside`.
    static void keepClearIn(QWidget* inside);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeFab();
    void keepClearLater();
    PageBackSource* backSource() const;

    QWidget* appBar_;
    QLabel* title_;
    QToolButton* back_;
    QWidget* body_;
    QPointer<QWidget> fab_;
    QPointer<l10n::LocalizationsScope> l10nScope_;
    bool clearQueued_ = false;
};

}  // namespace qv
