/*
 * Turns the results of provider probes into a column of rows with an icon, the provider id and a
 * short detail. The constructor builds everything in one pass and keeps no copy of the results, so
 * new results need a new widget. The text of each detail comes from sourceHealthDetail, which can
 * also be called without the widget.
 */
#include "portfolio/presentation/source_health_list.h"

#include "core/localization/l10n_ext.h"
#include "core/market_data/registry/provider_health.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace qv {

QString sourceHealthDetail(const ProviderHealthStatus& status, const AppLocalizations& l10n) {
    // A reachable source shows its latency and returns at once, so an error stored beside it does
    // not reach this text.
    if (status.reachable)
        return l10n.settingsSourceReachable() + QStringLiteral(" · ") + QString::number(status.latencyMs()) +
               QStringLiteral("ms");
    const QString unreachable = l10n.dataSourcesHealthUnreachable();
    if (!status.error) return unreachable;
    const QString error = QString::fromStdString(*status.error);
    // Static, so the pattern is compiled once. An error containing "status code of 503" becomes
    // "HTTP 503" after the unreachable text, and it wins over the timeout check below.
    static const QRegularExpression httpStatus(QStringLiteral("status code of (\\d{3})"));
    if (const auto match = httpStatus.match(error); match.hasMatch())
        return unreachable + QStringLiteral(" · HTTP ") + match.captured(1);
    if (error.toLower().contains(QStringLiteral("timeout")))
        return unreachable + QStringLiteral(" · ") + l10n.failureTimeout();
    // Collapses line breaks and runs of spaces so that the message stays on one line. It is then
    // cut to 100 characters plus an ellipsis.
    QString text = error.simplified();
    if (text.size() > 100) text = text.left(100) + QStringLiteral("…");
    return unreachable + QStringLiteral(" · ") + text;
}

SourceHealthList::SourceHealthList(const std::map<std::string, ProviderHealthStatus>& results, QWidget* parent)
    : QWidget(parent) {
    setObjectName("SourceHealthList");
    // Parent may be null, in which case the theme is looked up from this widget.
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    const ColorScheme& colors = Theme::of(parent ? parent : this).colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (results.empty()) {
        auto* hint = plainTextLabel(l10n.settingsTestSourcesSubtitle(), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        hint->setObjectName("sourceHealthEmpty");
        column->addWidget(hint);
        return;
    }
    // The map is ordered by id, so rows keep the same order from one probe to the next.
    for (const auto& [id, status] : results) {
        auto* row = new QWidget(this);
        row->setObjectName("sourceHealthRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, spacing::sm, 0, spacing::sm);
        line->setSpacing(spacing::md);
        auto* icon = new IconLabel(status.reachable ? QStringLiteral("check_circle") : QStringLiteral("error"), 20, row);
        icon->setColor(status.reachable ? colors.primary : colors.error);
        // Keeps the icon beside the title when the detail wraps to several lines.
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* title = plainTextLabel(QString::fromStdString(id), TextStyle::bodyLarge, TextColor::onSurface, row);
        title->setObjectName("sourceHealthTitle");
        text->addWidget(title);
        auto* detail = new ClampedLabel(3, row);
        detail->setObjectName("sourceHealthDetail");
        setTextStyle(detail, TextStyle::bodySmall);
        setTextColor(detail, TextColor::onSurfaceVariant);
        detail->setFullText(sourceHealthDetail(status, l10n));
        // The tooltip carries the whole error, which the detail may have shortened or replaced by
        // a status code.
        if (status.error) detail->setToolTip(QString::fromStdString(*status.error));
        text->addWidget(detail);
        line->addLayout(text, 1);
        column->addWidget(row);
    }
    // Takes up spare height so that the rows stay together at the top.
    column->addStretch(1);
}

}  // namespace qv
