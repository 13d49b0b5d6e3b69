#pragma once

#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QStackedLayout;

namespace qv {

class AppPage;

// What the key gate pages do besides showing themselves: evaluate the gate again, or sign out.
struct SyncKeyGateActions {
    std::function<void()> reevaluate;
    std::function<QFuture<void>()> signOut;
};
// Over the key gate provider and the session controller; tests record instead.
extern const Provider<std::shared_ptr<SyncKeyGateActions>> syncKeyGateActionsProvider;

// Stands in for the shell while the signed-in account's data needs a sync key this device lacks: the key
// comes by pairing with a device that holds it or from the recovery code; the back arrow signs out. The
// pairing and recovery pages open over it, and the gate is evaluated again when one of them succeeds.
class SyncKeyGatePage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit SyncKeyGatePage(QWidget* parent = nullptr);

    void pair();
    void recover();
    void signOut();
    // The pairing or recovery page shown over the gate, or nullptr.
    QWidget* openPage() const { return open_; }

protected:
    void build() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void push(QWidget* page);
    void closeOpenPage(bool success);

    QStackedLayout* stack_ = nullptr;
    AppPage* page_ = nullptr;
    QWidget* open_ = nullptr;
};

// Stands in for the shell when the key gate could not decide (the cloud service unreachable, say): the
// reason and a retry; the back arrow signs out.
class SyncKeyGateErrorPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit SyncKeyGateErrorPage(const std::string& message, QWidget* parent = nullptr);

    void setMessage(const std::string& message);
    QString message() const;
    void retry();

protected:
    void build() override;

private:
    AppPage* page_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace qv
