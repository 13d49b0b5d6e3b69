#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace qv {

// A figure with its caption: a small muted label, the value in a larger type, and an optional note
// below. Right-aligned blocks line up in columns of figures.
class MetricBlock : public QWidget {
    Q_OBJECT
public:
    MetricBlock(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(const QString& value);
    // Invalid: the default text colour (for gains, pass the gain colour).
    void setValueColor(const QColor& color);
    void setNote(const QString& note);  // empty hides it
    void setAlignment(Qt::Alignment alignment);
    QString value() const;
    QLabel* valueLabel() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
    QLabel* note_;
};

}  // namespace qv
