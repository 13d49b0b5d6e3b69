/*
 * Shows one day of the daily P&L in a dialog and steps to the days beside it. The free functions
 * at the end wrap the content widget in an AppDialog, and its constructor starts the first load. A
 * load runs the loader on a worker for the day and both neighbours, then stores the three results
 * and swaps in a newly built body. Whether a neighbour has a detail decides if its button works,
 * and a press leads through shiftDay back to load. busy_ blocks steps during a load, and
 * generation_ discards results that have been overtaken.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_day_detail_dialog.h"

#include "core/async/continue_on.h"
#include <QFuture>
#include <QVariant>
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/data_table.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "core/widgets/text_table_model.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_dialog_header.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Rows shown before the list scrolls inside the dialog.
constexpr int kDayDetailVisibleRows = 8;

// A summary figure on a faint wash of the widget's accent.
class DayDetailTile : public QWidget {
public:
    // Label and value are also set as the tile's accessible name and description, so the figure
    // can be read from the tile itself. They are fixed at construction; a new day gets new tiles.
    DayDetailTile(const char* objectName, const QString& label, const QString& value, const QColor& valueColor,
                  const QColor& accent, QWidget* parent)
        : QWidget(parent), accent_(accent) {
        setObjectName(objectName);
        setAccessibleName(label);
        setAccessibleDescription(value);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        column->setSpacing(spacing::xs);
        auto* caption = new QLabel(label, this);
        caption->setTextFormat(Qt::PlainText);
        setTextStyle(caption, TextStyle::labelMedium);
        setTextColor(caption, TextColor::onSurfaceVariant);
        column->addWidget(caption);
        value_ = new QLabel(value, this);
        // The value label takes the tile's name plus a suffix, for example
        // "daily_pnl_detail_pnl_value", so that it can be found apart from the tile.
        value_->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("_value"));
        value_->setTextFormat(Qt::PlainText);
        setTextStyle(value_, TextStyle::titleMedium);
        // Weight and colour over the kit's text style, which the style sheet sets.
        value_->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(cssColor(valueColor)));
        column->addWidget(value_);
    }
    QLabel* value() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        // An invalid accent means none was chosen: the fill then falls back to the primary colour
        // and the border to the outline colour. Both are read from the theme at each paint. The
        // alpha set below replaces whatever alpha the accent had.
        QColor fill = accent_.isValid() ? accent_ : theme.colors.primary;
        fill.setAlphaF(theme.brightness == Brightness::dark ? 0.16 : 0.08);
        QColor border = accent_.isValid() ? accent_ : theme.colors.outlineVariant;
        border.setAlphaF(0.25);
        paintDashboardCard(this, 12, fill, border);
    }

private:
    QColor accent_;
    QLabel* value_ = nullptr;
};

// The contributions: figures as wide as their widest value, the label taking the rest of the width.
class DayDetailTable : public DataTable {
public:
    using DataTable::DataTable;

    // Measures the figure columns over every row (a day has one row per asset held).
    void fitFigures() {
        // A default option is enough, as only the size hint is wanted. Column 0 is left out of the
        // loop because fitLabel gives it what the figures leave over, so it must run after their
        // widths are set. The model has to be in place before this is called.
        const QStyleOptionViewItem option;
        for (const int column : {1, 2}) {
            int width = 0;
            for (int row = 0; row < model()->rowCount(); ++row)
                width = std::max(width, itemDelegate()->sizeHint(option, model()->index(row, column)).width());
            // A little slack: the figures are measured and drawn in fonts the style sheet may still adjust.
            setColumnWidth(column, width + spacing::xs);
        }
        fitLabel();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        DataTable::resizeEvent(event);
        // The figure widths depend on content and not on the table's size, so only the label
        // follows a resize. That includes the narrower viewport when a vertical scroll bar
        // appears.
        fitLabel();
    }
    // The table measures itself again on a style or font change (header included); measure after it.
    void changeEvent(QEvent* event) override {
        DataTable::changeEvent(event);
        // A style or font event can arrive before the table has a model, and fitFigures reads the
        // model without a check of its own.
        if (model() && (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)) fitFigures();
    }

private:
    // A viewport of 300 with figures of 90 and 60 leaves 150 for the label. With a viewport of 180
    // only 30 would be left, so the floor of 48 applies.
    void fitLabel() { setColumnWidth(0, std::max(48, viewport()->width() - columnWidth(1) - columnWidth(2))); }
};

QLabel* dayDetailLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel would guess the format and could render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    return label;
}

// |amount| over the gross, rounded to six fractional digits; 0 when the gross is not positive.
double dayDetailShare(const Decimal& amount, const Decimal& gross) {
    // Written as a negated comparison so that zero and negative both return here, before the
    // division. Below, the sign of the amount is dropped: a loss of 20 in a gross of 60 gives
    // 0.333333, the same as a gain of 20.
    if (!(gross > Decimal(0))) return 0;
    const double share = amount.abs().toDouble() / gross.toDouble();
    return std::round(share * 1e6) / 1e6;
}

}  // namespace

// Carries the three days from the worker to the dialog as one result, so they arrive together or
// not at all. An empty optional means that day has no detail, which is not an error.
struct DailyPnlDayDetailDialog::Details {
    std::optional<DailyPnlDayDetail> previous, day, next;
};

DailyPnlDayDetailLoader dailyPnlDayDetailLoader(const DailyPnlCalendarRequest& request,
                                                std::shared_ptr<const KernelResult> result) {
    // The request is copied and the kernel result is held by shared pointer, so the loader keeps
    // alive what it reads even if the caller's objects go away while a worker is running.
    return [request, result = std::move(result)](const DateTime& day) -> std::optional<DailyPnlDayDetail> {
        if (!result) return std::nullopt;
        return buildDailyPnlDayDetail(day, request, *result);
    };
}

// Only year, month and day of |date| are kept, so 14:00 on March 5 becomes that day's local
// midnight.
DailyPnlDayDetailDialog::DailyPnlDayDetailDialog(QColor accent, const DateTime& date, DailyPnlDayDetailLoader loader,
                                                 QWidget* parent)
    : QWidget(parent), accent_(accent), date_(DateTime::local(date.year(), date.month(), date.day())),
      loader_(std::move(loader)) {
    setObjectName("daily_pnl_detail_dialog");
    const auto& l = l10nOrEnglish(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::xl, spacing::lg, spacing::md, spacing::lg);
    column->setSpacing(spacing::lg);

    const auto header = dashboardDialogHeader(spacing::sm);
    title_ = AppDialog::titleLabel(QString(), this);
    title_->setObjectName("daily_pnl_detail_title");
    header.titles->addWidget(title_);
    currency_ = dayDetailLabel(QString(), TextStyle::bodySmall, this);
    currency_->setObjectName("daily_pnl_detail_currency");
    setTextColor(currency_, TextColor::onSurfaceVariant);
    header.titles->addWidget(currency_);
    auto* close = header.addButton("close", l.commonClose(), "daily_pnl_detail_close", this);
    // The surrounding dialog is looked up at click time, because this widget is built before it is
    // put into one. Outside an AppDialog the button does nothing.
    connect(close, &QToolButton::clicked, this, [this] {
        if (auto* dialog = AppDialog::of(this)) dialog->done();
    });
    column->addLayout(header.row);

    auto* holder = new QWidget(this);
    stack_ = new QStackedLayout(holder);
    column->addWidget(holder, 1);
    // The figures and buttons keep their right inset; the header's close button sits closer to the edge.
    holder->setContentsMargins(0, 0, spacing::md, 0);
    // Must stay last: load writes the title and puts the spinner into the stack, so both have to
    // exist by now.
    load(date_);
}

DailyPnlDayDetailDialog::~DailyPnlDayDetailDialog() = default;

// Moves the dialog to |day| at once and fetches its details in the background. Until they arrive,
// date_ and the title already name the new day, while detail_, previous_ and next_ still belong to
// the one before.
void DailyPnlDayDetailDialog::load(const DateTime& day) {
    date_ = day;
    busy_ = true;
    // Each load remembers its own number. If load 2 starts while load 1 runs, the result of load 1
    // finds 1 != 2 and is dropped, and busy_ stays set until load 2 is done.
    const int generation = ++generation_;
    title_->setText(formatDaySkeleton(this, date_.epochDay(), "yMMMEd"));
    setAccessibleName(title_->text());
    if (showing_ != Showing::loaded) {
        // The first load (or a retry) shows a spinner; stepping keeps the old day until the new one is in.
        showing_ = Showing::loading;
        auto* box = new QWidget;
        box->setObjectName("daily_pnl_detail_loading");
        box->setMinimumHeight(240);
        auto* v = new QVBoxLayout(box);
        v->addWidget(new ProgressSpinner(28, box), 0, Qt::AlignCenter);
        box->setAccessibleName(l10nOrEnglish(this).commonLoading());
        replaceBody(box);
    }
    const DateTime before = dailyPnlShiftDay(day, -1);
    const DateTime after = dailyPnlShiftDay(day, 1);
    // The lambda copies the loader and the dates and does not capture the dialog, so the worker
    // touches no widget. The braces run the three calls in order, and an exception from any of
    // them fails the whole load, even if only a neighbour's detail could not be built.
    auto future = QtConcurrent::run([loader = loader_, before, day, after] {
        return Details{loader(before), loader(day), loader(after)};
    });
    whenFinished(future, this, [this, generation](const QFuture<Details>& done) {
        if (generation != generation_) return;  // a newer load owns the screen
        // Cleared before the result is read, so a failed load does not leave the dialog blocked.
        busy_ = false;
        try {
            // Rethrows here what the loader threw on the worker. The members below are assigned
            // only after this succeeds, so after a failure they keep earlier values and showing_
            // tells whether they belong to date_.
            auto details = done.result();
            previous_ = std::move(details.previous);
            detail_ = std::move(details.day);
            next_ = std::move(details.next);
            showing_ = Showing::loaded;
            // Inside the try block too, so an exception while building the body also ends in the
            // error state.
            showDetails();
        } catch (...) {
            showing_ = Showing::error;
            showError();
        }
        // Sent after the body has been swapped, so a listener sees the final showing(). A dropped
        // load returns above and sends nothing.
        emit loaded();
    });
}

void DailyPnlDayDetailDialog::shiftDay(int delta) {
    // While a load runs, previous_ and next_ describe the neighbours of the old day, so a step
    // from the new date_ could not be checked against them.
    if (busy_ || showing_ != Showing::loaded) return;
    if ((delta < 0 && !previous_) || (delta > 0 && !next_) || delta == 0) return;
    // Only the sign of |delta| counts: -3 also goes back a single day. The load then fetches the
    // neighbours of the new day.
    load(dailyPnlShiftDay(date_, delta < 0 ? -1 : 1));
}

// Puts |next| on screen, hands it to the stack and disposes of the body it replaces. On the first
// call there is no old body, and just the new one is added.
void DailyPnlDayDetailDialog::replaceBody(QWidget* next) {
    QWidget* old = body_;
    // Has to be asked before the switch, because hiding the old body takes the focus away from its
    // controls.
    const bool hadFocus = old && old->isAncestorOf(QApplication::focusWidget());
    body_ = next;
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    // The focus never stays behind on a control that is going away.
    if (hadFocus)
        if (auto* close = findChild<QWidget*>("daily_pnl_detail_close")) close->setFocus();
    // Deferred because the call can come from a control inside the old body: the retry button
    // leads through load to here, and deleting at once would destroy it while its click is still
    // being handled.
    if (old) old->deleteLater();
}

void DailyPnlDayDetailDialog::showError() {
    const auto& l = l10nOrEnglish(this);
    currency_->clear();
    auto* error = new ErrorState(l.dashboardDailyPnlError(), [this] {
        showing_ = Showing::error;
        load(date_);
    });
    error->setObjectName("daily_pnl_detail_error");
    error->setMinimumHeight(250);
    replaceBody(error);
    // Comes after replaceBody, which may just have moved the focus to the close button; a retry is
    // the likelier next step.
    if (auto* retry = error->action()) retry->setFocus();
}

void DailyPnlDayDetailDialog::showDetails() {
    // The name is kept, not the pointer, because the new body holds different widgets under the
    // same names. Stepping forward onto the last day with data finds the next button disabled, and
    // the focus stays on the close button. If the focus was in the header, the name is not found
    // in the body and nothing moves.
    QWidget* focused = focusWidget();
    const QString focusedName = focused ? focused->objectName() : QString();
    auto* body = buildBody();
    replaceBody(body);
    // Stepping by keyboard keeps the focus on the button that was pressed while it can still be pressed.
    if (!focusedName.isEmpty())
        if (auto* again = body->findChild<QWidget*>(focusedName); again && again->isEnabled()) again->setFocus();
}

// Builds a complete body from detail_, previous_, next_ and date_, and also updates the currency
// in the header. The body has no parent until replaceBody adds it to the stack, so theme, language
// and format lookups go through the dialog.
QWidget* DailyPnlDayDetailDialog::buildBody() {
    const auto& l = l10nOrEnglish(this);
    const QString code = detail_ ? QString::fromStdString(detail_->displayCurrency) : QString();
    currency_->setText(code);

    auto* body = new QWidget;
    body->setObjectName("daily_pnl_detail_body");
    auto* column = bareColumn(body, 0);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(spacing::md);
    // A missing figure and a zero are different: without a value the tile shows a dash, while zero
    // is formatted like any other amount.
    const std::optional<Decimal> pnl = detail_ ? detail_->pnl : std::nullopt;
    const std::optional<Decimal> percent = detail_ ? detail_->percent : std::nullopt;
    const QString pnlText = pnl ? formatMoney(this, pnl, code, MoneyFormat{.signedValue = true}) : QStringLiteral("—");
    const QString percentText =
        percent ? formatPercent(this, percent->toDouble(), PercentFormat{.decimalDigits = 2, .signedValue = true})
                : QStringLiteral("—");
    tiles->addWidget(new DayDetailTile("daily_pnl_detail_pnl", l.dashboardDailyPnlDetailPnl(), pnlText,
                                       gainColor(this, pnl), accent_, body),
                     1);
    // The 2 matches the decimal digits of percentText above, so that tone and text work from the
    // same precision; change them together.
    tiles->addWidget(new DayDetailTile("daily_pnl_detail_change", l.dashboardDailyPnlDetailChange(), percentText,
                                       percentGainColor(this, percent, 2), accent_, body),
                     1);
    column->addLayout(tiles);
    if (detail_ && detail_->unpriced) {
        auto* note = dayDetailLabel(QStringLiteral("ⓘ ") + l.dashboardDailyPnlPartialNote(), TextStyle::bodySmall, body);
        note->setObjectName("daily_pnl_detail_partial_note");
        note->setWordWrap(true);
        setTextColor(note, TextColor::tertiary);
        column->addSpacing(spacing::sm);
        column->addWidget(note);
    }
    column->addSpacing(spacing::lg);

    auto* header = new QHBoxLayout;
    header->setSpacing(spacing::sm);
    auto* heading = dayDetailLabel(l.dashboardDailyPnlDetailContributions(), TextStyle::titleSmall, body);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1, Qt::AlignBottom);
    auto* caption = dayDetailLabel(l.dashboardDailyPnlContributionWeight(), TextStyle::labelMedium, body);
    setTextColor(caption, TextColor::onSurfaceVariant);
    caption->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    header->addWidget(caption, 0, Qt::AlignBottom);
    column->addLayout(header);
    column->addSpacing(spacing::xs);

    if (!detail_ || detail_->contributions.empty()) {
        auto* empty = dayDetailLabel(l.dashboardDailyPnlDetailEmpty(), TextStyle::bodySmall, body);
        empty->setObjectName("daily_pnl_detail_empty");
        setTextColor(empty, TextColor::onSurfaceVariant);
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(72);
        column->addWidget(empty);
    } else {
        const Decimal gross = detail_->grossContribution();
        std::vector<std::vector<TextCell>> rows;
        rows.reserve(detail_->contributions.size());
        for (const auto& row : detail_->contributions) {
            // The row that gathers the rest gets a translated name here, in place of the label
            // from the builder.
            const QString label =
                row.isOther ? l.dashboardDailyPnlDetailOther() : QString::fromStdString(row.label);
            // The weight is a share of the gross and carries no sign; whether the asset gained or
            // lost shows in the amount column alone.
            const double share = dayDetailShare(row.amount, gross);
            // Toned as shown, with one decimal: "+$0.0" is no gain.
            const double sign = shownSign(row.amount, 1);
            rows.push_back({TextCell(label, {}, {}, {}, label),
                            TextCell(formatMoney(this, row.amount, code,
                                                 MoneyFormat{.decimalDigits = 1, .signedValue = true}),
                                     row.amount.toDouble(), {}, sign),
                            TextCell(formatPercent(this, share, PercentFormat{.decimalDigits = 1}), share)});
        }
        // The body owns the model as well as the table, so both go when the body is replaced.
        auto* model = new TextTableModel({l.commonAsset(), l.commonAmount(), l.dashboardDailyPnlContributionWeight()},
                                         body);
        model->setRows(std::move(rows));
        auto* table = new DayDetailTable(body);
        table->setObjectName("daily_pnl_detail_rows");
        table->setAccessibleName(l.dashboardDailyPnlDetailContributions());
        table->setSourceModel(model);
        table->setColumnKind(1, DataTable::Column::gain);
        table->setColumnKind(2, DataTable::Column::number);
        // The heading above names the list; rows keep the builder's order.
        table->horizontalHeader()->hide();
        // A stretched last section would override the width that fitFigures sets for column 2.
        table->horizontalHeader()->setStretchLastSection(false);
        // On the dialog's own surface, like the tiles above it.
        table->setStyleSheet(QStringLiteral("QTableView { background: transparent; border: none; }"));
        table->setSortingEnabled(false);
        table->setFrameShape(QFrame::NoFrame);
        // Runs after the model and the column kinds are set, since the widths are measured from
        // the cells as they will be drawn.
        table->fitFigures();
        const int count = static_cast<int>(detail_->contributions.size());
        const bool scrolls = count > kDayDetailVisibleRows;
        // Three rows give a table three rows high and twelve give one eight rows high that
        // scrolls. The 2 is a little extra height on top of the rows.
        table->setFixedHeight(std::min(count, kDayDetailVisibleRows) * DataTable::kRowHeight + 2);
        table->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Only a list that scrolls needs the keyboard; otherwise Tab goes from button to button.
        table->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
        column->addWidget(table);
    }
    column->addSpacing(spacing::md);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    auto navButton = [&](int delta) {
        const bool has = delta < 0 ? previous_.has_value() : next_.has_value();
        // Used for the button's texts only; shiftDay works out the target again from date_ when
        // the button is pressed.
        const DateTime day = dailyPnlShiftDay(date_, delta);
        const QString label = has ? formatDaySkeleton(this, day.epochDay(), "MMMd") : QString();
        const QString tooltip = has ? formatDaySkeleton(this, day.epochDay(), "yMMMEd") : QString();
        std::function<void()> pressed;
        if (has) pressed = [this, delta] { shiftDay(delta); };
        auto* button = holdingsDetailNavButton(label, tooltip, delta < 0, pressed, body);
        button->setObjectName(delta < 0 ? "daily_pnl_detail_prev_day" : "daily_pnl_detail_next_day");
        // A button without a neighbour has no date to announce, so it falls back to the plain word
        // for previous or next.
        button->setAccessibleName(has ? tooltip : (delta < 0 ? l.commonPrevious() : l.commonNext()));
        button->setEnabled(has);
        return button;
    };
    actions->addWidget(navButton(-1));
    actions->addStretch(1);
    actions->addWidget(navButton(1));
    column->addLayout(actions);
    return body;
}

void DailyPnlDayDetailDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are formatted when the body is built, so a new language needs a new body. The
    // title is set separately because showDetails leaves it to load.
    if (event->type() == QEvent::LanguageChange && showing_ == Showing::loaded) {
        title_->setText(formatDaySkeleton(this, date_.epochDay(), "yMMMEd"));
        showDetails();
    }
}

QFuture<QVariant> showDailyPnlDayDetailDialog(QColor accent, QWidget* context, const DateTime& date,
                                              DailyPnlDayDetailLoader loader) {
    const int screen = context && context->window() ? context->window()->width() : 480;
    // A window 1200 wide gives 1120, cut to 400; one 300 wide gives 220, raised to 240. Without a
    // window the assumed 480 gives exactly 400.
    const int width = std::clamp(screen - 80, 240, 400);
    auto* content = new DailyPnlDayDetailDialog(accent, date, std::move(loader), context);
    // Equal minimum and maximum fix the width, so stepping between days with longer or shorter
    // texts does not resize the dialog sideways.
    content->setMinimumWidth(width);
    content->setMaximumWidth(width);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = width});
    // Enter closes the dialog unless a focused button takes it.
    if (auto* close = content->findChild<QAbstractButton*>("daily_pnl_detail_close")) dialog->setAcceptButton(close);
    return dialog->result();
}

QFuture<QVariant> showDailyPnlDayDetailDialog(QColor accent, QWidget* context, const DateTime& date,
                                              const DailyPnlCalendarRequest& request,
                                              std::shared_ptr<const KernelResult> result) {
    return showDailyPnlDayDetailDialog(accent, context, date, dailyPnlDayDetailLoader(request, std::move(result)));
}

}  // namespace qv
