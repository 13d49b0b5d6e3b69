#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qv {

// Runs blocking sync work on the pool; its failure reaches the future as the very exception thrown.
template <class T, class Fn>
QFuture<T> runSyncWork(Fn fn) {
    auto promise = std::make_shared<QPromise<T>>();
    auto future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, fn = std::move(fn)]() mutable {
        try {
            promise->addResult(fn());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// A stored identity without the ASCII white space around it; empty when there is none.
inline std::string trimmedSyncIdentity(const std::optional<std::string>& text) {
    if (!text) return {};
    const auto first = text->find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    return text->substr(first, text->find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace qv
