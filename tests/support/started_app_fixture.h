#pragma once

// The application started as the host starts it, on a data directory of its own: the real start-up, the real
// root view and container, with the preferences and the keychain in memory.

#include "app/app.h"
#include "app/app_layers.h"
#include "app/bootstrap.h"
#include "app/router/app_router.h"
#include "app/theme/system_brightness.h"
#include "core/config/app_env.h"
#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "l10n/locale.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_dir.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qv::testing {

class StartedAppTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QUENVALE_DATA_DIR", QByteArray::fromStdString(dir.path().string())); }
    void TearDown() override {
        stop();
        qunsetenv("QUENVALE_DATA_DIR");
    }

    // One start of the application in a new window, as the host does it.
    void start() {
        window = std::make_unique<QMainWindow>();
        BootstrapOptions options;
        options.environment = [] { return AppEnv::forEnvironment(AppEnvironment::dev); };
        options.logDirectory = [this] { return std::optional<std::string>(dir.file("logs")); };
        options.preferencesStore = [this] { return preferences; };
        options.secureStore = [this](ChannelRegistry*) { return secrets; };
        options.displaySize = [] { return std::optional<QSize>(QSize(1440, 900)); };
        options.rootView = [this](ProviderContainer* c, QWidget* parent) {
            container = c;
            auto* app = new QuenvalApp(
                c, QuenvalApp::Options{[] { return QList<l10n::Locale>{l10n::Locale(u"en", u"US")}; }, &brightness},
                parent);
            installAppLayers(*app, *c);
            return app;
        };
        options.adjustServices = adjustServices;
        options.echoLogs = false;
        auto started = bootstrap(window.get(), nullptr, options);
        ASSERT_TRUE(db::testing::waitUntil([&] { return started.isFinished(); }, 10000));
        ASSERT_EQ(started.result(), StartupOutcome::running);
        ASSERT_NE(container, nullptr);
    }
    void stop() {
        window.reset();  // takes the root view and the container with it
        container = nullptr;
        if (auto p = LogPipeline::current()) p->dispose();
    }

    Router& router() { return *container->read(routerProvider); }
    QWidget* current() {
        auto* view = window->findChild<RouterView*>();
        return view ? view->currentPage() : nullptr;
    }
    // Goes to the location and waits for the page of that object name.
    QWidget* go(const std::string& location, const char* page) {
        router().go(location);
        QWidget* shown = nullptr;
        db::testing::waitUntil([&] {
            shown = current();
            return shown && shown->objectName() == page;
        });
        return shown && shown->objectName() == page ? shown : nullptr;
    }
    AppDialog* openDialog() {
        AppDialog* d = nullptr;
        db::testing::waitUntil([&] {
            for (AppDialog* candidate : window->findChildren<AppDialog*>())
                if (!candidate->isClosed()) d = candidate;
            return d != nullptr;
        });
        return d;
    }
    bool dialogsClosed() {
        return db::testing::waitUntil([&] {
            for (AppDialog* candidate : window->findChildren<AppDialog*>())
                if (!candidate->isClosed()) return false;
            return true;
        });
    }

    TempDir dir;
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<SecureStore> secrets = std::make_shared<InMemorySecureStore>();
    SystemBrightness brightness{nullptr, false};
    // Set before start(): the last word on the container's services.
    std::function<void(std::vector<ProviderOverride>&)> adjustServices;
    std::unique_ptr<QMainWindow> window;
    ProviderContainer* container = nullptr;
};

}  // namespace qv::testing
