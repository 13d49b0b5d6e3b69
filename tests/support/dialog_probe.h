#pragma once

#include <QString>

class QWidget;

namespace qv {
class AppDialog;
}

namespace qv::test {

class ThemedHost;

// The newest in-window dialog below `host` that is still open, or null (one that closed may still await
// its deletion).
AppDialog* shownDialog(QWidget& host);
// Waits up to `ms` for an open dialog below `host`; null when none opened.
AppDialog* openDialog(QWidget& host, int ms = 5000);
// Waits up to `ms` until no dialog below `host` is open.
bool noOpenDialog(QWidget& host, int ms = 5000);
// The message of the snack bar the host shows, empty when none.
QString snackbarText(ThemedHost& host);

}  // namespace qv::test
