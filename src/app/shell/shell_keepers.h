#pragma once

#include "platform/state/consumer_widget.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace qv {

class ProviderContainer;
class SyncKeeperServices;
class NetworkSubscription;

// Keeps the projection computed while the shell is shown; draws nothing.
class ProjectionKeeper : public ConsumerWidget {
    Q_OBJECT
public:
    ProjectionKeeper(ProviderContainer* container, QWidget* parent);

protected:
    void build() override;
};

// Runs one quote sync shortly after start-up, at most once per process.
class QuoteStartupKeeper : public QObject {
    Q_OBJECT
public:
    QuoteStartupKeeper(ProviderContainer& container, QObject* parent, int delayMs = 2000);

private:
    void run();
    QPointer<ProviderContainer> container_;
};

// Runs the cloud sync scheduler while sync is available and forwards lifecycle and network changes.
class SyncKeeper : public QObject {
    Q_OBJECT
public:
    SyncKeeper(ProviderContainer& container, bool syncAvailable, QObject* parent);
    ~SyncKeeper() override;
    void setSyncAvailable(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void start();

    std::shared_ptr<SyncKeeperServices> services_;
    std::unique_ptr<NetworkSubscription> network_;
    bool available_;
    bool starting_ = false;
    bool disposed_ = false;
};

}  // namespace qv
