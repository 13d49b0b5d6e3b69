#pragma once

// The dialog behind a slice of the holdings weight pie: the slice's value and share, its weight target
// typed as an amount or a percentage (each field follows the other), the distance to the target, the
// budget the widget's targets already use and the slice's breakdown, stepping through the shown slices.
// Each save or clear is one write of the slice's target; a failed one keeps the writes made before it.

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QColor>
#include <QWidget>

#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

template <typename T>
class QFuture;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariant;
class QVBoxLayout;

namespace qv {

class BusyButton;
class FormTextField;
class WidgetTargetRepository;

struct HoldingsWeightSliceDialogSetup {
    QColor accent;
    HoldingsWeightGrouping grouping = HoldingsWeightGrouping::asset;
    std::string logicalId;  // the widget's target group
    HoldingsWeightMetrics metrics;
    HoldingsWeightTargetMap targets;  // known when the dialog opens
    bool readOnly = false;
    // Opens a page (the asset or account behind the slice); none hides nothing but opens nothing.
    std::function<void(const std::string& location)> push;
    // The writer of the targets; none takes the one of the anchor's provider scope.
    std::shared_ptr<WidgetTargetRepository> repository;
};

// The page of the asset or account behind a slice; empty for risk, cash and other slices.
std::string holdingsWeightSubjectLocation(const HoldingsWeightSlice& slice);

class HoldingsWeightSliceDetailDialog : public QWidget {
    Q_OBJECT
public:
    HoldingsWeightSliceDetailDialog(const HoldingsWeightSlice& tapped, const std::vector<HoldingsWeightSlice>& shown,
                                    HoldingsWeightSliceDialogSetup setup, QWidget* parent = nullptr);
    ~HoldingsWeightSliceDetailDialog() override;

    const HoldingsWeightSliceCursor& cursor() const { return cursor_; }
    const HoldingsWeightSlice& currentSlice() const { return cursor_.current(); }
    const HoldingsWeightTargetMap& targets() const { return targets_; }
    bool isSaving() const { return saving_; }
    // At least one save or clear went through; what the dialog closes with.
    bool changed() const { return changed_; }
    const QString& errorText() const { return error_; }
    bool membersExpanded() const { return membersExpanded_; }
    QString amountText() const;
    QString percentText() const;
    // The weight the two fields describe now, or none.
    std::optional<Decimal> parsedTarget() const;

    // What the controls run.
    void switchSlice(int step);
    void clearFields();
    void save();
    void openSubject();
    void toggleMembers();

signals:
    // A save or clear came back (written or failed); also when a save found nothing to write.
    void saveFinished();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildLayout();
    void showSlice();
    void resetTargetInputs();
    void onAmountChanged(const QString& text);
    void onPercentChanged(const QString& text);
    void refreshTargetLines();
    void refreshButtons();
    void rebuildMembers();
    void rebuildNavigation();
    void fixTabOrder();
    void write(std::optional<Decimal> weight);
    void close(bool withResult);
    Decimal total() const;
    std::optional<Decimal> storedTarget() const;
    Decimal otherTargetTotal() const;

    HoldingsWeightSliceDialogSetup setup_;
    HoldingsWeightSliceCursor cursor_;
    HoldingsWeightTargetMap targets_;
    Decimal total_;
    bool syncing_ = false;
    bool saving_ = false;
    bool membersExpanded_ = false;
    bool changed_ = false;
    QString error_;

    QLabel* title_ = nullptr;
    QLabel* groupingLabel_ = nullptr;
    QToolButton* open_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    QLabel* valueTile_ = nullptr;
    QLabel* shareTile_ = nullptr;
    QToolButton* clear_ = nullptr;
    FormTextField* amount_ = nullptr;
    FormTextField* percent_ = nullptr;
    QLabel* delta_ = nullptr;
    QLabel* budget_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* members_ = nullptr;
    QPushButton* cancel_ = nullptr;
    BusyButton* saveButton_ = nullptr;
    QPushButton* closeAction_ = nullptr;
    QWidget* navigation_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

// Shows the slice dialog as a modal dialog over the anchor's window. Completes when it closes: with the
// changed flag (a bool) from its close, cancel or read-only close button; with no value when it was
// dismissed (Esc, the scrim) or left to open the asset or account.
QFuture<QVariant> showHoldingsWeightSliceDetailDialog(QWidget* anchor, const HoldingsWeightSlice& tapped,
                                                      const std::vector<HoldingsWeightSlice>& shown,
                                                      HoldingsWeightSliceDialogSetup setup);

}  // namespace qv
