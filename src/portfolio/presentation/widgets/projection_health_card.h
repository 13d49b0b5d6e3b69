#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/database/tables/projection_state_records.h"
#include "core/widgets/kit_style.h"
#include "portfolio/presentation/widgets/projection_status_widget.h"
#include "portfolio/domain/projection/projection_models.h"

class QLabel;
class QPushButton;

namespace qv {

class AppLocalizations;
class ClampedLabel;
class IconLabel;

// What the health card shows for a progress report, the "@cache" row and the issue count.
struct ProjectionHealthView {
    QString icon;  // icon font ligature
    TextColor color = TextColor::primary;
    QString status;
    std::vector<QString> details;
    bool offersRecalculate = false;
};

ProjectionHealthView projectionHealthView(const ProjectionProgress& progress,
                                          const std::optional<ProjectionStateRecord>& row, std::size_t issueCount,
                                          const AppLocalizations& l10n);

// The state of the result cache, for the diagnostics section, with a recalculation when the last
// run failed or the cache is out of date.
class ProjectionHealthCard : public ProjectionStatusWidget {
    Q_OBJECT
public:
    // Detail lines shown at most: last update, version, issues, the run's failure, the stored error.
    static constexpr int kMaxDetails = 5;

    explicit ProjectionHealthCard(QWidget* parent = nullptr);

protected:
    void build() override;

private:
    void recalculate();
    void recolor() override;

    IconLabel* icon_;
    QLabel* title_;
    QLabel* status_;
    std::vector<ClampedLabel*> details_;
    QPushButton* retry_;
    TextColor statusColor_ = TextColor::primary;
};

}  // namespace qv
