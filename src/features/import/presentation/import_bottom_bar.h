/*
 * Declares a passive bar for starting an import and following its progress: the owner pushes a
 * full State into display and hears of clicks through two callbacks.
 */
#pragma once

#include "features/import/data/activity_import_service.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;

namespace qv {

class BusyButton;

class ImportBottomBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 520;
    // A complete snapshot: a member left at its default is displayed as that default, not as
    // unchanged.
    struct State {
        int valid = 0;
        int errors = 0;
        int total = 0;
        bool canImport = false;
        bool importing = false;
        bool forceDuplicates = false;
        std::optional<ImportCommitProgress> progress;
    };
    explicit ImportBottomBar(QWidget* parent = nullptr);
    ~ImportBottomBar() override;
    void display(const State& state);
    BusyButton* importButton() const { return import_; }
    QCheckBox* duplicates() const { return duplicates_; }
    QString summaryText() const;
    QString progressText() const;
    bool isStacked() const { return stacked_; }

    // Optional; user clicks call these, display does not.
    std::function<void(bool)> onForceDuplicates;
    std::function<void()> onImport;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    // Plain pointers, as Qt's parent ownership deletes the widgets with the bar.
    QWidget* progressLine_;
    QLabel* stage_;
    QLabel* percent_;
    QProgressBar* bar_;
    QCheckBox* duplicates_;
    QLabel* duplicatesTitle_;
    QLabel* duplicatesSubtitle_;
    QGridLayout* actionGrid_;
    QLabel* summary_;
    BusyButton* import_;
    bool stacked_ = false;
};

}  // namespace qv
