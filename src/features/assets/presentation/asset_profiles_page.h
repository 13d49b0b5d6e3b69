#pragma once

#include "core/database/tables/asset_records.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <string>
#include <vector>

class QToolButton;

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The subtitle of an asset's row: class, sector, country and the option type with its strike, as present.
QString assetProfileSubtitle(const AssetRecord& asset);

// The user's assets with their classification fields; each row opens the asset's page, its edit button the
// profile dialog. The title bar fills empty profile fields from the market-data services.
class AssetProfilesPage : public ConsumerWidget {
    Q_OBJECT
public:
    // `openAsset` opens an asset's page.
    explicit AssetProfilesPage(std::function<void(const std::string& assetId)> openAsset = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    void edit(const AssetRecord& asset);
    void syncProfiles();

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<AssetRecord>& assets, QWidget* previous);

    std::function<void(const std::string&)> openAsset_;
    std::vector<AssetRecord> assets_;
    bool syncing_ = false;
    AppPage* appPage_ = nullptr;
    QToolButton* sync_ = nullptr;
    AsyncValueView<std::vector<AssetRecord>>* view_ = nullptr;
};

}  // namespace qv
