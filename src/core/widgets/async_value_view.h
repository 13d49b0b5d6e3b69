#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

#include "core/async/async_value.h"

class QStackedLayout;

namespace qv {

// What an AsyncValueView shows; the typed part lives in AsyncValueView<T>.
class AsyncValueViewBase : public QWidget {
    Q_OBJECT
public:
    enum class Showing { loading, error, empty, data };

    explicit AsyncValueViewBase(QWidget* parent = nullptr);

    Showing showing() const { return showing_; }
    // The widget on screen for the current state.
    QWidget* current() const;

    void setOnRetry(std::function<void()> onRetry) { onRetry_ = std::move(onRetry); }
    // Texts and icon of the empty state; empty texts take the catalog's.
    void setEmpty(QString title, QString message, QString iconLigature = QStringLiteral("inbox"));

    // The message shown for an error: the localized text of a Failure, else the catalog's
    // "unexpected error" text (so no raw exception text reaches the screen).
    static QString errorMessage(const std::exception_ptr& error, const QWidget* context);

protected:
    void showLoading();
    void showError(const std::exception_ptr& error);
    void showEmpty();
    // Shows `view`, keeping it when it is already the data view.
    void showData(QWidget* view);
    QWidget* dataView() const { return data_; }

private:
    void replace(QWidget* next, Showing showing);

    QStackedLayout* stack_;
    QPointer<QWidget> current_;
    QPointer<QWidget> data_;
    Showing showing_ = Showing::loading;
    std::function<void()> onRetry_;
    QString emptyTitle_;
    QString emptyMessage_;
    QString emptyIcon_ = QStringLiteral("inbox");
};

// The view of an asynchronous value: a spinner while loading, an ErrorState on error (with Retry
// when onRetry is set), an EmptyState when `isEmpty` says so, otherwise the view from `data`.
// `data` gets the value and the view it built last time (nullptr the first time); returning that
// view keeps it and updates it in place.
template <class T>
class AsyncValueView : public AsyncValueViewBase {
public:
    using DataBuilder = std::function<QWidget*(const T& value, QWidget* previous)>;

    explicit AsyncValueView(DataBuilder data, QWidget* parent = nullptr)
        : AsyncValueViewBase(parent), data_(std::move(data)) {
        showLoading();
    }

    // Without a test the empty state never shows, whatever the value.
    void setIsEmpty(std::function<bool(const T&)> isEmpty) { isEmpty_ = std::move(isEmpty); }

    void setValue(const AsyncValue<T>& value) {
        value.when([this](const T& v) { onData(v); },
                   [this](const std::exception_ptr& error, const QString&) { showError(error); },
                   [this] { showLoading(); });
    }

private:
    void onData(const T& v) {
        if (isEmpty_ && isEmpty_(v)) {
            showEmpty();
            return;
        }
        showData(data_(v, dataView()));
    }

    DataBuilder data_;
    std::function<bool(const T&)> isEmpty_;
};

}  // namespace qv
