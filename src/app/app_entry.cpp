#include "app/app_entry.h"

#include "app/bootstrap.h"

#include <QMainWindow>

namespace qv {

int runApp(QMainWindow* window, ChannelRegistry* channels) {
    if (!window) return 1;
    // Start-up goes on in the event loop; only a failure before the window exists ends the program.
    const QFuture<StartupOutcome> outcome = bootstrap(window, channels);
    if (outcome.isFinished() && outcome.result() == StartupOutcome::failed) return 1;
    return 0;
}

}  // namespace qv
