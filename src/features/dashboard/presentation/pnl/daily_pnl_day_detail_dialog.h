#pragma once

// The dialog behind a day of the daily P&L calendar: the day's P&L and percentage and what each asset
// contributed, stepping to the neighbouring days while they have data. The details are built on a
// worker; the dialog keeps the kernel result it was opened with.

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QColor>
#include <QWidget>

#include "core/time/date_time.h"
#include "features/dashboard/pnl/daily_pnl_detail.h"

#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QFuture;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVariant;

namespace qv {

class KernelResult;
struct DailyPnlCalendarRequest;

// Builds one day's detail; runs on a worker thread, so it must only read what it captured.
using DailyPnlDayDetailLoader = std::function<std::optional<DailyPnlDayDetail>(const DateTime& day)>;

// The loader over a kernel result and the widget's request (no result: every day has no detail).
DailyPnlDayDetailLoader dailyPnlDayDetailLoader(const DailyPnlCalendarRequest& request,
                                                std::shared_ptr<const KernelResult> result);

class DailyPnlDayDetailDialog : public QWidget {
    Q_OBJECT
public:
    enum class Showing { loading, error, loaded };

    DailyPnlDayDetailDialog(QColor accent, const DateTime& date, DailyPnlDayDetailLoader loader,
                            QWidget* parent = nullptr);
    ~DailyPnlDayDetailDialog() override;

    // The shown day (local midnight) and what is on screen for it.
    const DateTime& date() const { return date_; }
    Showing showing() const { return showing_; }
    const std::optional<DailyPnlDayDetail>& detail() const { return detail_; }
    // Steps one calendar day back (-1) or forward (+1); nothing when that day has no detail or a load runs.
    void shiftDay(int delta);

signals:
    // A load finished (with details or an error).
    void loaded();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Details;
    void load(const DateTime& day);
    void showDetails();
    void showError();
    void replaceBody(QWidget* next);
    QWidget* buildBody();

    QColor accent_;
    DateTime date_;
    DailyPnlDayDetailLoader loader_;
    Showing showing_ = Showing::loading;
    bool busy_ = false;
    int generation_ = 0;
    std::optional<DailyPnlDayDetail> detail_;
    std::optional<DailyPnlDayDetail> previous_;
    std::optional<DailyPnlDayDetail> next_;
    QLabel* title_ = nullptr;
    QLabel* currency_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* body_ = nullptr;
};

// Shows the day's detail as a modal dialog over the context's window; finishes when it closes.
QFuture<QVariant> showDailyPnlDayDetailDialog(QColor accent, QWidget* context, const DateTime& date,
                                              const DailyPnlCalendarRequest& request,
                                              std::shared_ptr<const KernelResult> result);
// The same with any loader (a failed kernel read, tests).
QFuture<QVariant> showDailyPnlDayDetailDialog(QColor accent, QWidget* context, const DateTime& date,
                                              DailyPnlDayDetailLoader loader);

}  // namespace qv
