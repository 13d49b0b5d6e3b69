/*
 * Sets up the top-level window, registers the native services against it, and turns files dropped
 * on it into channel events. The constructor records the frame before registration and puts it
 * back afterwards.
 */
#include "main_window.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "plugins.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace qv::host {

MainWindow::MainWindow(ChannelRegistry& channels) : channels_(channels) {
    setWindowTitle("Quenvale");
    setObjectName("MainWindow");
    resize(1280, 800);
    setMinimumSize(800, 560);
    setAcceptDrops(true);
    // The frame of the window's description survives installing the content; App applies the saved size later.
    initialFrame_ = geometry();
    registerGeneratedPlugins(channels_, this);
    setGeometry(initialFrame_);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    nlohmann::json paths = nlohmann::json::array();
    for (const QUrl& url : event->mimeData()->urls()) {
        // URLs that are not local files are left out; a drop with nothing else publishes no event
        // and is not accepted.
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    if (!paths.empty()) {
        channels_.publish(channels::kFileDropEvents, {{"paths", paths}});
        event->acceptProposedAction();
    }
}

}  // namespace qv::host
