#pragma once

#include "features/reports/presentation/kernel_report_page.h"

#include <memory>

namespace qv {

// The income the ledger recorded, in the base currency: totals by period, every month, and the amounts by
// the currency they came in. The figures of a large ledger take longer than a frame: they are found on a
// worker for each result, the last ones (or a spinner) showing meanwhile.
class IncomePage : public KernelReportPage {
    Q_OBJECT
public:
    explicit IncomePage(QWidget* parent = nullptr);
    ~IncomePage() override;

protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;

    struct Job;
    std::unique_ptr<Job> job_;
};

}  // namespace qv
