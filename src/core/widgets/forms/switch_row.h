#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace qv {

class CompactSwitch;

// A form row with a title, an optional subtitle below it and a switch at the end; a click anywhere
// on the row flips the switch.
class SwitchRow : public QWidget {
    Q_OBJECT
public:
    SwitchRow(const QString& title, const QString& subtitle, bool value, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);  // empty hides it
    QString title() const;
    bool value() const;
    // Shows the value; sends no signal.
    void setValue(bool value);
    CompactSwitch* toggle() const { return switch_; }

signals:
    void toggled(bool value);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    CompactSwitch* switch_;
};

}  // namespace qv
