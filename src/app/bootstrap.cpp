#include "app/bootstrap.h"

#include "app/app.h"
#include "app/app_layers.h"
#include "app/cloud_session_overrides.h"
#include "app/global_error_handler.h"
#include "app/projection_overrides.h"
#include "app/router/app_router.h"
#include "app/shell/nav_custom_tabs.h"
#include "app/shell/startup_quote_sync_service.h"
#include "app/startup_stop_screen.h"
#include "app/theme/first_frame.h"
#include "app/theme/system_brightness.h"
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/app_logger_database_log.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/maintenance/database_file_state.h"
#include "core/database/maintenance/pre_migration_backup.h"
#include "core/logging/app_logger.h"
#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "features/settings/data/factory_reset_service.h"
#include "features/sync/session/cloud_config.h"
#include "platform/channels/channel_registry.h"
#include "platform/channels/keychain_channel_store.h"
#include "platform/database/database_providers.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"

#include <QDir>
#include <QFutureInterface>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QStandardPaths>

namespace qv {

std::optional<std::string> resolveLogDirectory() {
    try {
        QString base = qEnvironmentVariable("QUENVALE_DATA_DIR");
        if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (base.isEmpty()) return std::nullopt;
        return QDir(base).filePath("logs").toStdString();
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

const char* onOff(bool on) {
    return on ? "已开启" : "已关闭";
}

// How long the first frame may wait for the desktop's light/dark answer (theme mode "system").
constexpr int kFirstFrameBrightnessWaitMs = 300;

// The root view with its layers: the router's pages, the maintenance overlay and the lock gate.
QWidget* defaultRootView(ProviderContainer* container, QWidget* parent, QuenvalApp::Options options) {
    auto* root = new QuenvalApp(container, std::move(options), parent);
    installAppLayers(*root, *container);
    return root;
}

// One run of the start-up sequence; lives as a child of the window until it has ended.
class StartupRun : public QObject {
public:
    StartupRun(QMainWindow* window, ChannelRegistry* channels, BootstrapOptions options)
        : QObject(window), window_(window), channels_(channels), options_(std::move(options)) {
        result_.reportStarted();
    }

    QFuture<StartupOutcome> future() { return result_.future(); }

    void start() {
        // Steps 1 to 8: a failure here leaves no window to show anything in.
        try {
            runUntilWindowShown();
        } catch (...) {
            GlobalErrorHandler::reportZoneError(root_ ? &*root_ : nullptr, std::current_exception());
            return finish(StartupOutcome::failed);
        }
        // Steps 9 to 16: a failure shows the start-up error screen.
        guarded([this] { startServices(); });
    }

private:
    void runUntilWindowShown() {
        // 1. The toolkit is the host's QApplication.
        if (!QGuiApplication::instance()) throw std::logic_error("no application object");
        // 2. The build environment.
        env_ = options_.environment ? options_.environment() : AppEnv::fromBuildDefines();
        // 3. The root logger; from here on failures are logged through it.
        root_ = AppLogger::create(env_);
        // 4. Logging with its defaults; without a directory there is no file output.
        std::optional<std::string> logDirectory;
        try {
            logDirectory = options_.logDirectory ? options_.logDirectory() : resolveLogDirectory();
        } catch (...) {
        }
        pipeline_ = LogPipeline::initialize(logDirectory, LogSettings{}, options_.echoLogs);
        // 5.
        startup_ = root_->child("启动");
        // 6. Preferences.
        auto store = options_.preferencesStore ? options_.preferencesStore() : QSettingsPreferencesStore::openDefault();
        cloud_ = CloudConfig::read(*store);
        if (!cloud_.apiBaseUrl.empty()) env_.apiBaseUrl = cloud_.apiBaseUrl;
        preferences_ = std::shared_ptr<PreferencesService>(
            PreferencesService::create(std::move(store), root_->child(PreferencesService::kLoggerTag)).release());
        // 7. The stored logging settings.
        pipeline_->applySettings(preferences_->logSettings());
        // The first frame: the chosen theme's background and the language's font before the window shows.
        prepareFirstFrame();
        // 8. Size and show the window; errors there are swallowed.
        initializeWindowSize(window_, *preferences_, options_.displaySize ? options_.displaySize : displayLogicalSize);
    }

    void prepareFirstFrame() {
        try {
            brightness_ = options_.systemBrightness;
            if (!brightness_) {
                brightness_ = new SystemBrightness(window_);
                if (preferences_->themeMode() == ThemeMode::system) brightness_->readNow(kFirstFrameBrightnessWaitMs);
            }
            firstFrame_.brightness = effectiveBrightness(preferences_->themeMode(), brightness_->brightness());
            firstFrame_.locale = effectiveLocale(
                preferences_->localeMode(),
                options_.desktopLocales ? options_.desktopLocales() : QuenvalApp::desktopLocales());
            applyFirstFrame(window_, firstFrame_);
        } catch (...) {
            // The look of the first frame is not worth a failed start.
        }
    }

    void startServices() {
        // 9.
        GlobalErrorHandler::install(*root_);
        // 10. One summary line.
        const LogSettings& stored = preferences_->logSettings();
        startup_->info(std::string("应用启动 | 环境=") + std::string(value(env_.environment)) +
                       " | API 地址=" + env_.apiBaseUrl + " | 网络日志=" + onOff(env_.enableNetworkLogs()) +
                       " | 日志=" + onOff(stored.enabled) + " | 日志级别=" + std::string(label(stored.verbosity)) +
                       " | 日志文件=" + onOff(stored.writeToFile && pipeline_->isFileOutputAvailable()));
        // 11. Secure storage and the database key service over it.
        std::shared_ptr<SecureStore> secrets;
        if (options_.secureStore)
            secrets = options_.secureStore(channels_);
        else if (channels_)
            secrets = std::make_shared<KeychainChannelStore>(*channels_);
        else  // no host, so no keychain: its calls fail rather than keep secrets in memory
            secrets = std::make_shared<KeychainChannelStore>(noChannels_);
        secureStorage_ =
            std::make_shared<SecureStorageService>(std::move(secrets), root_->child(SecureStorageService::kLoggerTag));
        keys_ = std::make_shared<db::DatabaseEncryptionKeyService>(secureStorage_);
        // 12. The database name, the stored key, the encryption flag, the file.
        databaseName_ = PreferencesService::databaseNameFor(preferences_->activeProfile());
        follow(keys_->readKey(), [this](const std::optional<std::string>& key) {
            storedKey_ = key;
            follow(keys_->isEnabled(), [this](const bool& enabled) {
                encryptionEnabled_ = enabled;
                openDatabase();
            });
        });
    }

    void openDatabase() {
        const db::DatabaseFileState state = db::databaseFileState(databaseName_);
        // 13. The key to open with.
        std::optional<std::string> key;
        switch (state) {
        case db::DatabaseFileState::encrypted:
            if (!storedKey_) {
                startup_->error("数据库已加密但本机缺少密钥，拒绝以明文打开");
                return stop(StartupStopScreen::Kind::databaseKeyMissing, StartupOutcome::databaseKeyMissing);
            }
            key = storedKey_;
            break;
        case db::DatabaseFileState::missing:
            if (encryptionEnabled_) key = storedKey_;
            break;
        case db::DatabaseFileState::plaintext:
            break;
        }
        // 14. The safety copy before a migration.
        try {
            if (auto copy = db::backupBeforeMigration(databaseName_, key))
                startup_->info("迁移前已自动备份数据库 | " + *copy);
        } catch (...) {
            startup_->error("迁移前备份失败，已停止启动 | " + GlobalErrorHandler::describe(std::current_exception()));
            return stop(StartupStopScreen::Kind::startupError, StartupOutcome::startupError);
        }
        // 15. The database on a deferred connection.
        auto database = std::make_shared<db::AppDatabase>(
            databaseName_, key, std::make_shared<db::AppLoggerDatabaseLog>(root_->child("数据库")));
        // 16. The lifecycle listener, then the root view.
        listenToLifecycle();
        startup_->info("核心服务初始化完成，准备渲染界面");
        std::vector<ProviderOverride> overrides;
        if (channels_) overrides.push_back(channelRegistryProvider.overrideWithValue(channels_));
        overrides.push_back(appEnvProvider.overrideWithValue(env_));
        // Read once, here; without a host the read fails and the provider holds that error.
        overrides.push_back(appInfoProvider.overrideWith(
            [info = readAppInfo(channels_ ? *channels_ : noChannels_)](Ref&) { return info; }));
        overrides.push_back(appLoggerProvider.overrideWithValue(*root_));
        overrides.push_back(logHistoryProvider.overrideWithValue(pipeline_->history()));
        overrides.push_back(preferencesServiceProvider.overrideWithValue(preferences_));
        overrides.push_back(secureStorageServiceProvider.overrideWithValue(secureStorage_));
        overrides.push_back(databaseStateProvider.overrideWithValue(database));
        overrides.push_back(startupQuoteSyncOverride());
        for (ProviderOverride& o : projectionOverrides()) overrides.push_back(std::move(o));
        for (ProviderOverride& o : cloudSessionOverrides(cloud_)) overrides.push_back(std::move(o));
        // The factory reset rebuilds the shell's navigation tabs too.
        overrides.push_back(factoryResetShellInvalidationProvider.overrideWith([](Ref&) {
            return std::function<void(ProviderContainer&)>(
                [](ProviderContainer& c) { c.invalidate(navCustomTabsProvider); });
        }));
        if (options_.adjustServices) options_.adjustServices(overrides);
        auto* container = new ProviderContainer(std::move(overrides));
        QWidget* root = nullptr;
        try {
            QuenvalApp::Options rootOptions;
            rootOptions.systemBrightness = brightness_;
            rootOptions.initialBrightness = firstFrame_.brightness;
            if (options_.desktopLocales) rootOptions.systemLocales = options_.desktopLocales;
            root = options_.rootView ? options_.rootView(container, window_)
                                     : defaultRootView(container, window_, std::move(rootOptions));
            ProviderScope::attach(root, container);
        } catch (...) {
            delete root;
            delete container;
            throw;
        }
        setRoot(root);
        // Created after the view, so the view (and its subscriptions) goes first when the window closes.
        container->setParent(window_);
        *liveContainer_ = container;
        finish(StartupOutcome::running);
    }

    void listenToLifecycle() {
        auto* app = QGuiApplication::instance();
        std::weak_ptr<LogPipeline> weak = pipeline_;
        QObject::connect(qobject_cast<QGuiApplication*>(app), &QGuiApplication::applicationStateChanged, app,
                         [weak](Qt::ApplicationState state) {
                             if (state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden) return;
                             if (auto p = weak.lock()) p->flush();
                         });
        auto live = liveContainer_;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak, live] {
            closeDatabase(*live);
            if (auto p = weak.lock()) p->dispose();
        });
    }

    // At quit the database finishes what is queued and closes before the process ends: a worker still
    // creating or writing the file while the program unloads would crash it and could lose the write.
    static void closeDatabase(const QPointer<ProviderContainer>& container) {
        if (!container) return;
        try {
            if (auto database = container->read(databaseStateProvider)) database->close().waitForFinished();
        } catch (...) {
        }
    }

    template <class T, class F>
    void follow(QFuture<T> future, F&& next) {
        whenFinished(future, this, [this, next = std::forward<F>(next)](QFuture<T> done) mutable {
            guarded([&] {
                done.waitForFinished();  // rethrows
                if (done.isCanceled() || done.resultCount() == 0)
                    throw std::runtime_error("start-up step was cancelled");
                next(done.result());
            });
        });
    }

    template <class F>
    void guarded(F&& body) {
        try {
            body();
        } catch (...) {
            GlobalErrorHandler::reportZoneError(&*root_, unwrapFutureException(std::current_exception()));
            stop(StartupStopScreen::Kind::startupError, StartupOutcome::startupError);
        }
    }

    void stop(StartupStopScreen::Kind kind, StartupOutcome outcome) {
        setRoot(new StartupStopScreen(kind, window_));
        finish(outcome);
    }

    void setRoot(QWidget* root) {
        QWidget* previous = window_->takeCentralWidget();
        window_->setCentralWidget(root);
        if (previous) previous->deleteLater();
    }

    void finish(StartupOutcome outcome) {
        if (result_.isFinished()) return;
        result_.reportResult(outcome);
        result_.reportFinished();
        deleteLater();
    }

    QMainWindow* window_;
    ChannelRegistry* channels_;
    ChannelRegistry noChannels_;
    BootstrapOptions options_;
    QFutureInterface<StartupOutcome> result_;

    AppEnv env_;
    CloudConfig cloud_;
    std::optional<AppLogger> root_;
    std::optional<AppLogger> startup_;
    std::shared_ptr<LogPipeline> pipeline_;
    std::shared_ptr<PreferencesService> preferences_;
    SystemBrightness* brightness_ = nullptr;
    FirstFrame firstFrame_;
    std::shared_ptr<SecureStorageService> secureStorage_;
    std::shared_ptr<db::DatabaseEncryptionKeyService> keys_;
    std::string databaseName_;
    std::optional<std::string> storedKey_;
    bool encryptionEnabled_ = false;
    std::shared_ptr<QPointer<ProviderContainer>> liveContainer_ = std::make_shared<QPointer<ProviderContainer>>();
};

}  // namespace

QFuture<StartupOutcome> bootstrap(QMainWindow* window, ChannelRegistry* channels, BootstrapOptions options) {
    if (!window) {
        QFutureInterface<StartupOutcome> fi;
        fi.reportStarted();
        fi.reportResult(StartupOutcome::failed);
        fi.reportFinished();
        return fi.future();
    }
    auto* run = new StartupRun(window, channels, std::move(options));
    auto future = run->future();
    run->start();
    return future;
}

}  // namespace qv
