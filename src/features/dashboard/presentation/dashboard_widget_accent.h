#pragma once

// The accent palette of dashboard widgets and the accent row every widget editor shows.

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace qv {

class AppLocalizations;

struct DashboardAccentEntry {
    const char* accent;  // the stored text
    QString (*label)(const AppLocalizations&);
    bool offered;  // shown by the picker; the others only have a label
};

// In picker order; the offered entries come first.
const std::array<DashboardAccentEntry, 9>& dashboardAccentPalette();

// The palette label of a stored accent text (exact match); any other text is its own label.
QString dashboardAccentLabel(const AppLocalizations& l, const std::string& accent);

// One choice of the accent row: a tile with the colour's circle and its label.
class DashboardAccentChoice : public QWidget {
    Q_OBJECT
public:
    DashboardAccentChoice(QString label, std::optional<std::string> accent, bool selected,
                          std::function<void()> onTap, QWidget* parent = nullptr);

    const std::optional<std::string>& accent() const { return accent_; }
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString label_;
    std::optional<std::string> accent_;
    bool selected_;
    std::function<void()> onTap_;
};

// "Accent color" and the default choice followed by the offered palette entries, wrapped in rows.
class DashboardAccentPicker : public QWidget {
    Q_OBJECT
public:
    DashboardAccentPicker(std::optional<std::string> current,
                          std::function<void(std::optional<std::string>)> onChanged, QWidget* parent = nullptr);

    void setCurrent(std::optional<std::string> current);
    const std::optional<std::string>& current() const { return current_; }

private:
    void rebuildChoices();

    std::optional<std::string> current_;
    std::function<void(std::optional<std::string>)> onChanged_;
    QWidget* choices_ = nullptr;
};

}  // namespace qv
