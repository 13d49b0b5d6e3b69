#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

namespace qv {

class AppPage;
class KernelResult;
template <class T>
class AsyncValueView;

// The asset chosen on the symbol performance page; dropped with the page, so that opening it again
// starts from the default asset.
extern const StateProvider<std::optional<std::string>> symbolPerformanceAssetProvider;

// One asset's price performance over the shared range: the chosen asset, else the first one priced
// from the market. `openAsset` opens an asset's detail page.
class SymbolPerformancePage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit SymbolPerformancePage(std::function<void(const std::string& assetId)> openAsset = {},
                                   QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    void selectAsset(const std::string& assetId);

protected:
    void build() override;

private:
    using Result = std::shared_ptr<const KernelResult>;
    QWidget* buildContent(const Result& result, QWidget* previous);

    std::function<void(const std::string&)> openAsset_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<Result>* view_ = nullptr;
};

}  // namespace qv
