#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qv {

// A raised rounded surface that holds other widgets (a card). Its layout is a column.
class AppCard : public QFrame {
    Q_OBJECT
public:
    explicit AppCard(QMargins padding = QMargins(), QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }
    void addWidget(QWidget* widget);

private:
    QVBoxLayout* column_;
};

// A list row: an optional leading widget (an avatar), a one-line title, an optional one-line subtitle
// (both cut with an ellipsis) and an optional trailing widget. When clickable it shows a hover state,
// takes the keyboard focus and reports clicks and Enter; Up and Down move the focus to the clickable row
// before or after it on the same page. Texts are plain text.
class ListRow : public QWidget {
    Q_OBJECT
public:
    explicit ListRow(QWidget* parent = nullptr);

    // Each takes ownership; nullptr removes the old one.
    void setLeading(QWidget* leading);
    void setTrailing(QWidget* trailing);
    QWidget* leading() const { return leading_; }
    QWidget* trailing() const { return trailing_; }

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);  // empty hides the line
    // Shows the subtitle line even when it is empty.
    void setSubtitleShown(bool shown);
    QString title() const;
    QString subtitle() const;
    // The title in the muted colour (an archived record).
    void setTitleMuted(bool muted);
    void setClickable(bool clickable);
    bool isClickable() const { return clickable_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QHBoxLayout* row_;
    QWidget* leading_ = nullptr;
    QWidget* trailing_ = nullptr;
    QLabel* title_;
    QLabel* subtitle_;
    QString fullTitle_;
    QString fullSubtitle_;
    bool subtitleShown_ = false;
    bool clickable_ = false;
    bool hovered_ = false;
};

}  // namespace qv
