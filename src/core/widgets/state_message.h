#pragma once

#include <QScrollArea>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace qv {

class IconLabel;

// A centred, scrollable block at most 360 wide: an icon (48, primary colour), a title, an optional
// message and an optional action button. Texts are plain text.
class StateMessage : public QScrollArea {
    Q_OBJECT
public:
    StateMessage(const QString& iconLigature, const QString& title, const QString& message = {},
                 QAbstractButton* action = nullptr, QWidget* parent = nullptr);

    void setIcon(const QString& ligature);
    void setTitle(const QString& title);
    void setMessage(const QString& message);  // empty hides it
    // Takes ownership; replaces an earlier action; nullptr removes it.
    void setAction(QAbstractButton* action);

    QString title() const;
    QString message() const;
    QAbstractButton* action() const { return action_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recolor();
    void fitBlock();

    IconLabel* icon_;
    QLabel* title_;
    QLabel* message_;
    QVBoxLayout* column_;
    QWidget* block_;
    QAbstractButton* action_ = nullptr;
};

// Nothing to show: the given title and message, or the catalog's "Nothing here yet" texts.
class EmptyState : public StateMessage {
    Q_OBJECT
public:
    explicit EmptyState(const QString& title = {}, const QString& message = {},
                        const QString& iconLigature = QStringLiteral("inbox"), QAbstractButton* action = nullptr,
                        QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    QString customTitle_;
    QString customMessage_;
};

// A failure: the catalog's "Something went wrong", the message, and a Retry button when
// `onRetry` is given.
class ErrorState : public StateMessage {
    Q_OBJECT
public:
    explicit ErrorState(const QString& message, std::function<void()> onRetry = {}, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
};

}  // namespace qv
