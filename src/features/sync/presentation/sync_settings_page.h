#pragma once

#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <exception>
#include <functional>
#include <string>

namespace qv {

class AppPage;
class ScrollColumn;
struct AuthSession;

// The cloud account page: signed out it offers the three sign-ins; signed in it shows the account, the
// workspace and this device, leads to devices, pairing and the recovery code, and switches account or signs
// out. A sign-in refused because this device holds another account's data offers to clear it and retries.
class SyncSettingsPage : public ConsumerWidget {
    Q_OBJECT
public:
    using Push = std::function<void(const std::string& location)>;
    explicit SyncSettingsPage(Push push, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void signInWithGoogle();
    void signInWithApple();
    void signInWithAccount();
    void switchAccount();
    void signOut();
    bool signingIn() const { return signingIn_; }
    bool switching() const { return switching_; }

protected:
    void build() override;

private:
    using SignIn = std::function<QFuture<AuthSession>()>;
    QFuture<void> handleSignIn(SignIn action, bool accountLogin);
    QFuture<void> handleAccountSwitchRequired(std::function<QFuture<void>()> retry);
    QFuture<void> bootstrapAfterSignIn();
    void showAuthError(std::exception_ptr error, bool accountLogin);
    void setSigningIn(bool on);
    void setSwitching(bool on);
    bool syncRunning();

    Push push_;
    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
    bool signingIn_ = false;
    bool switching_ = false;
};

}  // namespace qv
