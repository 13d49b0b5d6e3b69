#pragma once

#include <QString>

#include <concepts>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace qv {

// The text of an error for display and logs: what() of a std::exception (UTF-8), else a fixed text.
QString exceptionText(const std::exception_ptr& error);

// The state of something computed asynchronously: loading, data or error. A loading or error state
// may keep what was there before (the previous data, or the previous error while loading), so a
// view can keep showing it while a new value is on its way. Copies are cheap: the value is shared.
template <class T>
class AsyncValue {
public:
    enum class Kind { loading, data, error };

    AsyncValue() = default;  // loading

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.kind_ = Kind::data;
        v.value_ = std::make_shared<const T>(std::move(value));
        return v;
    }
    // Data held elsewhere, shared rather than copied.
    static AsyncValue shared(std::shared_ptr<const T> value) {
        AsyncValue v;
        v.kind_ = Kind::data;
        v.value_ = std::move(value);
        return v;
    }
    // `text` defaults to the exception's own text.
    static AsyncValue error(std::exception_ptr error, QString text = {}) {
        AsyncValue v;
        v.kind_ = Kind::error;
        v.error_ = std::move(error);
        v.errorText_ = text.isNull() ? exceptionText(v.error_) : std::move(text);
        return v;
    }

    Kind kind() const { return kind_; }
    bool isLoading() const { return kind_ == Kind::loading; }
    bool isData() const { return kind_ == Kind::data; }
    bool isError() const { return kind_ == Kind::error; }
    // Also true while loading or failed when earlier data is kept.
    bool hasValue() const { return value_ != nullptr; }
    // Also true while loading when an earlier error is kept.
    bool hasError() const { return error_ != nullptr; }
    // Loading again after an explicit invalidation, with the earlier state kept.
    bool isRefreshing() const { return isLoading() && (hasValue() || hasError()) && !reloading_; }
    // Loading again because something it depends on changed, with the earlier state kept.
    bool isReloading() const { return isLoading() && (hasValue() || hasError()) && reloading_; }

    // The data, or the earlier data kept while loading or after an error; nullptr when none.
    const T* valueOrNull() const { return value_.get(); }
    // The data; rethrows the error when failed; throws std::logic_error while loading without data.
    const T& requireValue() const {
        if (kind_ == Kind::error) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("AsyncValue has no value yet");
        return *value_;
    }
    const std::exception_ptr& error() const { return error_; }
    const QString& errorText() const { return errorText_; }

    // This state carrying over what `previous` held: a loading state keeps the previous data and
    // error; an error keeps the previous data; data replaces everything. `reloading` tells a change
    // of what it depends on from an explicit invalidation.
    AsyncValue withPrevious(const AsyncValue& previous, bool reloading = false) const {
        AsyncValue v = *this;
        if (kind_ == Kind::loading) {
            v.value_ = previous.value_;
            v.error_ = previous.error_;
            v.errorText_ = previous.errorText_;
            v.reloading_ = reloading;
        } else if (kind_ == Kind::error && !v.value_) {
            v.value_ = previous.value_;
        }
        return v;
    }

    // Picks one of three branches. By default a refresh shows what was there before and a reload
    // shows loading.
    template <class OnData, class OnError, class OnLoading>
    decltype(auto) when(OnData&& onData, OnError&& onError, OnLoading&& onLoading, bool skipLoadingOnRefresh = true,
                        bool skipLoadingOnReload = false) const {
        const bool showPrevious = (isRefreshing() && skipLoadingOnRefresh) || (isReloading() && skipLoadingOnReload);
        if (isLoading() && !showPrevious) return onLoading();
        if (hasError()) return onError(error_, errorText_);
        return onData(*value_);
    }

    friend bool operator==(const AsyncValue& a, const AsyncValue& b) {
        if (a.kind_ != b.kind_ || a.error_ != b.error_ || a.reloading_ != b.reloading_ || a.errorText_ != b.errorText_)
            return false;
        if (a.value_ == b.value_) return true;
        if (!a.value_ || !b.value_) return false;
        if constexpr (std::equality_comparable<T>)
            return *a.value_ == *b.value_;
        else
            return false;
    }

private:
    Kind kind_ = Kind::loading;
    std::shared_ptr<const T> value_;
    std::exception_ptr error_;
    QString errorText_;
    bool reloading_ = false;
};

}  // namespace qv
