#include "app/app_entry.h"

#include "app/bootstrap.h"

#include <QLoggingCategory>
#include <QMainWindow>

#include <exception>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(entryLog, "quenvale.app")
}  // namespace

int runApp(QMainWindow* window, ChannelRegistry* channels) {
    if (!window) return 1;
    // Start-up goes on in the event loop; only a failure before the window exists ends the program.
    const QFuture<StartupOutcome> outcome = bootstrap(window, channels);
    if (outcome.isFinished() && outcome.result() == StartupOutcome::failed) return 1;
    return 0;
}

int runAppAtBoundary(QMainWindow* window, ChannelRegistry* channels,
                     int (*run)(QMainWindow*, ChannelRegistry*)) noexcept {
    try {
        return run(window, channels);
    } catch (const std::exception& e) {
        qCCritical(entryLog).noquote() << "App failed to start:" << e.what();
    } catch (...) {
        qCCritical(entryLog, "App failed to start: unknown error");
    }
    return 1;
}

}  // namespace qv
