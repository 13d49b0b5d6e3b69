#pragma once

#include "core/database/tables/platform_records.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <map>
#include <optional>
#include <string>

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The brokers, banks and other places that hold accounts: created and edited in the platform form,
// activated, deactivated and deleted from a row's menu. Each row counts the accounts on it.
class PlatformsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit PlatformsPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    // Opens the platform form for a new platform (no `platform`) or an edit; "Saved." follows a save.
    void openForm(const std::optional<PlatformRecord>& platform = std::nullopt);

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<PlatformRecord>& platforms, QWidget* previous);
    QWidget* platformTile(const PlatformRecord& platform, int accountCount);
    void toggleActive(const PlatformRecord& platform);
    void remove(const PlatformRecord& platform);

    std::map<std::string, int> counts_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<PlatformRecord>>* view_ = nullptr;
};

}  // namespace qv
