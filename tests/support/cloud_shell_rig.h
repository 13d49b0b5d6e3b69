/*
 * Supplies the options for a ShellFixture whose requests go to a cloud running in the test
 * process, with a database in a temporary directory. The network always reports a connection and
 * the browser only records addresses, so sign-in runs without leaving the machine. Tests build the
 * shell from the options, then poll for results while the event loop keeps turning.
 */
#pragma once

// The app's shell over the real cloud session, key gate and scheduler, against a cloud on 127.0.0.1.
#include "app/cloud_session_overrides.h"
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/network/network_info.h"
#include "features/sync/session/cloud_config.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sign_in_services.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/app_shell_fixture.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::testing {

class CloudShellNetwork final : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// Records what would have been opened; never starts a browser.
class CloudShellBrowser final : public SystemBrowser {
public:
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        // Callers are told that no browser opened, though the address has been recorded.
        return false;
    }
};

// A condition that already holds returns at once. Otherwise events are drained between checks, so
// replies can arrive, and the limit is tested once per round, so a slow drain can overrun it.
inline bool cloudShellWait(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        drain();
        QThread::msleep(5);
    }
    return true;
}

// Create the rig before the shell that uses its options, so that the cloud and the directory
// outlive it.
struct CloudShellRig {
    cloud::testing::RunningCloud cloud;
    TempDir dir;
    // Needs dir declared above it, because the file is opened inside that directory during
    // construction.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("quenval.sqlite"));
    std::shared_ptr<CloudShellBrowser> browser = std::make_shared<CloudShellBrowser>();

    // The account "ada" with the password "correct horse battery" exists.
    ShellFixtureOptions options(const CloudConfig& config = {}) {
        // Checking first lets one rig hand out options repeatedly, for instance to start a second
        // shell on the same account and database.
        if (!cloud.store->userByAccount("ada")) cloud.server->addAccount("ada", "correct horse battery");
        ShellFixtureOptions o;
        o.overrides = cloudSessionOverrides(config);
        o.overrides.push_back(appEnvProvider.overrideWithValue(
            AppEnv{AppEnvironment::dev, "http://127.0.0.1:" + std::to_string(cloud.port)}));
        o.overrides.push_back(databaseStateProvider.overrideWithValue(database));
        o.overrides.push_back(networkInfoProvider.overrideWith(
            [](Ref&) { return std::static_pointer_cast<NetworkInfo>(std::make_shared<CloudShellNetwork>()); }));
        // The shared instance lets a test read the recorded addresses from the rig.
        o.overrides.push_back(systemBrowserProvider.overrideWithValue(browser));
        return o;
    }
};

}  // namespace qv::testing
