#pragma once

// How the ledger's providers hold their repositories and turn watched queries into streams.
#include "core/async/stream.h"
#include "core/database/app_database.h"

#include <exception>
#include <memory>
#include <utility>

namespace qv {

// The last reference to a repository, handed to the database thread. A database that is closing refuses new
// statements while those queued before still run and may use the repository: then it is kept to the end.
template <class Repo>
struct RepositoryRelease {
    std::shared_ptr<Repo> repository;
    bool ran = false;
    ~RepositoryRelease() {
        if (!ran && repository) new std::shared_ptr<Repo>(std::move(repository));  // deliberately kept
    }
};

// A repository over the database that keeps the database alive as long as itself. Statements it queued may
// still run on the database thread after its last holder lets go (a page closed mid-write): it is destroyed
// behind them, never under a statement that uses it.
template <class Repo, class... Args>
std::shared_ptr<Repo> sharedRepository(const std::shared_ptr<db::AppDatabase>& database, Args&&... args) {
    return std::shared_ptr<Repo>(new Repo(*database, std::forward<Args>(args)...), [database](Repo* r) {
        auto release = std::make_shared<RepositoryRelease<Repo>>();
        release->repository.reset(r);
        if (database->isOnDatabaseThread()) {
            release->ran = true;
            return;
        }
        database->run([release](db::Executor&) { release->ran = true; });
    });
}

// A watched query as a stream; the subscription holds the watch.
template <class T, class Watch>
Stream<T> queryStream(Watch watch) {
    return Stream<T>([watch](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(watch(onData, [onError](const std::exception_ptr& e) {
            if (onError) onError(e);
        }));
        return Subscription([handle] { handle->cancel(); });
    });
}

// The stream of every row that the repository of a provider watches: `ref.watch(repository)->watchAll`.
template <class Rows, class R, class Handle>
Stream<Rows> watchAllStream(R& ref, const Handle& repository) {
    auto repo = ref.watch(repository);
    return queryStream<Rows>([repo](auto onData, auto onError) { return repo->watchAll(onData, onError); });
}

}  // namespace qv
