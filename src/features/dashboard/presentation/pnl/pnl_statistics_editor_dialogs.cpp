/*
 * Holds the rules that decide which assets may serve as a benchmark and which line choices are
 * accepted, the helpers the statistics dialogs share for size and style, and the dialog that
 * switches the line modes. That dialog edits its own copy of the line map: a switch goes through
 * pnlLinesWithMode, and confirming goes through pnlLineChoiceError. A refused choice keeps the
 * dialog open with the reason shown. An accepted one closes it with the map in a QVariant, which
 * pnlTypedResult turns into the typed future the caller holds.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_editor_dialogs.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_dialog_parts.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "features/quotes/data/quote_sync_service.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/asset_form_dialog.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVariantAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace qv {

// Measures the whole window rather than the widget, so a dialog opened from a small card still
// gets the room of its page. A null context is allowed and falls through to the primary screen.
QSize pnlDialogWindowSize(QWidget* context) {
    if (QWidget* window = context ? context->window() : nullptr) return window->size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableSize();
    return {1280, 820};
}

// Leaves 96 pixels of the window free within the limits: a window 400 wide gives 304, one of 1280
// gives 420, and one of 300 gives 240 rather than 204.
int pnlDialogWidth(QWidget* context) { return std::clamp(pnlDialogWindowSize(context).width() - 96, 240, 420); }

QLabel* pnlDialogText(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    auto* label = plainTextLabel(text, style, color, parent);
    label->setWordWrap(true);
    return label;
}

// The card comes back without a parent, so the caller has to put it in a layout or scroll area
// that takes ownership.
QFrame* pnlRoundedCard(const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    setKitRole(frame, "card");
    return frame;
}

// ---- candidates and line rules ----

std::vector<PnlBenchmarkCandidate> pnlBenchmarkCandidates(const std::vector<AssetRecord>& assets,
                                                          const BenchmarkQuoteStats& stats) {
    std::vector<PnlBenchmarkCandidate> out;
    for (const auto& asset : assets) {
        // Trimming and upper-casing serve only the cash test, so " $cash-usd " is skipped too; the
        // candidate keeps its symbol as stored.
        const QString symbol = QString::fromStdString(asset.symbol).trimmed().toUpper();
        if (symbol.startsWith(QStringLiteral("$CASH-"))) continue;
        const auto it = stats.find(asset.id);
        // An asset may have no entry in the stats, so the end test has to come before the count is
        // read. One quote is refused, two are enough.
        if (it == stats.end() || it->second.count < 2) continue;
        // The count is 64 bits wide; capping it before the cast keeps a huge one from wrapping to
        // a negative number.
        const int count = static_cast<int>(std::min<std::int64_t>(it->second.count, std::numeric_limits<int>::max()));
        out.push_back({asset, count, it->second.lastDay});
    }
    // Compares the stored symbols byte by byte, so "A" comes before "a" and "a" before "b". Assets
    // with equal symbols keep their input order.
    std::stable_sort(out.begin(), out.end(), [](const PnlBenchmarkCandidate& a, const PnlBenchmarkCandidate& b) {
        return a.asset.symbol < b.asset.symbol;
    });
    return out;
}

QString pnlLineChoiceError(const AppLocalizations& l, const PnlLineOptionsMap& lines) {
    bool anyEnabled = false;
    bool modeMissing = false;
    for (const auto& [line, options] : lines) {
        // A disabled line may lack both modes. One enabled line without a mode is enough for a
        // refusal, even when the others are complete.
        if (!options.enabled) continue;
        anyEnabled = true;
        if (!options.amount && !options.percent) modeMissing = true;
    }
    if (!anyEnabled) return l.dashboardPnlStatisticsLineRequired();
    if (modeMissing) return l.dashboardPnlStatisticsLineModeRequired();
    return {};
}

// Works on a copy and leaves the other lines as they are. Switching the amount off on {enabled,
// amount} leaves nothing on and disables the line; switching the percent on afterwards enables it
// again.
PnlLineOptionsMap pnlLinesWithMode(PnlLineOptionsMap lines, PnlStatisticsLine line, bool percent, bool value) {
    auto options = lines.count(line) ? lines[line] : PnlLineOptions{};
    if (percent) options.percent = value;
    else options.amount = value;
    options.enabled = options.amount || options.percent;
    lines[line] = options;
    return lines;
}

// ---- line selection dialog ----

namespace {

// The body of the line dialog. It holds the working copy of the options and knows nothing of the
// dialog around it, so closing is left to showPnlLineSelectionDialog, which connects the two
// public buttons.
class PnlLineSelectionContent : public QWidget {
public:
    PnlLineSelectionContent(PnlLineOptionsMap lines, PnlStatisticsPeriod period, QWidget* context)
        : lines_(std::move(lines)), period_(period) {
        setObjectName("PnlLineSelectionDialogContent");
        const auto& l = l10nOrEnglish(context);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(l.dashboardPnlStatisticsLines(), this));
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* card = pnlRoundedCard("pnl_statistics_lines_card");
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(0, 4, 0, 4);
        rows->setSpacing(0);
        bool first = true;
        // Two lines with two modes each give four rows with three dividers between them. The
        // benchmark gets no row here, but its options stay in lines_ and are returned untouched.
        for (const auto line : {PnlStatisticsLine::cumulative, PnlStatisticsLine::period}) {
            for (const bool percent : {false, true}) {
                if (!first) {
                    auto* divider = new QFrame(card);
                    divider->setFrameShape(QFrame::HLine);
                    divider->setFixedHeight(1);
                    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                               .arg(Theme::of(context).colors.outlineVariant.name(QColor::HexArgb)));
                    rows->addWidget(divider);
                }
                first = false;
                rows->addWidget(seriesRow(l, line, percent, card));
            }
        }
        scroll->setWidget(card);
        // A window 600 high allows 380, one 820 high the full 460. The minimum follows a short
        // card but stops at 220, the lowest value the maximum can take, so the two cannot cross.
        scroll->setMaximumHeight(std::clamp(pnlDialogWindowSize(context).height() - 220, 220, 460));
        scroll->setMinimumHeight(std::min(card->sizeHint().height(), 220));
        column->addWidget(scroll, 1);
        error_ = pnlDialogText(QString(), TextStyle::bodySmall, TextColor::error, this);
        error_->setObjectName("pnl_statistics_lines_error");
        error_->hide();
        column->addWidget(error_);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        cancel = createButton(l.commonCancel(), ButtonVariant::text, {}, this);
        cancel->setObjectName("pnl_statistics_lines_cancel");
        confirm = createButton(l.commonConfirm(), ButtonVariant::filled, {}, this);
        confirm->setObjectName("pnl_statistics_lines_confirm");
        actions->addWidget(cancel);
        actions->addWidget(confirm);
        column->addLayout(actions);
    }

    // The result, or none (and the error shown) when the choice is refused.
    std::optional<PnlLineOptionsMap> confirmChoice() {
        const QString error = pnlLineChoiceError(l10nOrEnglish(this), lines_);
        error_->setText(error);
        error_->setVisible(!error.isEmpty());
        if (!error.isEmpty()) return std::nullopt;
        return lines_;
    }

    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;

private:
    QWidget* seriesRow(const AppLocalizations& l, PnlStatisticsLine line, bool percent, QWidget* parent) {
        // Builds names such as "period_percent", which keep the object names of the four rows and
        // their switches distinct.
        const QString key = QString::fromUtf8(storageName(line).data()) +
                            (percent ? QStringLiteral("_percent") : QStringLiteral("_amount"));
        const QString mode = percent ? l.dashboardPnlStatisticsPercent() : l.dashboardPnlStatisticsAmount();
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("pnl_statistics_line_row_") + key);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 8, 12, 8);
        h->setSpacing(8);
        const QString text = pnlLineLabel(l, line, period_) + QStringLiteral(" · ") + mode;
        auto* label = new QLabel(row);
        label->setTextFormat(Qt::PlainText);
        setTextStyle(label, TextStyle::bodyMedium);
        // With the ignored size policy a long label is cut off instead of widening the row and
        // pushing the switch out; the tooltip holds the full text.
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setText(text);
        label->setToolTip(text);
        h->addWidget(label, 1);
        const auto options = lines_.count(line) ? lines_[line] : PnlLineOptions{};
        auto* toggle = new CompactSwitch(
            percent ? options.percent : options.amount,
            [this, line, percent](bool value) { setMode(line, percent, value); }, mode, row);
        toggle->setObjectName(QStringLiteral("pnl_statistics_line_") + key);
        toggle->setAccessibleName(text);
        switches_[{line, percent}] = toggle;
        h->addWidget(toggle);
        return row;
    }

    // Stores the new mode, then sets the switch to match. An error on show refers to the earlier
    // choice, so a change takes it away; the next confirm checks afresh.
    void setMode(PnlStatisticsLine line, bool percent, bool value) {
        lines_ = pnlLinesWithMode(std::move(lines_), line, percent, value);
        switches_[{line, percent}]->setValue(value);
        error_->clear();
        error_->hide();
    }

    PnlLineOptionsMap lines_;
    PnlStatisticsPeriod period_;
    QLabel* error_ = nullptr;
    // Keyed by line and percent flag. The pointers do not own the switches, which belong to their
    // rows.
    std::map<std::pair<PnlStatisticsLine, bool>, CompactSwitch*> switches_;
};

}  // namespace

QFuture<std::optional<PnlLineOptionsMap>> showPnlLineSelectionDialog(QWidget* context, const PnlLineOptionsMap& lines,
                                                                     PnlStatisticsPeriod period) {
    PnlLineOptionsMap all = lines;
    // Fills in the lines the caller left out, so the result has an entry for each of
    // kPnlStatisticsLines.
    for (const auto line : kPnlStatisticsLines)
        if (!all.count(line)) all[line] = PnlLineOptions{};
    auto* content = new PnlLineSelectionContent(std::move(all), period, context);
    content->setFixedWidth(pnlDialogWidth(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = pnlDialogWidth(context)});
    dialog->setObjectName("PnlLineSelectionDialog");
    dialog->setAcceptButton(content->confirm);
    QPointer<AppDialog> guard(dialog);
    // Closing without a value gives an invalid QVariant, which pnlTypedResult reports as no
    // choice.
    QObject::connect(content->cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    QObject::connect(content->confirm, &QPushButton::clicked, dialog, [guard, content] {
        if (!guard) return;
        // Without a chosen map nothing is closed, and the future stays open for another try.
        if (const auto chosen = content->confirmChoice()) guard->done(QVariant::fromValue(*chosen));
    });
    return pnlTypedResult<PnlLineOptionsMap>(dialog);
}

}  // namespace qv
