#pragma once

class QMainWindow;

namespace qv {
class ChannelRegistry;

// Builds App's root view inside the host's window. Returns 0 on success.
int runApp(QMainWindow* window, ChannelRegistry* channels);

// The host's side of the C boundary: runs `run` (runApp) and turns anything it throws into a
// logged failure (1), since no exception may cross into the host.
int runAppAtBoundary(QMainWindow* window, ChannelRegistry* channels,
                     int (*run)(QMainWindow*, ChannelRegistry*) = runApp) noexcept;
}  // namespace qv
