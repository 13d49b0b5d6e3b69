#pragma once

// The dialog behind a bar or bubble of the holdings cards: the holding's figures, one editor per target
// kind the card uses (a value and a percentage of its base, each following the other), saving and
// clearing those targets in the card's target group, and stepping through the chart's other holdings.

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QColor>
#include <QWidget>

#include "core/money/decimal.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_kit_models.h"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

template <typename T>
class QFuture;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVariant;

namespace qv {

class BusyButton;
class ClampedLabel;
class FormTextField;

// One holding as the dialog shows it; targets in the display currency (an amount for the entry target,
// a price per unit otherwise).
struct HoldingDetailDialogEntry {
    HoldingDetailItem item;
    std::map<HoldingTargetKind, Decimal> targets;
    std::optional<double> volatility;
    HoldingRiskTier riskTier = HoldingRiskTier::unknown;

    std::optional<Decimal> target(HoldingTargetKind kind) const;
};

struct HoldingDetailDialogOptions {
    HoldingDetailDialogEntry tapped;
    std::vector<HoldingDetailDialogEntry> entries;  // the chart's, in display order; may be empty
    std::string logicalId;                          // the card's target group
    std::string displayCurrency;                    // of every amount; written with each saved target
    QColor accent;
    std::vector<HoldingTargetKind> editableKinds;   // one editor per kind, in this order
    bool readOnly = false;                          // opened from a preview
    // Navigation for the asset page; without it the asset button is hidden.
    std::function<void(const std::string& location)> push;
};

// The order of the eight figures for a column count (3 from a width of 360, else 2).
enum class HoldingSummaryTile { quantity, volatility, unrealized, ratio, averagePrice, price, cost, value };
int holdingSummaryColumns(int width);
std::vector<HoldingSummaryTile> holdingSummaryOrder(int columns);

// The figures of one holding in rows of two or three tiles.
class HoldingSummaryGrid : public QWidget {
public:
    HoldingSummaryGrid(const HoldingDetailDialogEntry& entry, const QString& currency, QWidget* parent = nullptr);
    int columns() const { return columns_; }
    // The tile's value label (tests).
    ClampedLabel* valueOf(HoldingSummaryTile tile) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int columns);

    QGridLayout* grid_;
    std::map<HoldingSummaryTile, QWidget*> tiles_;
    int columns_ = 0;
};

class HoldingDetailDialog : public QWidget {
    Q_OBJECT
public:
    explicit HoldingDetailDialog(HoldingDetailDialogOptions options, QWidget* parent = nullptr);
    ~HoldingDetailDialog() override;

    const std::vector<HoldingDetailDialogEntry>& entries() const { return entries_; }
    int index() const { return index_; }
    const HoldingDetailDialogEntry& current() const { return entries_[static_cast<std::size_t>(index_)]; }
    bool isSaving() const { return saving_; }
    // True after a save went through: what the close controls report.
    bool changed() const { return changed_; }
    QString errorText() const;
    FormTextField* valueField(HoldingTargetKind kind) const;
    FormTextField* percentField(HoldingTargetKind kind) const;
    QLabel* hintLabel(HoldingTargetKind kind) const;
    HoldingSummaryGrid* summary() const { return summary_; }

    // Previous (-1) or next (+1), wrapping; ignored while saving or with a single entry.
    void step(int delta);
    // Empties both fields of the kind; nothing is written until the save.
    void clearTarget(HoldingTargetKind kind);
    // Validates every row, then writes the changed targets one after another.
    void save();

signals:
    // A save finished, written or failed.
    void saveFinished();

private:
    struct Row;
    Row* rowOf(HoldingTargetKind kind) const;
    void fill();
    void showEntry();
    void setError(const QString& text);
    void setSaving(bool saving);
    void valueEdited(Row& row);
    void percentEdited(Row& row);
    void runWrites(std::vector<std::function<QFuture<void>()>> writes, std::size_t next,
                   std::map<HoldingTargetKind, std::optional<Decimal>> values);
    void writesFailed(const std::exception_ptr& error);
    void writesDone(const std::map<HoldingTargetKind, std::optional<Decimal>>& values);
    void closeWith(const QVariant& result);

    HoldingDetailDialogOptions options_;
    std::vector<HoldingDetailDialogEntry> entries_;
    int index_ = 0;
    bool syncing_ = false;
    bool saving_ = false;
    bool changed_ = false;
    std::vector<std::unique_ptr<Row>> rows_;
    ClampedLabel* title_ = nullptr;
    QWidget* summaryHolder_ = nullptr;
    HoldingSummaryGrid* summary_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    BusyButton* save_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QWidget* navigation_ = nullptr;
};

// Shows the dialog over the context's window. Completes with the changed flag (a bool) when closed by its
// close or cancel controls, with an invalid value when dismissed or left for the asset page.
QFuture<QVariant> showHoldingDetailDialog(QWidget* context, HoldingDetailDialogOptions options);
// For a tap on a holdings card: the card needs no result, saved targets reach it through the target
// records it watches.
void openHoldingDetailDialog(QWidget* anchor, HoldingDetailDialogOptions options);

}  // namespace qv
