#pragma once

#include "portfolio/presentation/widgets/projection_status_widget.h"

class QLabel;
class QProgressBar;

namespace qv {

class IconLabel;
class ProgressSpinner;

// A running or failed portfolio calculation, above a page's content: the percent with a spinner and a
// progress bar while it runs, an error card when it failed, nothing (and no height) otherwise.
class ProjectionProgressBanner : public ProjectionStatusWidget {
    Q_OBJECT
public:
    explicit ProjectionProgressBanner(QWidget* parent = nullptr);

protected:
    void build() override;

private:
    void recolor() override;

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
