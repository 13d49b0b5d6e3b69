#pragma once

// One desktop of the sync page tests: a device signed in to a test cloud service (SyncCloudDevice) with a
// provider container over it and a themed host that shows its pages. Timers of the sensitive clipboard are
// driven by hand; the picture the scan dialog opens is set by the test; the key gate's actions are counted.
#include "core/time/clock.h"
#include "core/widgets/app_snackbar.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/presentation/pairing_scan_dialog.h"
#include "features/sync/presentation/sensitive_clipboard.h"
#include "features/sync/presentation/sync_key_gate_page.h"
#include "features/sync/session/sync_timers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/sync_cloud_device.h"
#include "support/themed_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// Timers that fire only when the test says so.
class SyncPageManualTimers final : public SyncTimers {
public:
    struct Entry {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        bool cancelled = false;
    };
    class Handle final : public SyncTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        ~Handle() override { cancel(); }
        void cancel() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };
    std::unique_ptr<SyncTimer> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
        auto e = std::make_shared<Entry>(Entry{delay, std::move(fire)});
        entries.push_back(e);
        return std::make_unique<Handle>(e);
    }
    std::unique_ptr<SyncTimer> every(std::chrono::milliseconds interval, std::function<void()> fire) override {
        return once(interval, std::move(fire));
    }
    // Fires every pending timer due within `elapsed`.
    void elapse(std::chrono::milliseconds elapsed) {
        auto due = entries;
        for (auto& e : due)
            if (!e->cancelled && e->delay <= elapsed) {
                e->cancelled = true;
                auto fire = e->fire;
                fire();
            }
    }
    std::vector<std::shared_ptr<Entry>> entries;
};

// The file the scan dialog's "open image" gets; nothing while unset (cancelled).
class SyncPageImagePicker final : public PairingImagePicker {
public:
    QFuture<std::optional<QString>> pick() override { return QtFuture::makeReadyFuture(path); }
    std::optional<QString> path;
};

struct SyncPageDevice {
    SyncPageDevice(const std::string& file, const std::string& baseUrl, const nlohmann::json& session,
                   const std::shared_ptr<const Clock>& clock, Brightness brightness = Brightness::light)
        : clockRef(clock),
          device(file, baseUrl, session, *clock),
          host(brightness, QStringLiteral("en"), QSize(1280, 820)) {
        userId = session["user"].value("id", std::string("user"));
        pairing = std::make_shared<SyncPairingService>(device.gateway, device.keys, device.db, *clock);
        actions->reevaluate = [this] { ++reevaluations; };
        actions->signOut = [this] {
            ++signOuts;
            return QtFuture::makeReadyFuture();
        };
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            clockProvider.overrideWithValue(clockRef),
            syncPairingServiceProvider.overrideWithValue(pairing),
            syncGatewayProvider.overrideWithValue(std::static_pointer_cast<SyncGateway>(device.gateway)),
            syncKeyStoreProvider.overrideWithValue(std::static_pointer_cast<SyncKeyStore>(device.keys)),
            syncKeyGateActionsProvider.overrideWithValue(actions),
            sensitiveClipboardProvider.overrideWithValue(clipboard),
            pairingImagePickerProvider.overrideWithValue(std::static_pointer_cast<PairingImagePicker>(picker)),
        });
        ProviderScope::attach(&host, container.get());
    }
    ~SyncPageDevice() {
        host.setContent(new QWidget);  // the pages go before their container
        test::drainEvents();
    }

    template <class Page>
    Page* show(Page* page) {
        host.setContent(page);
        host.show();
        test::drainEvents();
        return page;
    }

    // Processes events until `done` holds (workers reach the cloud meanwhile); false after `ms`.
    static bool pump(const std::function<bool()>& done, int ms = 10000) { return test::pumpUntil(done, ms); }

    // The text of the snack bar on screen; empty when there is none.
    QString snackbar() const {
        QWidget* current = host.messenger()->current();
        if (!current) return {};
        QString out;
        for (auto* label : current->findChildren<QLabel*>())
            if (!label->text().isEmpty()) out = label->text();
        return out;
    }

    std::shared_ptr<const Clock> clockRef;
    SyncCloudDevice device;
    test::ThemedHost host;
    std::string userId;
    std::shared_ptr<SyncPairingService> pairing;
    std::shared_ptr<SyncKeyGateActions> actions = std::make_shared<SyncKeyGateActions>();
    std::shared_ptr<SyncPageManualTimers> timers = std::make_shared<SyncPageManualTimers>();
    std::shared_ptr<SensitiveClipboard> clipboard = std::make_shared<SensitiveClipboard>(timers);
    std::shared_ptr<SyncPageImagePicker> picker = std::make_shared<SyncPageImagePicker>();
    std::unique_ptr<ProviderContainer> container;
    int reevaluations = 0;
    int signOuts = 0;
};

}  // namespace qv::testing
