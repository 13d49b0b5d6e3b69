#include "main_window.h"

#include "platform/channels/channel_registry.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTimer>

#include <clocale>
#include <cstdio>

namespace {

using AppEntry = int (*)(void* window, void* channels);

QString appLibraryPath() {
    const QString override = qEnvironmentVariable("QUENVALE_APP_LIBRARY");
    if (!override.isEmpty()) return override;
    return QDir(QCoreApplication::applicationDirPath()).filePath("libApp.so");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application object took the whole locale from the environment; numbers in files, protocols and
    // the database are written and read with a point, whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Quenvale");
    QApplication::setOrganizationName("Quenvale");
    QApplication::setApplicationVersion(QV_VERSION);
    // Closing the last window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    qv::ChannelRegistry channels;
    qv::host::MainWindow window(channels);

    QLibrary library(appLibraryPath());
    if (!library.load()) {
        std::fprintf(stderr, "Quenvale: cannot load App: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    auto entry = reinterpret_cast<AppEntry>(library.resolve("quenvale_app_main"));
    if (!entry) {
        std::fprintf(stderr, "Quenvale: App has no entry point\n");
        return 1;
    }
    if (int rc = entry(&window, &channels); rc != 0) {
        std::fprintf(stderr, "Quenvale: App failed to start (%d)\n", rc);
        return rc;
    }
    window.show();

    // For automated runs: close the window after a moment, which must end the process cleanly.
    bool ok = false;
    const int closeAfter = qEnvironmentVariableIntValue("QUENVALE_CLOSE_AFTER_MS", &ok);
    if (ok && closeAfter >= 0) QTimer::singleShot(closeAfter, &window, [&window] { window.close(); });

    return app.exec();
}
