/*
 * Finds dialogs and the snack bar text in a host's widget tree. The waiting functions poll
 * shownDialog while waitUntil runs the event loop, so dialogs can open and close in the meantime.
 */
#include "support/dialog_probe.h"

#include <QLabel>

#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "support/database_fixture.h"
#include "support/themed_host.h"

namespace qv::test {

AppDialog* shownDialog(QWidget& host) {
    AppDialog* shown = nullptr;
    // No early exit: the last open match wins.
    for (AppDialog* candidate : host.findChildren<AppDialog*>())
        if (!candidate->isClosed()) shown = candidate;
    return shown;
}

AppDialog* openDialog(QWidget& host, int ms) {
    AppDialog* d = nullptr;
    // Each poll overwrites d, so a timeout leaves it null.
    db::testing::waitUntil([&] { return (d = shownDialog(host)) != nullptr; }, ms);
    return d;
}

bool noOpenDialog(QWidget& host, int ms) {
    return db::testing::waitUntil([&] { return shownDialog(host) == nullptr; }, ms);
}

QString snackbarText(ThemedHost& host) {
    QWidget* bar = host.messenger()->current();
    auto* label = bar ? bar->findChild<QLabel*>("snackbarMessage") : nullptr;
    return label ? label->text() : QString();
}

}  // namespace qv::test
