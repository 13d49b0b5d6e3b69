// 10,000 activities from one device to another through the real quenvale-cloud program on loopback: the first
// device pushes its outbox, the second pulls, opens and applies every page (with its projection rebuild). The
// service runs as a child process over a temporary store. Reports the push, the pull and the whole, and the peak
// memory of both sides. One iteration.
// Run: build/bench/qv_bench --benchmark_filter=SyncTwoDevices
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "support/sync_cloud_device.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qv;

constexpr int kTwoDeviceActivities = 10000;
constexpr int kTwoDeviceAssets = 100;

// Takes the path of a status file so that one parser serves both this process and the child. It
// returns 0 if the file or the line is absent.
double twoDevicePeakRssMb(const std::string& statusFile) {
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) {
            std::size_t i = 6;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            // Digits are gathered until the blank before the unit, so "51200 kB" becomes 51200 and
            // the result is 50.
            std::int64_t kb = 0;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) kb = kb * 10 + (line[i] - '0');
            return static_cast<double>(kb) / 1024.0;
        }
    return 0;
}

// quenvale-cloud as a child process: its first line names the port it listens on.
class TwoDeviceCloudProcess {
public:
    // Starts the program with one pipe for its standard output and one for its input. The input is
    // written whole and then closed, so the child reads end-of-file after it, or at once when it
    // is empty.
    explicit TwoDeviceCloudProcess(std::vector<std::string> args, const std::string& input = "") {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            // The child drops the parent's ends. If it kept in[1], it would hold a write end of
            // its own input and never see end-of-file.
            close(out[0]);
            close(in[1]);
            setenv("QUENVALE_TEST_MODE", "1", 1);
            // execv wants the program's name first and a null pointer last. The strings belong to
            // args, which lives until the call.
            std::vector<char*> argv{const_cast<char*>(QV_CLOUD_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            static char cheap[] = "--test-password-cost";
            argv.push_back(cheap);
            argv.push_back(nullptr);
            execv(QV_CLOUD_PATH, argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied
            // from the parent, which exit() would run and flush a second time.
            _exit(127);
        }
        // The parent must close its copy of the write end, or reading the output would not reach
        // end-of-file when the child exits.
        close(out[1]);
        close(in[0]);
        if (!input.empty()) [[maybe_unused]] auto written = write(in[1], input.data(), input.size());
        close(in[1]);
        output_ = fdopen(out[0], "r");
    }
    // Kills only a child that has not been waited for, since a reaped pid may already belong to
    // another process. The test for a positive pid also matters: kill with -1 signals every
    // process it may reach. The waitpid keeps no zombie behind.
    ~TwoDeviceCloudProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
    }
    // Blocks until a line arrives and keeps its newline. The result is empty at end-of-file, for
    // example when the child died before printing.
    std::string readLine() {
        char line[512];
        return fgets(line, sizeof line, output_) ? std::string(line) : std::string();
    }
    // Setting exited_ tells the destructor that the pid is no longer ours. A child ended by a
    // signal gives -1.
    int waitExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Call it while the child runs; once the child has been reaped its status file is gone and the
    // result is 0.
    double peakRssMb() const { return twoDevicePeakRssMb("/proc/" + std::to_string(pid_) + "/status"); }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    FILE* output_ = nullptr;
};

// The nonce also serves as the device's name, so two calls with different nonces sign in two
// devices of one account. The password must match the one fed to add-account.
nlohmann::json twoDeviceSignIn(int port, const std::string& nonce) {
    httplib::Client client("127.0.0.1", port);
    const nlohmann::json login{{"account", "bench"},
                               {"password", "long enough password"},
                               {"device", {{"nonce", nonce}, {"platform", "macos"}, {"name", nonce}}}};
    auto reply = client.Post("/v1/auth/account", login.dump(), "application/json");
    if (!reply || reply->status != 200) throw std::runtime_error("sign-in failed");
    return nlohmann::json::parse(reply->body);
}

// Each row is written together with its outbox record, because the push sends what the outbox
// holds.
void twoDeviceWriteLedger(qv::testing::SyncCloudDevice& device) {
    device.write([](db::Executor& ex, const db::SyncOutboxService& outbox) {
        const DateTime t = DateTime::utc(2026, 1, 5, 9);
        AccountRecord account{"acc-1", "Main", "brokerage", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, "USD", false, true, false, "fifo", "transactions",
                              std::nullopt, t, t, std::nullopt};
        ex.insertRow(account);
        outbox.recordAccount(ex, account);
        for (int a = 1; a <= kTwoDeviceAssets; ++a) {
            const std::string n = intText(a);
            ex.insert(AssetRecordsCompanion::insert("as" + n, "S" + n, "Stock " + n, "USD", t, t));
            // The asset is read back so that the outbox gets the full row, including columns the
            // insert did not set.
            outbox.recordAsset(ex, *ex.selectOne<AssetRecord>("WHERE id = ?", {"as" + n}));
        }
        std::vector<ActivityRecord> rows;
        rows.reserve(kTwoDeviceActivities);
        for (int i = 0; i < kTwoDeviceActivities; ++i) {
            ActivityRecord r;
            r.id = "act-" + intText(i);
            r.accountId = "acc-1";
            // Spreads the activities evenly over the assets inserted above: i = 0 gives as1, 99
            // gives as100 and 100 gives as1 again.
            r.assetId = "as" + intText(i % kTwoDeviceAssets + 1);
            r.type = "buy";
            r.status = "posted";
            // One activity an hour: the last, i = 9999, falls 416 days and 15 hours after the
            // first.
            r.activityDate = t.addSeconds(static_cast<std::int64_t>(i) * 3600);
            r.quantity = *Decimal::parse("2");
            r.unitPrice = *Decimal::parse("101.25");
            r.amount = *Decimal::parse("202.5");
            r.fee = *Decimal::parse("1");
            r.currency = "USD";
            r.createdAt = t;
            r.updatedAt = t;
            ex.insertRow(r);
            rows.push_back(std::move(r));
        }
        outbox.recordActivities(ex, rows);
    });
}

void BM_SyncTwoDevices(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string storeFile = dir.filePath("cloud.sqlite").toStdString();
        {
            // The account is created by a separate run that must finish before the server opens
            // the same store.
            TwoDeviceCloudProcess add({"add-account", "--store", storeFile, "bench"}, "long enough password\n");
            if (add.waitExit() != 0) throw std::runtime_error("add-account failed");
        }
        TwoDeviceCloudProcess cloud({"--store", storeFile, "--port", "0"});
        // Waiting for this line also waits for the server to be listening, as port 0 leaves the
        // choice of port to the system.
        const std::string line = cloud.readLine();
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("no port: " + line);
        int port = 0;
        // Reads the digits after the last colon and stops at the newline, so a line ending in
        // ":43127" gives 43127.
        for (std::size_t i = colon + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            port = port * 10 + (line[i] - '0');
        const std::string baseUrl = "http://127.0.0.1:" + std::to_string(port);
        const Clock& clock = systemClock();
        // The devices are declared after the cloud and so are destroyed before the server is
        // killed.
        qv::testing::SyncCloudDevice a{dir.filePath("a.sqlite").toStdString(), baseUrl, twoDeviceSignIn(port, "laptop"),
                                   clock};
        qv::testing::SyncCloudDevice b{dir.filePath("b.sqlite").toStdString(), baseUrl, twoDeviceSignIn(port, "desktop"),
                                   clock};
        a.keys->rootKey();
        a.keys->markTrusted();
        b.keys->setRootKey(a.keys->rootKey());
        twoDeviceWriteLedger(a);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        const int pushed = a.push();
        const double pushSeconds = timer.nsecsElapsed() / 1e9;
        // The pull starts only when the push has returned, so the two times don't overlap. The
        // timer is not restarted: 9 s in all with 3.5 s of push leaves 5.5 s for the pull.
        const int applied = b.pull();
        const double seconds = timer.nsecsElapsed() / 1e9;

        state.counters["pushed"] = pushed;
        state.counters["applied"] = applied;
        state.counters["push_s"] = pushSeconds;
        state.counters["pull_apply_s"] = seconds - pushSeconds;
        state.counters["total_s"] = seconds;
        state.counters["desktopPeakRssMB"] = twoDevicePeakRssMb("/proc/self/status");
        state.counters["cloudPeakRssMB"] = cloud.peakRssMb();
    }
}
// Real time is needed because part of the work happens in the child process, which this thread's
// CPU time leaves out.
BENCHMARK(BM_SyncTwoDevices)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
