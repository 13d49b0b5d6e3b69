#pragma once

#include <QLabel>

namespace qv {

// A label that fits its text to its width: relayout() runs again whenever the width, the font or the
// style changes.
class FittedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    virtual void relayout() = 0;

    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace qv
