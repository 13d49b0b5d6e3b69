/*
 * Builds the small widgets that report views are put together from: labels, titled cards, metric
 * blocks, label and amount rows, and sections whose contents can be swapped. The builders return
 * widgets without a parent, so the caller has to place them in a layout or otherwise own them.
 * Object names are set on many parts so that they can be found later.
 */
#include "portfolio/presentation/reports_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/plain_text_label.h"

namespace qv {

QLabel* reportLabel(const QString& text, TextStyle style, TextColor color) {
    return plainTextLabel(text, style, color);
}

AppCard* reportCard(const char* objectName, const QString& title) {
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    card->setObjectName(objectName);
    card->column()->setSpacing(spacing::md);
    // An empty title adds no heading at all, so no blank line or extra spacing appears at the top.
    if (!title.isEmpty()) {
        QLabel* heading = reportLabel(title, TextStyle::titleMedium);
        heading->setObjectName("cardTitle");
        card->addWidget(heading);
    }
    return card;
}

MetricBlock* reportMetric(const QString& label, const QString& value, int width, const QWidget* context,
                          std::optional<bool> up, int weight) {
    auto* block = new MetricBlock(label, value);
    block->setFixedWidth(width);
    setTextStyle(block->findChild<QLabel*>("metricLabel"), TextStyle::bodySmall);
    // Bold figures take the title size, semi-bold ones the small title.
    if (weight < 700) setTextStyle(block->valueLabel(), TextStyle::titleSmall);
    block->valueLabel()->setStyleSheet(QStringLiteral("font-weight: %1;").arg(weight));
    // Three cases: true takes the market's up color, false its down color, and no value leaves the
    // block's own color.
    if (up) {
        const MarketColors market = MarketColors::of(context);
        block->setValueColor(*up ? market.up : market.down);
    }
    return block;
}

QWidget* metricRow(const QList<QWidget*>& blocks) {
    auto* row = new QWidget;
    auto* flow = new FlowLayout(row, spacing::xl, spacing::md);
    for (QWidget* b : blocks) flow->addWidget(b);
    return row;
}

QWidget* amountRow(const QString& label, const QString& amount, const char* objectName) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    line->setSpacing(spacing::md);
    QLabel* name = reportLabel(label, TextStyle::bodyMedium);
    name->setObjectName("rowLabel");
    QLabel* value = reportLabel(amount, TextStyle::bodyMedium);
    value->setObjectName("rowAmount");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch of 1 gives all spare width to the label, which pushes the amount to the right
    // edge.
    line->addWidget(name, 1);
    line->addWidget(value);
    return row;
}

QWidget* sectionHost(const char* objectName) {
    auto* host = new QWidget;
    host->setObjectName(objectName);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::lg);
    return host;
}

// Expects a host with a layout, such as one from `sectionHost`. The old widgets are deleted at
// once, so `widgets` must not contain current children of the host, and a signal handler of such a
// child must not call this. Only direct children are listed, since deeper ones die with their
// parents. With nothing to show the host is hidden.
void replaceContents(QWidget* host, const QList<QWidget*>& widgets) {
    for (QWidget* old : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
    for (QWidget* w : widgets) host->layout()->addWidget(w);
    host->setVisible(!widgets.isEmpty());
}

}  // namespace qv
