#pragma once

#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/widgets/async_value_view.h"
#include "core/widgets/market_colors.h"
#include "support/database_fixture.h"
#include "support/themed_host.h"

namespace qv {
class ProviderContainer;
}

namespace qv::test {

// What the page tests share: a window-sized host over the test's container, opening a page in it, waiting
// on the page's async views and reading the snack bar.
class PageTest : public ::testing::Test {
public:  // also for the plain tests of a file beside its fixtures
    static std::unique_ptr<ThemedHost> hostOver(ProviderContainer& container, Brightness brightness,
                                                const QString& lang = QStringLiteral("en"),
                                                QSize size = QSize(1280, 820));

    // Shows `page` as the host's content and builds it at once.
    template <class Page>
    static Page* open(ThemedHost& host, Page* page) {
        host.setContent(page);
        host.show();
        page->ensureBuilt();
        return page;
    }

    // The same in a host that reads `container` from now on.
    template <class Page>
    static Page* openOver(ThemedHost& host, ProviderContainer& container, Page* page) {
        attach(host, container);
        return open(host, page);
    }

    // Waits until the async view named `view` below `page` shows `state`.
    static bool showing(QWidget* page, const char* view, AsyncValueViewBase::Showing state);

    static QString snackbar(ThemedHost& host);

    // The waits of the database fixture, for the fixtures and tests built on this one.
    template <class T>
    static T await(QFuture<T> f) {
        return db::testing::await(std::move(f));
    }
    static bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
        return db::testing::waitUntil(pred, ms);
    }

    // Light and dark, in English and in Chinese.
    static std::vector<std::pair<Brightness, QString>> looks();
    // Saves the host's rendering as `name` with its brightness and, but for English, its language after it.
    static void saveLook(ThemedHost& host, const QString& name, const QString& lang);
    // The same once pending events ran and `settleMs` passed (animations finish).
    static void saveSettledLook(ThemedHost& host, const QString& name, const QString& lang, int settleMs);

private:
    static void attach(ThemedHost& host, ProviderContainer& container);
};

}  // namespace qv::test
