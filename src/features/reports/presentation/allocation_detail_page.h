#pragma once

#include <memory>
#include <string>

#include "features/reports/presentation/kernel_report_page.h"

namespace qv {

// The holdings of the whole portfolio that make up one allocation slice: those whose value in `group`
// equals `key`.
class AllocationDetailPage : public KernelReportPage {
    Q_OBJECT
public:
    AllocationDetailPage(std::string group, std::string key, QWidget* parent = nullptr);
    ~AllocationDetailPage() override;

protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;

    std::string group_;
    std::string key_;
    // The slice's holdings, built on a worker for the result and assignments they were asked for.
    struct Slice;
    std::unique_ptr<Slice> slice_;
};

}  // namespace qv
