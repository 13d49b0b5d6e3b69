#pragma once

#include <QPointer>

#include "features/reports/presentation/kernel_report_page.h"

namespace qv {

class NetWorthChart;

// Net worth now (assets less liabilities at the accounts' latest valuations), its history over the shared
// range as a chart, and the accounts on each side.
class NetWorthPage : public KernelReportPage {
    Q_OBJECT
public:
    explicit NetWorthPage(QWidget* parent = nullptr);
    NetWorthChart* chart() const;

protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;
    void showHistory();

    // Parts of the data view, which an error or a reload replaces (and deletes).
    QPointer<QWidget> metrics_;
    QPointer<QWidget> chartCard_;
    QPointer<NetWorthChart> chart_;
    QPointer<QWidget> sections_;
};

}  // namespace qv
