#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace qv {

class AppPage;
class BusyButton;

// Takes a typed recovery code on a device that lacks the sync key, checks that it is the workspace's key as
// the cloud records it, and only then stores it; closes with success.
class RecoveryCodeImportPage : public ConsumerWidget {
    Q_OBJECT
public:
    // `onClose`: true after a successful import, false when left with the back arrow.
    explicit RecoveryCodeImportPage(std::function<void(bool)> onClose = {}, QWidget* parent = nullptr);
    ~RecoveryCodeImportPage() override;

    void import();
    bool isImporting() const { return importing_; }
    QPlainTextEdit* input() const { return input_; }

protected:
    void build() override;

private:
    void setImporting(bool importing);

    std::function<void(bool)> onClose_;
    AppPage* page_ = nullptr;
    QLabel* hint_ = nullptr;
    QPlainTextEdit* input_ = nullptr;
    BusyButton* button_ = nullptr;
    bool importing_ = false;
};

}  // namespace qv
