#pragma once

#include "platform/state/consumer_widget.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qv {

class AppPage;
class BusyButton;

// Shows this device's recovery code (the sync key as 24 words) on request, masked or in clear, and copies it.
// The code lives only in this page's memory and goes when the page does; a copied code is cleared from the
// clipboard after a minute if it is still there.
class RecoveryCodePage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit RecoveryCodePage(QWidget* parent = nullptr);
    ~RecoveryCodePage() override;

    void loadPhrase();
    void toggleVisible();
    void copy();
    bool isLoaded() const { return phrase_.has_value(); }
    bool isVisible() const { return visible_; }
    bool isLoading() const { return loading_; }

    // 24 groups of "••••", whatever the code.
    static QString mask();

protected:
    void build() override;

private:
    void rebuild();
    void forget();

    AppPage* page_ = nullptr;
    QWidget* body_ = nullptr;
    std::optional<QString> phrase_;
    bool visible_ = false;
    bool loading_ = false;
};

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
