#pragma once

#include <QPushButton>
#include <QString>

namespace qv {

class ProgressSpinner;

// The main action of a ring row: a filled button that, while its work runs, is disabled and shows a small
// spinner where its icon was.
class DataSyncPageActionButton : public QPushButton {
public:
    explicit DataSyncPageActionButton(const char* name, QWidget* parent = nullptr);

    void present(const QString& text, const QString& icon, bool busy);
    bool isBusy() const { return busy_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the style draws the icon: icon and text centred together, 4 apart.
    void placeSpinner();

    ProgressSpinner* spinner_;
    QString text_, icon_;
    bool busy_ = false;
    bool initialised_ = false;
};

}  // namespace qv
