/*
 * Shared helpers for the mail pages: they turn a failed call into a message for the user, format
 * dates and codes, and build the label, box and scroll column the pages are laid out with.
 */
#include "features/mail/presentation/mail_page_support.h"

#include "core/text/ascii.h"
#include "core/time/date_time.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/mail/data/mail_api.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {

// Rethrowing is how the type behind the exception_ptr is recovered. A null error skips the throw
// and, like other exception types, ends in the general message.
MailFailure mailFailureOf(std::exception_ptr error, const QWidget* context) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MailApiException& e) {
        return {QString::fromStdString(e.message()), true};
    } catch (...) {
    }
    return {AsyncValueViewBase::errorMessage(error, context), false};
}

QLabel* mailLabel(const QString& text, TextStyle style, TextColor color) {
    auto* label = plainTextLabel(text, style, color);
    return label;
}

QString mailDateText(const DateTime& time) {
    const DateTimeFields f = time.toLocal().fields();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(f.year)
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

std::string mailUpperAscii(std::string text) {
    for (char& c : text) c = asciiUpper(c);
    // For " nzd\n", first is 1 and the last kept index is 3, so three characters, "NZD", remain.
    // Blank text returns early because substr(npos) would throw.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

QFrame* mailReviewBox(const QWidget* context) {
    auto* box = new QFrame;
    box->setObjectName("mailReviewBox");
    const ColorScheme& c = Theme::of(context).colors;
    // The selector names the box, so labels inside it, which are QFrames too, get no border of
    // their own.
    box->setStyleSheet(QStringLiteral("QFrame#mailReviewBox { background-color: %1; border: 1px solid %2; "
                                      "border-radius: 14px; }")
                           .arg(cssColor(c.surface), cssColor(c.outlineVariant)));
    return box;
}

// The scroll area takes ownership of inner, but has no parent itself until the caller places it.
MailScrollColumn mailScrollColumn(int maxWidth, int top) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* centre = new QHBoxLayout(inner);
    centre->setContentsMargins(spacing::lg, top, spacing::lg, spacing::lg);
    auto* columnWidget = new QWidget;
    columnWidget->setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(columnWidget);
    centre->addWidget(columnWidget, 1);
    scroll->setWidget(inner);
    return {scroll, inner, column};
}

}  // namespace qv
