/*
 * Lets dashboard workspace code run against fakes that a test can inspect and disturb. The fixture
 * owns the preferences, clock, transport and UUID counter, and builds the container that joins
 * them on first use, so stored values and extra overrides belong before the first call to
 * container(), controller() or shown(). After that a test drives the controller, changes the
 * backup through the transport, runs the event loop with pump, and compares the shown workspace
 * with what reached the store.
 */
#pragma once

// A provider container over in-memory preferences, a fake clock, numbered UUIDs and an in-memory synced
// key-value store, for the dashboard workspace tests.

#include "core/async/stream.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv::testing {

// The synced key-value table as the backup sees it: a write re-emits every watched key.
class FakeBackupTransport final : public DashboardBackupTransport {
public:
    QFuture<std::optional<std::string>> read(const std::string& key) override {
        return readyFuture<std::optional<std::string>>(valueOf(key));
    }
    // Counts the attempt even when it fails. A failed write leaves values as they were and tells
    // no watcher; a successful one has already called the watchers, on this thread, when the
    // finished future is returned.
    QFuture<void> set(const std::string& key, const std::string& value) override {
        ++writes;
        if (failWrites) return failedFuture<void>(std::make_exception_ptr(std::runtime_error("app_kv write failed")));
        values[key] = value;
        emitAll();
        QFutureInterface<void> done;
        done.reportStarted();
        done.reportFinished();
        return done.future();
    }
    // A new watcher hears the current value at once, nullopt for an absent key, before its
    // Subscription is made. Cancelling runs a lambda that holds this, so the transport has to
    // outlive its subscriptions.
    Stream<std::optional<std::string>> watch(const std::string& key) override {
        return Stream<std::optional<std::string>>([this, key](auto onData, auto, auto) {
            const int id = ++nextListener_;
            listeners_[id] = {key, onData};
            if (onData) onData(valueOf(key));
            return Subscription([this, id] { listeners_.erase(id); });
        });
    }
    // A write by another device or another key: every watcher hears its key's value again.
    void put(const std::string& key, std::optional<std::string> value) {
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        emitAll();
    }
    void emitAll() {
        // A callback may subscribe or cancel while it runs, which could invalidate an iterator
        // over listeners_. The loop walks a copy and checks the live map, so a listener cancelled
        // by an earlier callback is skipped and one added meanwhile waits for the next round.
        auto copy = listeners_;
        for (auto& [id, listener] : copy)
            if (listeners_.count(id) && listener.second) listener.second(valueOf(listener.first));
    }
    std::optional<std::string> valueOf(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::map<std::string, std::string> values;
    int writes = 0;
    bool failWrites = false;

private:
    using Listener = std::pair<std::string, std::function<void(const std::optional<std::string>&)>>;
    std::map<int, Listener> listeners_;
    int nextListener_ = 0;
};

// In-memory preferences that call a hook after each text write, so a test can act "while" a value is saved.
class HookedPreferencesStore final : public InMemoryPreferencesStore {
public:
    // The hook runs inside the call, once the base class has taken the new value. A hook that
    // calls setString itself is called again, so it needs a condition to stop.
    void setString(const std::string& key, const std::string& value) override {
        InMemoryPreferencesStore::setString(key, value);
        if (afterWrite) afterWrite(key);
    }
    std::function<void(const std::string& key)> afterWrite;
};

class DashboardFixture {
public:
    explicit DashboardFixture(DateTime start = DateTime::utc(2025, 3, 1, 8, 30, 5, 123, 456)) : clock(std::make_shared<FakeClock>(start)) {}

    // The preferences as stored before the run starts.
    void storeBefore(const std::string& key, const std::string& value) { store->setString(key, value); }

    ProviderContainer& container() {
        if (!container_) {
            preferences.reset(PreferencesService::create(store, AppLogger("Quenval.test")).release());
            // The UUID source keeps a pointer to uuidCount, so the fixture must stay at its
            // address once the container exists. The first id is
            // 00000001-0000-4000-8000-000000000000; its 36 characters and the terminator fit the
            // buffer.
            auto* counter = &uuidCount;
            std::vector<ProviderOverride> overrides{
                preferencesServiceProvider.overrideWithValue(preferences),
                clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
                dashboardUuidSourceProvider.overrideWithValue(DashboardUuidSource([counter] {
                    char text[40];
                    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", ++*counter);
                    return std::string(text);
                })),
                dashboardBackupTransportProvider.overrideWithValue(
                    std::shared_ptr<DashboardBackupTransport>(transport)),
            };
            overrides.insert(overrides.end(), extraOverrides.begin(), extraOverrides.end());
            container_ = std::make_unique<ProviderContainer>(std::move(overrides));
        }
        return *container_;
    }
    std::shared_ptr<DashboardWorkspaceController> controller() {
        return container().read(dashboardWorkspaceProvider.notifier());
    }
    DashboardWorkspace shown() { return container().read(dashboardWorkspaceProvider).workspace; }
    // Parsed straight from the store, past the providers, so it shows what was really written and
    // builds no container.
    std::optional<DashboardWorkspace> storedWorkspace() {
        return DashboardWorkspace::tryParse(store->getString("dashboard_workspace_v1"));
    }
    std::optional<DashboardWorkspace> storedBase() {
        return DashboardWorkspace::tryParse(store->getString("dashboard_merge_base_v1"));
    }

    // Runs the event loop until pred holds (or a few seconds pass).
    static bool pump(const std::function<bool()>& pred = [] { return false; }, int ms = 100) {
        // pred is tested before the time, so a condition that already holds returns true with no
        // event processed. Called without arguments, it runs events for about 100 ms and returns
        // false.
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(100);
        }
        return true;
    }
    template <class T>
    static T awaitResult(QFuture<T> future) {
        pump([&] { return future.isFinished(); }, 5000);
        if constexpr (!std::is_void_v<T>) return future.result();
        else future.waitForFinished();
    }

    std::shared_ptr<HookedPreferencesStore> store = std::make_shared<HookedPreferencesStore>();
    std::shared_ptr<PreferencesService> preferences;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeBackupTransport> transport = std::make_shared<FakeBackupTransport>();
    // Further overrides of a test, taken when the container is first made.
    std::vector<ProviderOverride> extraOverrides;
    int uuidCount = 0;

private:
    // Declared last, so it is destroyed first, while the fakes and the counter it uses still
    // exist.
    std::unique_ptr<ProviderContainer> container_;
};

}  // namespace qv::testing
