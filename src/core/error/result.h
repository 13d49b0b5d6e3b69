/*
 * Carries the outcome of an operation as a value instead of an exception. One variant holds either
 * a wrapped T or a Failure, and callers branch with isSuccess() or hand both cases to fold(). The
 * wrappers keep the two alternatives distinct types even when T is itself Failure.
 */
#pragma once

#include "core/error/failure.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

template <typename T>
struct Success {
    T value;
    friend bool operator==(const Success&, const Success&) = default;
};

struct FailureResult {
    Failure failure;
    friend bool operator==(const FailureResult&, const FailureResult&) = default;
};

// Either a success holding a value or a failure; exactly one.
template <typename T>
class Result {
public:
    // Neither constructor is explicit, so a function returning Result can return a Success or a
    // FailureResult directly.
    Result(Success<T> success) : state_(std::move(success)) {}
    Result(FailureResult failure) : state_(std::move(failure)) {}

    static Result success(T value) { return Result(Success<T>{std::move(value)}); }
    static Result failure(Failure failure) { return Result(FailureResult{std::move(failure)}); }

    bool isSuccess() const { return std::holds_alternative<Success<T>>(state_); }
    bool isFailure() const { return !isSuccess(); }
    // Precondition: the matching case; otherwise std::bad_variant_access.
    const T& value() const { return std::get<Success<T>>(state_).value; }
    const Failure& failure() const { return std::get<FailureResult>(state_).failure; }

    // Calls exactly one handler and returns what it returns.
    template <typename OnFailure, typename OnSuccess>
    auto fold(OnFailure&& onFailure, OnSuccess&& onSuccess) const {
        // Both handlers must return the same type, because auto deduces one type from the two
        // return statements.
        if (const auto* s = std::get_if<Success<T>>(&state_)) return std::forward<OnSuccess>(onSuccess)(s->value);
        return std::forward<OnFailure>(onFailure)(std::get<FailureResult>(state_).failure);
    }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::variant<Success<T>, FailureResult> state_;
};

}  // namespace qv
