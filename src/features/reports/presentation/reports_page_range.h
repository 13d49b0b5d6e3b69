#pragma once

#include <QDate>

#include <functional>
#include <optional>
#include <utility>

#include "platform/state/consumer_widget.h"

class QPushButton;
class QToolButton;

namespace qv {

class Chip;
class LabelledDropdown;
class AppDialog;

// The range chips (1M … All), the custom range with its clearing, and the account choice when there is
// more than one account. Every choice lives in the shared range providers.
class ReportsRangeSelector : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ReportsRangeSelector(QWidget* parent = nullptr);

    QList<Chip*> chips() const { return chips_; }
    QToolButton* customButton() const { return custom_; }
    QPushButton* clearButton() const { return clear_; }
    LabelledDropdown* accounts() const { return accounts_; }
    // Opens the range dialog, starting 30 days back from now; a confirmed range is stored.
    AppDialog* pickCustomRange();

protected:
    void build() override;

private:
    QList<Chip*> chips_;
    QToolButton* custom_;
    QPushButton* clear_;
    LabelledDropdown* accounts_;
};

// A confirmed range in order: the earlier day first, and no day after `latest`.
std::pair<QDate, QDate> orderedRange(QDate a, QDate b, QDate latest);

}  // namespace qv
