#pragma once

#include "platform/state/consumer_widget.h"

class QLabel;
class QProgressBar;

namespace qv {

class IconLabel;
class ProgressSpinner;

// A running or failed portfolio calculation, above a page's content: the percent with a spinner and a
// progress bar while it runs, an error card when it failed, nothing (and no height) otherwise.
class ProjectionProgressBanner : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ProjectionProgressBanner(QWidget* parent = nullptr);

protected:
    void build() override;
    bool event(QEvent* event) override;

private:
    void recolor();

    QWidget* card_;
    QWidget* running_;
    QWidget* failed_;
    ProgressSpinner* spinner_;
    QLabel* percent_;
    QProgressBar* bar_;
    IconLabel* failedIcon_;
    QLabel* failedText_;
};

}  // namespace qv
