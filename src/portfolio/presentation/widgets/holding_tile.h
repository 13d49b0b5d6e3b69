#pragma once

#include <QListView>
#include <QWidget>

#include <functional>
#include <string>

#include "kernel/aggregate.h"

class QLabel;

namespace qv {

class AppLocalizations;
class InitialsAvatar;
class ListRow;
namespace l10n {
class Locale;
}

// The second line of a holding's row: quantity @ average cost, then the weight and today's change
// when the holding has them, joined by " · ". Amounts are in the holding's (base) currency.
QString holdingTileSubtitle(const AppLocalizations& l10n, const l10n::Locale& locale, const HoldingResult& holding);

// One holding as a list row: its symbol in an avatar and as the title, the subtitle above, and on the
// right its market value over its unrealized gain in the gain colour (or "No price"). Clicking the row
// opens the asset (through `onOpen` with the asset id); the edit button shows only with `onEdit`.
class HoldingTile : public QWidget {
    Q_OBJECT
public:
    HoldingTile(HoldingResult holding, std::function<void(const std::string& assetId)> onOpen,
                std::function<void()> onEdit = {}, QWidget* parent = nullptr);

    const HoldingResult& holding() const { return holding_; }
    ListRow* row() const { return row_; }
    QString marketValueText() const;
    QString secondLineText() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    HoldingResult holding_;
    std::function<void(const std::string&)> onOpen_;
    std::function<void()> onEdit_;
    ListRow* row_;
    InitialsAvatar* avatar_;
    QLabel* value_;
    QLabel* secondLine_;
};

// Holdings as one list of painted rows that look like HoldingTiles, for a list that can be long (every
// position of a large account): no widget per row. It is as tall as its rows, for a page that scrolls as a
// whole; a click or Enter on a row hands the holding's asset id to `onOpen`.
class HoldingList : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;

    explicit HoldingList(std::function<void(const std::string& assetId)> onOpen, QWidget* parent = nullptr);

    void setHoldings(SharedList<HoldingResult> holdings);
    const SharedList<HoldingResult>& holdings() const;
    // What row `row` shows: the symbol, the second line, the market value and the line under it.
    QStringList rowTexts(int row) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Model;
    class Delegate;
    Model* model_;
    std::function<void(const std::string&)> onOpen_;
};

}  // namespace qv
