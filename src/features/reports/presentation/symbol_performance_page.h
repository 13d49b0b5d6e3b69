#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/reports/presentation/kernel_report_page.h"
#include "platform/state/provider.h"

namespace qv {

// The asset chosen on the symbol performance page; dropped with the page, so that opening it again
// starts from the default asset.
extern const StateProvider<std::optional<std::string>> symbolPerformanceAssetProvider;

// One asset's price performance over the shared range: the chosen asset, else the first one priced
// from the market. `openAsset` opens an asset's detail page. The figures are measured on a worker.
class SymbolPerformancePage : public KernelReportPage {
    Q_OBJECT
public:
    explicit SymbolPerformancePage(std::function<void(const std::string& assetId)> openAsset = {},
                                   QWidget* parent = nullptr);
    ~SymbolPerformancePage() override;
    void selectAsset(const std::string& assetId);

protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;

    std::function<void(const std::string&)> openAsset_;
    // The measurement of a large ledger takes longer than a frame: it runs on a worker for each result,
    // asset, range and day, the last figures (or a spinner) showing meanwhile.
    struct Job;
    std::unique_ptr<Job> job_;
};

}  // namespace qv
