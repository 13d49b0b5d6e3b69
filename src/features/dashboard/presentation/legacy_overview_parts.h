#pragma once

// The pieces of the overview page: small layout helpers and the net worth card.

#include <QString>

#include <string>

class QVBoxLayout;
class QWidget;

namespace qv {

QString overviewQ(const std::string& s);
// `child` centred in a row `height` high.
QWidget* overviewCentred(QWidget* child, int height);
// Empties the layout; its widgets go once control is back in the event loop.
void overviewClear(QVBoxLayout* layout);

// Net worth over the shared range and account selection, with the period return.
QWidget* createOverviewNetWorthCard();

}  // namespace qv
