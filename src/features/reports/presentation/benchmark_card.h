#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/tables/asset_records.h"
#include "core/widgets/forms/list_row.h"
#include "kernel/benchmark.h"

class QLabel;

namespace qv {

class KernelResult;
class LabelledDropdown;
class LineChart;
struct PerformancePoint;

// The comparison of the portfolio's return with a chosen benchmark asset: the choice, three figures and
// both curves. The comparison is worked out on a worker; until it arrives the card keeps what it showed.
class BenchmarkCard : public AppCard {
    Q_OBJECT
public:
    // `onChange` gets the chosen asset id, or none for "No benchmark".
    explicit BenchmarkCard(std::function<void(const std::optional<std::string>&)> onChange, QWidget* parent = nullptr);
    ~BenchmarkCard() override;

    void setInputs(std::vector<AssetRecord> candidates, std::optional<std::string> selectedId,
                   std::shared_ptr<const KernelResult> kernel, std::vector<PerformancePoint> points);
    const std::optional<BenchmarkComparison>& comparison() const { return comparison_; }
    // False while a comparison is being worked out.
    bool settled() const { return pending_ == 0; }
    LabelledDropdown* dropdown() const { return dropdown_; }
    LineChart* chart() const { return chart_; }

private:
    struct Inputs;
    void present(const std::optional<BenchmarkComparison>& comparison);

    std::function<void(const std::optional<std::string>&)> onChange_;
    std::unique_ptr<Inputs> inputs_;
    std::optional<BenchmarkComparison> comparison_;
    std::vector<AssetRecord> candidates_;
    int pending_ = 0;
    unsigned generation_ = 0;
    QLabel* title_;
    LabelledDropdown* dropdown_;
    QLabel* noData_;
    QWidget* figures_;
    LineChart* chart_;
};

}  // namespace qv
