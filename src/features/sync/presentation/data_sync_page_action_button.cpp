/*
 * A button that trades its icon for a spinner while its work runs. present() takes in the text,
 * icon and busy state, and both it and a resize end in placeSpinner(), because the spinner is a
 * bare child that no layout moves.
 */
#include "features/sync/presentation/data_sync_page_action_button.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"

#include <QPixmap>
#include <QResizeEvent>

#include <algorithm>

namespace qv {
namespace {

constexpr int kActionButtonSpinner = 16;

}  // namespace

DataSyncPageActionButton::DataSyncPageActionButton(const char* name, QWidget* parent) : QPushButton(parent) {
    setObjectName(name);
    setButtonVariant(this, ButtonVariant::filled);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    spinner_ = new ProgressSpinner(kActionButtonSpinner, this);
    spinner_->setStrokeWidth(2);
    spinner_->hide();
}

void DataSyncPageActionButton::present(const QString& text, const QString& icon, bool busy) {
    // The page calls this on each build, so unchanged input returns early. initialised_ lets the
    // first call through even if it matches the defaults.
    if (text == text_ && icon == icon_ && busy == busy_ && initialised_) return;
    initialised_ = true;
    text_ = text;
    icon_ = icon;
    busy_ = busy;
    setText(text);
    if (busy) {
        // A transparent icon of the same size keeps the text in place and leaves the gap where the
        // spinner goes.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
    } else {
        setIcon(material_icons::icon(icon, this));
    }
    setEnabled(!busy);
    spinner_->setVisible(busy);
    placeSpinner();
}

void DataSyncPageActionButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void DataSyncPageActionButton::placeSpinner() {
    // With a width of 120 and text 60 wide, content is 18 + 4 + 60 = 82, and x is 19 plus 1 to
    // centre the 16 spinner in the 18 icon, so 20.
    const int content = iconSize().width() + 4 + fontMetrics().horizontalAdvance(text());
    const int x = (width() - content) / 2 + (iconSize().width() - kActionButtonSpinner) / 2;
    spinner_->move(std::max(0, x), (height() - kActionButtonSpinner) / 2);
}

}  // namespace qv
