#pragma once

// Pieces the report pages share: cards, metric blocks in a wrapping row, and label/amount rows.

#include <QList>
#include <QString>

#include <optional>

#include "core/widgets/kit_style.h"

class QLabel;
class QWidget;

namespace qv {

class AppCard;
class MetricBlock;

QLabel* reportLabel(const QString& text, TextStyle style, TextColor color = TextColor::onSurface);

// A card with the kit's inner padding and, when given, a title in medium-title text.
AppCard* reportCard(const char* objectName, const QString& title = {});

// A fixed-width metric: the label in small muted text above the value, in bold title text or (weight below
// 700) semi-bold small-title text.
// With `up` the value takes the market up (true) or down (false) colour.
MetricBlock* reportMetric(const QString& label, const QString& value, int width, const QWidget* context,
                          std::optional<bool> up = std::nullopt, int weight = 700);

// Blocks side by side, wrapping when narrow: 24 apart, 12 between lines.
QWidget* metricRow(const QList<QWidget*>& blocks);

// A line of a list: the text on the left, the amount right-aligned.
QWidget* amountRow(const QString& label, const QString& amount, const char* objectName);

// A column that keeps its place in a page while its contents are replaced (the old ones are deleted).
QWidget* sectionHost(const char* objectName);
void replaceContents(QWidget* host, const QList<QWidget*>& widgets);

}  // namespace qv
