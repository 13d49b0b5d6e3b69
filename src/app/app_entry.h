#pragma once

class QMainWindow;

namespace qv {
class ChannelRegistry;

// Builds App's root view inside the host's window. Returns 0 on success.
int runApp(QMainWindow* window, ChannelRegistry* channels);
}  // namespace qv
