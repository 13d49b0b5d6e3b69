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
enum class TextStyle;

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

// A wrapped plain-text label in a text style; the import page builds with it too.
QLabel* recoveryText(const QString& text, TextStyle style, const char* name);

}  // namespace qv
