#pragma once

#include <vector>

#include "portfolio/presentation/widgets/projection_status_widget.h"

class QLabel;

namespace qv {

class ClampedLabel;
class IconLabel;

// How many activities the last calculation could not apply, with the first reasons; nothing (and no
// height) while there are none or the issues are not known.
class ProjectionIssuesBanner : public ProjectionStatusWidget {
    Q_OBJECT
public:
    // Messages shown at most; each is cut to two lines.
    static constexpr int kShownMessages = 3;

    explicit ProjectionIssuesBanner(QWidget* parent = nullptr);

    // How many messages to list below the count (at most kShownMessages); 0 leaves one dense line.
    void setShownMessages(int count);

protected:
    void build() override;

private:
    void recolor() override;

    QWidget* card_;
    IconLabel* icon_;
    QLabel* title_;
    std::vector<ClampedLabel*> messages_;
    int shownMessages_ = kShownMessages;
};

}  // namespace qv
