/*
 * Shows one slice of the holdings weight widget with its value, share and members, and lets the
 * user edit its target as an amount or a percentage. The layout is built once; showSlice then
 * fills it for the slice under the cursor and runs again on each step to a neighbour. Typing in
 * one field rewrites the other, with syncing_ keeping the two handlers from answering each other.
 * A save goes through write, which updates targets_ and changed_ only after the repository has
 * succeeded. While saving_ is set, saving again, stepping, clearing and the dialog's own close
 * buttons are refused. Saving does not close the dialog; closing reports whether anything was
 * written.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_slice_dialog.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "features/dashboard/holdings_data/holdings_weight_target_rules.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_dialog_header.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/router/route_location.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// Saving and clearing both address the stored target by this key, so a clear removes what a save
// wrote only while the two share it.
const char* const kSliceDialogTargetKey = "weight";

// A figure of the slice on a faint wash of the widget's accent.
class SliceDialogSummaryTile : public QWidget {
public:
    // The tile shows only the caption at first; the owner fills the figure through value().
    // recolour reads value_, so it has to come after the label is created.
    SliceDialogSummaryTile(const char* objectName, const QString& caption, const QColor& accent, QWidget* parent)
        : QWidget(parent), accent_(accent) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
        column->setSpacing(2);
        auto* label = new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        setTextStyle(label, TextStyle::labelMedium);
        setTextColor(label, TextColor::onSurfaceVariant);
        column->addWidget(label);
        value_ = new QLabel(this);
        value_->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("_value"));
        value_->setTextFormat(Qt::PlainText);
        setTextStyle(value_, TextStyle::titleMedium);
        column->addWidget(value_);
        recolour();
    }
    QLabel* value() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        // The wash is stronger on dark themes, 18% against 9%. The colour is worked out at paint
        // time, so a tile without an accent of its own follows the theme's primary colour.
        paintDashboardCard(this, 12, withOpacity(accentOr(theme), theme.brightness == Brightness::dark ? 0.18 : 0.09));
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) recolour();
    }

private:
    QColor accentOr(const Theme& theme) const { return accent_.isValid() ? accent_ : theme.colors.primary; }
    void recolour() {
        const auto& theme = Theme::of(this);
        const QString css = QStringLiteral("font-weight: 700; color: %1;").arg(cssColor(textTone(theme, accentOr(theme))));
        // Setting a style sheet makes Qt polish the label again, so the same text is not set twice
        // when a style or palette event leaves the colour as it was.
        if (value_->styleSheet() != css) value_->setStyleSheet(css);
    }

    QColor accent_;
    QLabel* value_ = nullptr;
};

// Scrolls only what the window cannot hold: as tall as its content up to the window's height less the
// dialog's header, actions and margins.
class SliceDialogScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // setWidget takes ownership of the content and deletes any content set before.
    void setContent(QWidget* content) {
        setWidget(content);
        content->installEventFilter(this);
    }
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        if (QWidget* content = widget()) {
            // A window 700 high leaves room for 440, so content of 300 asks for 302 and content of
            // 600 is held at 440 and scrolls. A window 400 high would leave 140, which the lower
            // bound lifts to 160.
            const int room = window() ? std::max(160, window()->height() - 260) : 480;
            hint.setHeight(std::min(content->sizeHint().height() + 2, room));
        }
        return hint;
    }
    // The small floor lets the layout squeeze the area below its size hint when space is short,
    // while keeping 120 pixels of it in view.
    QSize minimumSizeHint() const override { return QSize(QScrollArea::minimumSizeHint().width(), 120); }

protected:
    // The content's layout changed (a line shown, the breakdown opened): measure again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // updateGeometry makes the surrounding layout ask for sizeHint again. The event still goes
        // on to the base class, which does its own resizing of the content.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// The outlined box of the target fields, in the outline colour of the theme it is drawn in.
class SliceDialogTargetBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor edge = theme.brightness == Brightness::dark ? theme.colors.outline : theme.colors.outlineVariant;
        if (theme.brightness == Brightness::dark) edge.setAlphaF(0.6);
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        // A one pixel line is drawn centred on its path, so the rectangle is pulled in by half a
        // pixel: for a width of 200 it runs from 0.5 to 199.5, and the stroke stays inside the
        // widget instead of being cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// Plain text format keeps markup characters in a holding's or account's name from being read as
// rich text.
QLabel* sliceDialogLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    return label;
}

// Ids go into one path segment: nothing but unreserved characters stays as it is.
std::string sliceDialogPathSegment(const std::string& id) {
    std::string out = encodeQueryComponent(id);
    // Query encoding writes a space as a plus, which in a path would be a literal plus, so "my
    // fund" goes from "my+fund" to "my%20fund". The search resumes at the replaced spot, and since
    // "%20" holds no plus the loop moves on and ends.
    for (std::size_t i = 0; (i = out.find('+', i)) != std::string::npos;) out.replace(i, 1, "%20");
    return out;
}

// Blank text and text that is not a number both give nothing, so the two change handlers treat
// them alike and empty the partner field.
std::optional<Decimal> sliceDialogFieldNumber(const QString& text) {
    const std::string trimmed = text.trimmed().toStdString();
    if (trimmed.empty()) return std::nullopt;
    return tryParseDecimal(trimmed);
}

}  // namespace

// An empty result means the slice has no page of its own, and openSubject then does nothing. A
// slice that has a subject and is not an asset is taken to be an account.
std::string holdingsWeightSubjectLocation(const HoldingsWeightSlice& slice) {
    const auto id = holdingsWeightSliceSubjectId(slice);
    if (!id) return {};
    return (slice.kind == HoldingsWeightSliceKind::asset ? "/assets/" : "/accounts/") + sliceDialogPathSegment(*id);
}

// Members are initialised in the order the class declares them, so setup_ has to stay declared
// before targets_ and total_, which read it. total_ is fixed from here on. buildLayout has to run
// before showSlice, which writes into the widgets it creates.
HoldingsWeightSliceDetailDialog::HoldingsWeightSliceDetailDialog(const HoldingsWeightSlice& tapped,
                                                                 const std::vector<HoldingsWeightSlice>& shown,
                                                                 HoldingsWeightSliceDialogSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), cursor_(holdingsWeightSliceCursor(tapped, shown)),
      targets_(setup_.targets), total_(setup_.metrics.total()) {
    setObjectName("holdings_weight_slice_dialog");
    buildLayout();
    showSlice();
}

HoldingsWeightSliceDetailDialog::~HoldingsWeightSliceDetailDialog() = default;

Decimal HoldingsWeightSliceDetailDialog::total() const { return total_; }

// Looks in targets_, not in the setup, so a target saved or cleared earlier in this dialog is seen
// at once, also after stepping away and back.
std::optional<Decimal> HoldingsWeightSliceDetailDialog::storedTarget() const {
    const auto it = targets_.find(currentSlice().id);
    return it == targets_.end() ? std::nullopt : std::optional<Decimal>(it->second);
}

// The budget line and the check in save both take their figure from here, so what the user reads
// and what is accepted rest on the same sum.
Decimal HoldingsWeightSliceDetailDialog::otherTargetTotal() const {
    return holdingsWeightOtherTargetTotal(setup_.metrics, targets_, currentSlice().id);
}

QString HoldingsWeightSliceDetailDialog::amountText() const { return amount_->text(); }
QString HoldingsWeightSliceDetailDialog::percentText() const { return percent_->text(); }

// Reads both fields at call time and caches nothing, so the lines built from it match what is
// typed at that moment.
std::optional<Decimal> HoldingsWeightSliceDetailDialog::parsedTarget() const {
    return holdingsWeightParsedTarget(amount_->text().toStdString(), percent_->text().toStdString(), total_);
}

// Creates the fixed widgets and leaves the texts that depend on the slice to showSlice. Read-only
// mode gets no clear, cancel or save button, and the editing mode no closing action at the bottom;
// those pointers have to be null then, because refreshButtons and fixTabOrder test them.
void HoldingsWeightSliceDetailDialog::buildLayout() {
    const auto& l = l10nOrEnglish(parentWidget());
    const QString currency = QString::fromStdString(setup_.metrics.displayCurrency);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(spacing::xl, spacing::lg, spacing::md, spacing::lg);
    column_->setSpacing(spacing::md);

    // Title row.
    const auto header = dashboardDialogHeader(spacing::xs);
    title_ = AppDialog::titleLabel(QString(), this);
    title_->setObjectName("holdings_weight_detail_title");
    title_->setWordWrap(true);
    header.titles->addWidget(title_);
    groupingLabel_ = sliceDialogLabel(holdingsWeightGroupingLabel(l, setup_.grouping), TextStyle::bodySmall, this);
    groupingLabel_->setObjectName("holdings_weight_detail_grouping");
    setTextColor(groupingLabel_, TextColor::onSurfaceVariant);
    header.titles->addWidget(groupingLabel_);
    // Named once the subject is known.
    open_ = header.addButton("open_in_new", QString(), "holdings_weight_detail_open", this);
    connect(open_, &QToolButton::clicked, this, [this] { openSubject(); });
    closeButton_ = header.addButton("close", l.commonClose(), "holdings_weight_detail_close", this);
    connect(closeButton_, &QToolButton::clicked, this, [this] { close(true); });
    column_->addLayout(header.row);

    // The rest scrolls when the window is short; the figures keep the right inset the close button leaves.
    auto* scroll = new SliceDialogScroll(this);
    scroll_ = scroll;
    scroll->setObjectName("holdings_weight_detail_scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the scroll area follows the focus instead of taking it.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The second selector reaches through the viewport to the content widget. With both
    // transparent, the dialog's own surface shows behind the tiles and the target box.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, spacing::md, 0);
    body->setSpacing(spacing::md);
    scroll->setContent(content);
    column_->addWidget(scroll, 1);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(spacing::md);
    auto* valueTile = new SliceDialogSummaryTile("holdings_weight_detail_value", l.dashboardHoldingsWeightAmount(),
                                                 setup_.accent, content);
    auto* shareTile = new SliceDialogSummaryTile("holdings_weight_detail_share", l.dashboardHoldingsWeightDetailShare(),
                                                 setup_.accent, content);
    valueTile_ = valueTile->value();
    shareTile_ = shareTile->value();
    tiles->addWidget(valueTile, 1);
    tiles->addWidget(shareTile, 1);
    body->addLayout(tiles);

    // The target box.
    auto* box = new SliceDialogTargetBox(content);
    box->setObjectName("holdings_weight_target_box");
    const auto& colors = Theme::of(parentWidget()).colors;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::md);
    boxColumn->setSpacing(spacing::sm);
    auto* boxHeader = new QHBoxLayout;
    boxHeader->setSpacing(spacing::sm);
    auto* icon = new IconLabel("track_changes", 18, box);
    icon->setColor(setup_.accent.isValid() ? setup_.accent : colors.primary);
    boxHeader->addWidget(icon, 0, Qt::AlignVCenter);
    auto* arcTitle = sliceDialogLabel(l.dashboardHoldingsWeightTargetArcTitle(), TextStyle::labelMedium, box);
    setTextColor(arcTitle, TextColor::onSurfaceVariant);
    arcTitle->setWordWrap(true);
    boxHeader->addWidget(arcTitle, 1, Qt::AlignVCenter);
    if (!setup_.readOnly) {
        clear_ = createIconButton("backspace", l.widgetTargetsClear(), box);
        clear_->setObjectName("holdings_weight_target_clear");
        clear_->setAccessibleName(l.widgetTargetsClear());
        clear_->setIconSize(QSize(18, 18));
        connect(clear_, &QToolButton::clicked, this, [this] { clearFields(); });
        boxHeader->addWidget(clear_, 0, Qt::AlignVCenter);
    }
    boxColumn->addLayout(boxHeader);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(spacing::sm);
    amount_ = new FormTextField(l.dashboardHoldingsWeightTargetAmount(), box);
    amount_->setObjectName("holdings_weight_target_amount_field");
    amount_->setSuffix(currency);
    percent_ = new FormTextField(l.dashboardHoldingsWeightTarget(), box);
    percent_->setObjectName("holdings_weight_target_percent_field");
    percent_->setSuffix(QStringLiteral("%"));
    // In read-only mode the fields still show the stored target and let it be selected. The input
    // hint only steers on-screen keyboards; letters can still arrive from a hardware keyboard and
    // are dealt with when the text is parsed.
    for (auto* field : {amount_, percent_}) {
        field->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->input()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->input()->setReadOnly(setup_.readOnly);
    }
    // textChanged fires for setText as well as for typing, so each handler's write to the other
    // field would call that field's handler in turn. Both handlers return at once while syncing_
    // is set.
    connect(amount_->input(), &QLineEdit::textChanged, this, [this](const QString& text) { onAmountChanged(text); });
    connect(percent_->input(), &QLineEdit::textChanged, this, [this](const QString& text) { onPercentChanged(text); });
    fields->addWidget(amount_, 3);
    auto* swap = new IconLabel("swap_horiz", 18, box);
    swap->setColor(colors.onSurfaceVariant);
    fields->addWidget(swap, 0, Qt::AlignVCenter);
    fields->addWidget(percent_, 2);
    boxColumn->addLayout(fields);

    delta_ = sliceDialogLabel(QString(), TextStyle::bodySmall, box);
    delta_->setObjectName("holdings_weight_target_delta");
    delta_->setWordWrap(true);
    boxColumn->addWidget(delta_);
    budget_ = sliceDialogLabel(QString(), TextStyle::bodySmall, box);
    budget_->setObjectName("holdings_weight_target_budget");
    budget_->setWordWrap(true);
    boxColumn->addWidget(budget_);
    errorLabel_ = sliceDialogLabel(QString(), TextStyle::bodySmall, box);
    errorLabel_->setObjectName("holdings_weight_target_error");
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, TextColor::error);
    boxColumn->addWidget(errorLabel_);
    body->addWidget(box);

    members_ = new QWidget(content);
    members_->setObjectName("holdings_weight_detail_breakdown");
    // rebuildMembers casts this widget's layout to a vertical box without a check, so it has to
    // stay a column. The same holds for navigation_, which has to stay a row for
    // rebuildNavigation.
    bareColumn(members_, spacing::xs);
    body->addWidget(members_);
    body->addStretch(1);

    // Actions, then the slice stepping.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    if (setup_.readOnly) {
        closeAction_ = createButton(l.commonClose(), ButtonVariant::filled, {}, this);
        closeAction_->setObjectName("holdings_weight_detail_close_action");
        connect(closeAction_, &QPushButton::clicked, this, [this] { close(true); });
        actions->addWidget(closeAction_);
    } else {
        // The prefix ends up in the buttons' object names. showHoldingsWeightSliceDetailDialog
        // looks up "holdings_weight_detail_Save" to make Enter save, so a new prefix has to be
        // changed there too.
        const auto buttons = createDialogSaveButtons(this, l.commonCancel(), l.commonSave(), "holdings_weight_detail_");
        cancel_ = buttons.cancel;
        saveButton_ = buttons.save;
        connect(cancel_, &QPushButton::clicked, this, [this] { close(true); });
        connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
        actions = buttons.row;
    }
    column_->addLayout(actions);
    navigation_ = new QWidget(this);
    navigation_->setObjectName("holdings_weight_detail_navigation");
    bareRow(navigation_, spacing::sm);
    column_->addWidget(navigation_);
}

// Fills the whole dialog for the slice under the cursor, at the start and after each step.
// refreshButtons walks the navigation's buttons, so it has to come after rebuildNavigation has
// made them.
void HoldingsWeightSliceDetailDialog::showSlice() {
    const auto& l = l10nOrEnglish(this);
    const auto& slice = currentSlice();
    const QString currency = QString::fromStdString(setup_.metrics.displayCurrency);
    title_->setText(holdingsWeightSliceLabel(l, slice));
    setAccessibleName(title_->text());
    const bool hasSubject = holdingsWeightSliceSubjectId(slice).has_value();
    open_->setVisible(hasSubject);
    const QString openTip =
        slice.kind == HoldingsWeightSliceKind::asset ? l.dashboardHoldingsViewAsset() : l.dashboardHoldingsViewAccount();
    open_->setToolTip(openTip);
    open_->setAccessibleName(openTip);
    valueTile_->setText(formatMoney(this, slice.value, currency));
    // The share is taken of the total of all slices: 22000 of 74400 gives about 0.2957. A total of
    // zero or below gives 0 instead of a division that has no useful result.
    const double share = total_.sign() > 0 ? slice.value.toDouble() / total_.toDouble() : 0.0;
    shareTile_->setText(formatHoldingsWeightPercent(this, share));
    resetTargetInputs();
    rebuildMembers();
    rebuildNavigation();
    refreshButtons();
    fixTabOrder();
}

// Puts the stored target back into both fields, replacing whatever was typed, and drops the last
// error. With a total of 74400 and a stored ratio of 0.28 the fields stand for 28 percent and
// 20832. Without a stored target both end up blank.
void HoldingsWeightSliceDetailDialog::resetTargetInputs() {
    const auto stored = storedTarget();
    syncing_ = true;
    percent_->setText(QString::fromStdString(holdingsWeightPercentText(stored)));
    amount_->setText(stored ? QString::fromStdString(holdingsWeightAmountText(holdingsWeightAmountFor(total_, *stored)))
                            : QString());
    syncing_ = false;
    error_.clear();
    refreshTargetLines();
}

// Typing 28 gives the ratio 0.28, and with a total of 74400 the amount becomes 20832. Blank or
// unreadable text, or a total that is not positive, empties the amount so that no old figure stays
// beside the new percentage. The field being typed in is not rewritten, which keeps its cursor in
// place.
void HoldingsWeightSliceDetailDialog::onPercentChanged(const QString& text) {
    if (syncing_) return;
    const auto percent = sliceDialogFieldNumber(text);
    syncing_ = true;
    if (!percent || total_.sign() <= 0)
        amount_->setText(QString());
    else
        amount_->setText(QString::fromStdString(
            holdingsWeightAmountText(holdingsWeightAmountFor(total_, pnlQuotient(*percent, Decimal(100), 12)))));
    syncing_ = false;
    error_.clear();
    refreshTargetLines();
}

// The mirror of onPercentChanged: 500 typed against a total of 2000 is the ratio 0.25 and fills in
// 25 percent. A total that is not positive has no ratio to offer, so the percentage goes blank.
void HoldingsWeightSliceDetailDialog::onAmountChanged(const QString& text) {
    if (syncing_) return;
    const auto amount = sliceDialogFieldNumber(text);
    syncing_ = true;
    if (!amount || total_.sign() <= 0)
        percent_->setText(QString());
    else
        percent_->setText(QString::fromStdString(holdingsWeightPercentText(holdingsWeightRatioForAmount(total_, *amount))));
    syncing_ = false;
    error_.clear();
    refreshTargetLines();
}

// Derives the lines under the fields from the typed text, not from the stored target, so they move
// with each keystroke. Callers set or clear error_ first, because this is where it reaches the
// screen.
void HoldingsWeightSliceDetailDialog::refreshTargetLines() {
    const auto& l = l10nOrEnglish(this);
    const auto& theme = Theme::of(this);
    const auto& slice = currentSlice();
    const auto target = parsedTarget();
    const auto amount = target ? holdingsWeightAmountFor(total_, *target) : std::nullopt;
    if (amount) {
        // The difference is target less current value, so a negative one means the slice holds
        // more than its target: 20832 - 22000 = -1168. A difference of exactly zero takes the
        // neutral colour instead of the accent.
        const Decimal delta = *amount - slice.value;
        delta_->setText(holdingsWeightDeltaText(l, formattingLocale(this), setup_.grouping, slice, delta,
                                                QString::fromStdString(setup_.metrics.displayCurrency)));
        const QColor colour = delta.isZero() ? theme.colors.onSurfaceVariant
                                             : textTone(theme, setup_.accent.isValid() ? setup_.accent : theme.colors.primary);
        delta_->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(cssColor(colour)));
    }
    delta_->setVisible(amount.has_value());

    // With no readable target the budget is worked out from the other slices alone, so this line
    // stays visible while the one above is hidden.
    const auto budget = holdingsWeightBudget(otherTargetTotal(), target);
    budget_->setText(l.dashboardHoldingsWeightTargetBudget(formatHoldingsWeightPercent(this, budget.allocated.toDouble()),
                                                           formatHoldingsWeightPercent(this, budget.remaining.toDouble())));
    budget_->setProperty("exceeded", budget.exceeded);
    budget_->setStyleSheet(budget.exceeded ? QStringLiteral("font-weight: 600; color: %1;").arg(cssColor(theme.colors.errorText))
                                           : QStringLiteral("color: %1;").arg(cssColor(theme.colors.onSurfaceVariant)));
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
}

// Brings the controls in line with saving_, so it has to be called after each change of that flag
// and after the navigation is rebuilt. Buttons marked navDisabled are left alone; otherwise the
// end of a save would switch on a button that is meant to stay off.
void HoldingsWeightSliceDetailDialog::refreshButtons() {
    open_->setEnabled(!saving_);
    closeButton_->setEnabled(!saving_);
    if (clear_) clear_->setEnabled(!saving_);
    if (cancel_) cancel_->setEnabled(!saving_);
    if (saveButton_) saveButton_->setBusy(saving_);
    for (auto* button : navigation_->findChildren<QPushButton*>())
        if (!button->property("navDisabled").toBool()) button->setEnabled(!saving_);
}

void HoldingsWeightSliceDetailDialog::rebuildMembers() {
    const auto& l = l10nOrEnglish(this);
    auto* column = static_cast<QVBoxLayout*>(members_->layout());
    // Taking an item out of the layout does not delete its widget. Deletion is deferred because
    // the click on the toggle leads here, and destroying a button while its own signal is being
    // delivered would crash; hiding it keeps it off the screen until then.
    while (auto* item = column->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto& slice = currentSlice();
    // With nothing to list, a plain heading and a note take the place of the toggle.
    if (slice.members.empty()) {
        auto* heading = sliceDialogLabel(l.dashboardHoldingsWeightDetailMembers(), TextStyle::titleSmall, members_);
        heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
        column->addWidget(heading);
        auto* empty = sliceDialogLabel(l.dashboardHoldingsWeightDetailEmpty(), TextStyle::bodySmall, members_);
        empty->setObjectName("holdings_weight_detail_members_empty");
        setTextColor(empty, TextColor::onSurfaceVariant);
        column->addWidget(empty);
        return;
    }
    auto* toggle = createButton(l.dashboardHoldingsWeightDetailMembers(), ButtonVariant::text,
                                membersExpanded_ ? "expand_less" : "expand_more", members_);
    toggle->setObjectName("holdings_weight_detail_members");
    // Right-to-left direction puts the arrow after the text. The layout reads the button's own
    // direction when it aligns it, so AlignLeft below would be mirrored to the right without
    // AlignAbsolute.
    toggle->setLayoutDirection(Qt::RightToLeft);
    toggle->setAccessibleDescription(membersExpanded_ ? l.commonClose() : QString());
    connect(toggle, &QPushButton::clicked, this, [this] { toggleMembers(); });
    column->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    // The rows are not created while the breakdown is closed; opening it rebuilds the section.
    if (!membersExpanded_) return;
    const QString currency = QString::fromStdString(setup_.metrics.displayCurrency);
    const bool positive = slice.value.sign() > 0;
    auto* rows = new QWidget(members_);
    rows->setObjectName("holdings_weight_detail_member_rows");
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(spacing::sm, 0, 0, 0);
    grid->setHorizontalSpacing(spacing::md);
    grid->setVerticalSpacing(spacing::xs);
    grid->setColumnStretch(0, 1);
    int row = 0;
    for (const auto& member : slice.members) {
        const QString label = member.isCash ? l.dashboardHoldingsWeightCash() : QString::fromStdString(member.label);
        auto* name = sliceDialogLabel(label, TextStyle::bodyMedium, rows);
        name->setObjectName("holdings_weight_member_label");
        // An explicit minimum replaces the one a label takes from its text, so a long name can be
        // cut short and leave the figures their space. The tooltip carries the full name.
        name->setMinimumWidth(40);
        name->setToolTip(label);
        // This share is of the slice, not of the portfolio: a member of 12500 in a slice of 25000
        // shows one half. A slice worth zero or less shows 0 for its members.
        const double share = positive ? member.value.toDouble() / slice.value.toDouble() : 0.0;
        auto* shareLabel = sliceDialogLabel(formatHoldingsWeightPercent(this, share), TextStyle::bodySmall, rows);
        setTextColor(shareLabel, TextColor::onSurfaceVariant);
        shareLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = sliceDialogLabel(formatMoney(this, member.value, currency), TextStyle::bodyMedium, rows);
        value->setObjectName("holdings_weight_member_value");
        value->setStyleSheet(QStringLiteral("font-weight: 700;"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(name, row, 0);
        grid->addWidget(shareLabel, row, 1);
        grid->addWidget(value, row, 2);
        ++row;
    }
    column->addWidget(rows);
}


void HoldingsWeightSliceDetailDialog::rebuildNavigation() {
    const auto& l = l10nOrEnglish(this);
    auto* row = static_cast<QHBoxLayout*>(navigation_->layout());
    // The focused button's name is noted before the old buttons go, because hiding a focused
    // widget moves the focus elsewhere and the name could no longer be found.
    QWidget* focused = QApplication::focusWidget();
    const QString focusedName = focused && navigation_->isAncestorOf(focused) ? focused->objectName() : QString();
    while (auto* item = row->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    navigation_->setVisible(cursor_.canSwitch());
    if (!cursor_.canSwitch()) return;
    // Each button is labelled with the slice it leads to. Its click handler outlives this
    // function, so it captures step by value, while the outer lambda may use references because it
    // runs only here. A click ends up back in this method through switchSlice, hence the deferred
    // deletion above.
    auto button = [&](int step) {
        const QString label = holdingsWeightSliceLabel(l, cursor_.slices[static_cast<std::size_t>(cursor_.indexAt(step))]);
        const QString tip = (step < 0 ? l.commonPrevious() : l.commonNext()) + QStringLiteral(": ") + label;
        auto* b = holdingsDetailNavButton(label, tip, step < 0, [this, step] { switchSlice(step); }, navigation_);
        b->setAccessibleName(tip);
        return b;
    };
    auto* previous = button(-1);
    auto* next = button(1);
    row->addWidget(previous, 1, Qt::AlignLeft);
    row->addWidget(next, 1, Qt::AlignRight);
    // Stepping by keyboard keeps the focus on the button that was pressed.
    if (!focusedName.isEmpty())
        (focusedName == previous->objectName() ? previous : next)->setFocus();
}

void HoldingsWeightSliceDetailDialog::fixTabOrder() {
    // Rebuilt controls join the end of the focus chain; put them back in reading order.
    QWidget* last = percent_->input();
    // A null control is skipped and last stays where it was, so the chain has no gap: in read-only
    // mode cancel_ and saveButton_ are passed over and closeAction_ follows directly.
    const auto follow = [&last](QWidget* next) {
        if (!next) return;
        setTabOrder(last, next);
        last = next;
    };
    follow(members_->findChild<QPushButton*>("holdings_weight_detail_members"));
    follow(cancel_);
    follow(saveButton_);
    follow(closeAction_);
    for (const char* name : {"holdings_nav_previous", "holdings_nav_next"})
        if (auto* button = navigation_->findChild<QPushButton*>(name); button && button->isVisibleTo(this)) follow(button);
}

// saving_ is handed to the index helper along with the step, and no index means no move. A step
// closes the breakdown, and showSlice replaces text that was typed but not saved with the new
// slice's stored target.
void HoldingsWeightSliceDetailDialog::switchSlice(int step) {
    const auto index = steppedEntryIndex(static_cast<int>(cursor_.slices.size()), cursor_.index, step, saving_);
    if (!index) return;
    cursor_.index = *index;
    membersExpanded_ = false;
    showSlice();
}

void HoldingsWeightSliceDetailDialog::toggleMembers() {
    membersExpanded_ = !membersExpanded_;
    rebuildMembers();
    fixTabOrder();
    if (auto* toggle = members_->findChild<QPushButton*>("holdings_weight_detail_members")) toggle->setFocus();
}

// Only empties the fields. The stored target goes away when the user then saves, since save takes
// two blank fields as a request to clear it.
void HoldingsWeightSliceDetailDialog::clearFields() {
    if (setup_.readOnly || saving_) return;
    syncing_ = true;
    amount_->setText(QString());
    percent_->setText(QString());
    syncing_ = false;
    error_.clear();
    refreshTargetLines();
}

// Sorts the input into clearing, refusing, nothing to do or writing. Once past the guard, each
// path ends in saveFinished, either here or in write, so a listener can wait for that signal
// whatever the outcome.
void HoldingsWeightSliceDetailDialog::save() {
    if (setup_.readOnly || saving_) return;
    const auto& l = l10nOrEnglish(this);
    const std::string a = amount_->text().trimmed().toStdString();
    const std::string p = percent_->text().trimmed().toStdString();
    // Two blank fields remove the target if there is one. Without a stored target there is nothing
    // to write, so only the signal is sent.
    if (a.empty() && p.empty()) {
        if (storedTarget()) {
            write(std::nullopt);
        } else {
            emit saveFinished();
        }
        return;
    }
    // The check gets the sum of the other targets, so it can refuse a weight that is valid alone
    // but too much beside them. That message names what is left; other refusals share one text.
    const auto check = validateHoldingsWeightTarget(a, p, total_, otherTargetTotal());
    if (check.check != HoldingsWeightTargetCheck::ok) {
        error_ = check.check == HoldingsWeightTargetCheck::exceeded
                     ? l.dashboardHoldingsWeightTargetExceeded(formatHoldingsWeightPercent(this, check.remaining.toDouble()))
                     : l.dashboardHoldingsWeightTargetInvalid();
        refreshTargetLines();
        emit saveFinished();
        return;
    }
    // An unchanged weight skips the repository and leaves changed_ as it was, so the caller is not
    // told of a change, yet the user sees the same confirmation. An ok result must carry a weight,
    // because it is dereferenced here without a test.
    if (const auto stored = storedTarget(); stored && *stored == *check.weight) {
        error_.clear();
        refreshTargetLines();
        AppToast::show(this, l.dashboardHoldingsTargetSaved());
        emit saveFinished();
        return;
    }
    write(check.weight);
}

// A weight is saved and an empty optional clears the stored target. The repository normally comes
// with the setup; the lookup here covers a dialog created without one.
void HoldingsWeightSliceDetailDialog::write(std::optional<Decimal> weight) {
    auto repository = setup_.repository;
    if (!repository) {
        if (auto* container = ProviderScope::of(this)) repository = container->read(widgetTargetRepositoryProvider);
    }
    // Copied before the write starts, because the completion needs the id that was written and
    // compares it with the slice shown by then.
    const std::string sliceId = currentSlice().id;
    if (!repository) {
        // No exception is thrown here; one is made only so that this case gets its text from the
        // same function as a failed write.
        error_ = failureText(std::make_exception_ptr(std::runtime_error("no database open")));
        refreshTargetLines();
        emit saveFinished();
        return;
    }
    // Set before refreshButtons, which reads it, and before the write starts, so a second click on
    // Save finds the guard closed.
    saving_ = true;
    refreshButtons();
    QFuture<void> done;
    if (weight) {
        // The saved record is not needed, and dropping it gives both branches a QFuture<void>. A
        // failed save skips this step, and its exception travels on to the completion below.
        done = repository->save(setup_.logicalId, sliceId, kSliceDialogTargetKey, *weight, std::string("ratio"))
                   .then([](const WidgetTargetRecord&) {});
    } else {
        done = repository->clear(setup_.logicalId, sliceId, kSliceDialogTargetKey);
    }
    // The repository stays alive until the write comes back, even when the dialog is gone by then.
    whenFinished(done, this, [this, repository, sliceId, weight](const QFuture<void>& finished) {
        // Reset before success and failure part ways; otherwise a failed write would leave the
        // dialog locked.
        saving_ = false;
        try {
            // The future has already finished, so waiting does not block; it rethrows an exception
            // the write left behind. The copy is there because waitForFinished cannot be called on
            // a const future.
            QFuture<void> copy = finished;
            copy.waitForFinished();
        } catch (...) {
            error_ = failureText(std::current_exception());
            refreshButtons();
            refreshTargetLines();
            emit saveFinished();
            return;
        }
        // Reached only after success, so after a failure targets_ still holds what was last known
        // to be stored and the typed text stays for another try.
        if (weight)
            targets_[sliceId] = *weight;
        else
            targets_.erase(sliceId);
        changed_ = true;
        error_.clear();
        refreshButtons();
        // The fields show the stored target in its canonical form (when the saved slice is still shown).
        if (currentSlice().id == sliceId) resetTargetInputs();
        else refreshTargetLines();
        AppToast::show(this, l10nOrEnglish(this).dashboardHoldingsTargetSaved());
        emit saveFinished();
    });
}

// close refuses while a write is running, so the same test comes first here; without it the route
// would open with the dialog still in front.
void HoldingsWeightSliceDetailDialog::openSubject() {
    if (saving_) return;
    const std::string location = holdingsWeightSubjectLocation(currentSlice());
    if (location.empty()) return;
    // Copied out before closing, because the dialog's end can destroy this object and setup_ with
    // it. After close only the local values are used.
    auto push = setup_.push;
    close(false);
    if (push) push(location);
}

// With a result, the caller learns whether any write succeeded while the dialog was open, so
// Cancel after an earlier save still reports true. Without one it gets an empty QVariant, which
// sets leaving for the subject's page apart from a plain close.
void HoldingsWeightSliceDetailDialog::close(bool withResult) {
    if (saving_) return;
    if (auto* dialog = AppDialog::of(this)) dialog->done(withResult ? QVariant(changed_) : QVariant());
}

void HoldingsWeightSliceDetailDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A set title_ shows that the layout has been started. The fields are left out on purpose of
    // this refresh, so a target typed but not saved survives a change of language. refreshButtons
    // comes last because the new navigation buttons have to be disabled again if a write is
    // running.
    if (event->type() == QEvent::LanguageChange && title_) {
        const auto& l = l10nOrEnglish(this);
        groupingLabel_->setText(holdingsWeightGroupingLabel(l, setup_.grouping));
        title_->setText(holdingsWeightSliceLabel(l, currentSlice()));
        refreshTargetLines();
        rebuildMembers();
        rebuildNavigation();
        refreshButtons();
    }
}

QFuture<QVariant> showHoldingsWeightSliceDetailDialog(QWidget* anchor, const HoldingsWeightSlice& tapped,
                                                      const std::vector<HoldingsWeightSlice>& shown,
                                                      HoldingsWeightSliceDialogSetup setup) {
    const int screen = anchor && anchor->window() ? anchor->window()->width() : 480;
    // A window 420 wide gives 340, one 1000 wide is held at 400, and one 300 wide would give 220
    // and is raised to 240. Minimum and maximum are both set to this below, so the width does not
    // change from slice to slice.
    const int width = std::clamp(screen - 80, 240, 400);
    if (!setup.repository)
        if (auto* container = ProviderScope::of(anchor)) setup.repository = container->read(widgetTargetRepositoryProvider);
    // Read before setup is moved into the dialog, since a moved-from object should not be relied
    // on afterwards.
    const bool readOnly = setup.readOnly;
    auto* content = new HoldingsWeightSliceDetailDialog(tapped, shown, std::move(setup), anchor);
    content->setMinimumWidth(width);
    content->setMaximumWidth(width);
    AppDialog* dialog = AppDialog::show(anchor, content, {.barrierDismissible = true, .maxWidth = width});
    dialog->setObjectName("holdings_weight_slice_dialog_host");
    // Enter saves (read-only: closes) unless a focused button takes it.
    const char* accept = readOnly ? "holdings_weight_detail_close_action" : "holdings_weight_detail_Save";
    // The button is found by the object name buildLayout gave it. A name that no longer matches
    // raises no error; Enter would just have no accept button.
    if (auto* button = content->findChild<QAbstractButton*>(accept)) dialog->setAcceptButton(button);
    // The first thing to type in is the target.
    if (!readOnly)
        if (auto* field = content->findChild<FormTextField*>("holdings_weight_target_percent_field"))
            field->input()->setFocus();
    // Completes with a bool when the dialog closes through its own buttons and with an empty
    // QVariant when the user leaves for the subject's page.
    return dialog->result();
}

}  // namespace qv
