#pragma once

#include "platform/state/consumer_widget.h"

class QComboBox;

namespace qv {

// Chooses which portfolio the figures of a page cover, or all of them; every selector shares one
// selection. A selection naming a portfolio that no longer exists shows as "All portfolios" and is
// reset.
class PortfolioSelector : public ConsumerWidget {
    Q_OBJECT
public:
    explicit PortfolioSelector(QWidget* parent = nullptr);
    QComboBox* combo() const { return combo_; }

protected:
    void build() override;

private:
    QComboBox* combo_;
};

}  // namespace qv
