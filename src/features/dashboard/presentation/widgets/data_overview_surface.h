#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace qv {

// The card of the small overview widgets: tinted in the accent, with an optional one-line title (a
// currency code) on top and the content filling the rest.
class DataOverviewSurface : public QWidget {
    Q_OBJECT
public:
    DataOverviewSurface(QString title, QColor accent, int margin = 10, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return content_; }
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QColor accent_;
    QVBoxLayout* content_ = nullptr;
};

}  // namespace qv
