#pragma once

#include "features/reports/presentation/kernel_report_page.h"

namespace qv {

// The income the ledger recorded, in the base currency: totals by period, every month, and the amounts by
// the currency they came in.
class IncomePage : public KernelReportPage {
    Q_OBJECT
public:
    explicit IncomePage(QWidget* parent = nullptr);
protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;
};

}  // namespace qv
