#pragma once

#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <optional>

namespace qv {

class AppPage;
class ScrollColumn;

// The registered preference profiles, each with its own database file: switch the one used at the
// next start, register new names and unregister others. The data on screen stays until a restart.
class ProfilesPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ProfilesPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void switchTo(const std::string& name);
    void remove(const std::string& name);
    void openCreate();

protected:
    void build() override;

private:
    void rebuild();

    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
};

// The name dialog: the trimmed name, or nothing when cancelled. Names that cannot be part of a file
// name are refused in the dialog.
QFuture<std::optional<std::string>> showProfileNameDialog(QWidget* context);

}  // namespace qv
