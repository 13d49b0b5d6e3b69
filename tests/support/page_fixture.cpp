/*
 * Gives page tests their host, their waits and their screenshots. A host is created first and then
 * attached to the provider container its widgets read from; a page opened in it can be polled
 * through its named async view. Saving a look builds the file name from the host's brightness and
 * the language, and an unsaved picture fails the test without stopping it.
 */
#include "support/page_fixture.h"

#include <QCoreApplication>
#include <QTest>

#include "platform/state/consumer_widget.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/screens.h"

namespace qv::test {

std::unique_ptr<ThemedHost> PageTest::hostOver(ProviderContainer& container, Brightness brightness, const QString& lang,
                                               QSize size) {
    auto host = std::make_unique<ThemedHost>(brightness, lang, size);
    ProviderScope::attach(host.get(), &container);
    return host;
}

void PageTest::attach(ThemedHost& host, ProviderContainer& container) {
    ProviderScope::attach(&host, &container);
}

bool PageTest::showing(QWidget* page, const char* view, AsyncValueViewBase::Showing state) {
    return db::testing::waitUntil([&] {
        // Looked up again on each poll, so a view that doesn't exist yet, or was rebuilt, is still
        // found.
        auto* v = page->findChild<AsyncValueViewBase*>(view);
        return v && v->showing() == state;
    });
}

QString PageTest::snackbar(ThemedHost& host) {
    return snackbarText(host);
}

std::vector<std::pair<Brightness, QString>> PageTest::looks() {
    return {{Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}};
}

void PageTest::saveLook(ThemedHost& host, const QString& name, const QString& lang) {
    // For "home", a dark host with "zh" gives "home_dark_zh" and a light one with "en" gives
    // "home_light".
    EXPECT_FALSE(saveScreen(&host, name + (host.brightness() == Brightness::dark ? "_dark" : "_light") +
                                       (lang == "en" ? QString() : "_" + lang))
                     .isEmpty());
}

void PageTest::saveSettledLook(ThemedHost& host, const QString& name, const QString& lang, int settleMs) {
    QCoreApplication::processEvents();
    QTest::qWait(settleMs);
    saveLook(host, name, lang);
}

}  // namespace qv::test
