#include "app/app_entry.h"

#include <QMainWindow>
#include <QWidget>

namespace qv {

int runApp(QMainWindow* window, ChannelRegistry* channels) {
    (void)channels;
    if (!window) return 1;
    // The start-up sequence replaces this empty root view once it exists.
    auto* root = new QWidget(window);
    root->setObjectName("QuenvalApp");
    window->setCentralWidget(root);
    return 0;
}

}  // namespace qv
