/*
 * Shows a dashboard card of up to four shortcut tiles and carries out the one that is clicked.
 * build() turns the stored props into a list of functions and fills a two by two grid with painted
 * cells, blanks or an empty message. A click on a live cell goes to tap(), which leaves edit mode
 * and then navigates, locks the app or opens a picker through the callbacks of the context. The
 * constructor calls build() itself only for a preview. The app lock state is the one input that
 * makes a later build() replace the cells.
 */
#include "features/dashboard/presentation/widgets/quick_functions_dashboard_widget.h"

#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/app_lock_controller.h"
#include "portfolio/presentation/base_currency_picker.h"

#include <QGridLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

namespace qv {

using F = DashboardQuickFunction;

// The last enumerator breaks out to the final return, so a value outside the enum also gets a
// label and the function has no path without a return. The switch has no default, which lets
// compilers warn when a new enumerator is not handled.
QString quickFunctionLabel(const AppLocalizations& l, F f) {
    switch (f) {
        case F::addTransaction: return l.dashboardQuickAddAction();
        case F::importActivities: return l.importTitle();
        case F::lockNow: return l.settingsLockNow();
        case F::accounts: return l.settingsAccounts();
        case F::baseCurrency: return l.settingsBaseCurrency();
        case F::dataSync: return l.dashboardDataSyncWidgetTitle();
        case F::mailRecords: return l.dashboardQuickFunctionsMailRecords();
        case F::parseMailText: break;
    }
    return l.dashboardQuickFunctionsParseMail();
}

// Built like quickFunctionLabel(): parseMailText and values outside the enum share the final
// return. The names are plain ASCII literals, so the cell can convert them with fromLatin1 and the
// pointer stays valid for the whole run.
const char* quickFunctionIcon(F f) {
    switch (f) {
        case F::addTransaction: return "edit_note";
        case F::importActivities: return "upload_file";
        case F::lockNow: return "lock_clock";
        case F::accounts: return "account_balance_wallet";
        case F::baseCurrency: return "currency_exchange";
        case F::dataSync: return "sync_alt";
        case F::mailRecords: return "mark_email_unread";
        case F::parseMailText: break;
    }
    return "auto_awesome";
}

namespace {

// The accent of the widget: its stored text, else the theme's primary colour (read when painting).
QColor quickAccent(const QWidget* widget, const std::optional<std::string>& accent) {
    // Text that gives no colour falls through to the theme just as a missing accent does. fromRgba
    // keeps the alpha bits, which the QRgb constructor of QColor would ignore.
    if (const auto rgba = parseDashboardAccent(accent)) return QColor::fromRgba(*rgba);
    return Theme::of(widget).colors.primary;
}

// One shortcut: a 36 px tile with the icon above its label, centred in the cell and clipped to it.
class QuickFunctionCell : public HoverButton {
public:
    // The enabled flag changes only how the cell is painted. The button itself stays enabled, so a
    // dimmed lock cell still sends its click and tap() can tell the user that the app lock is
    // needed.
    QuickFunctionCell(F function, QString label, std::optional<std::string> accent, bool enabled, QWidget* parent)
        : HoverButton(parent), function_(function), accent_(std::move(accent)), enabled_(enabled) {
        setText(label);
        setAccessibleName(label);
        setToolTip(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A low minimum lets the grid squeeze the cell below the size of its content; paintEvent()
        // then clips what does not fit.
        setMinimumSize(24, 24);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& colors = Theme::of(this).colors;
        const QColor colour = enabled_ ? quickAccent(this, accent_) : colors.onSurfaceVariant;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(rect());
        // The painter's opacity multiplies into everything drawn after this, the tile, icon and
        // label alike, until the focus ring sets it back to 1.
        if (!enabled_) p.setOpacity(0.45);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(colour, 0.06));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        }
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::DemiBold);
        const QFontMetrics fm(f);
        // Tile, gap and one line of text. With a 16 px line that is 56, so in a cell 100 px high
        // the tile starts at 22 and the label at 62.
        const int contentHeight = 36 + 4 + fm.height();
        // A cell shorter than its content starts at 0 instead of a negative offset, so the icon
        // stays visible and the label is what gets cut off.
        const int top = std::max(0, (height() - contentHeight) / 2);
        const QRectF tile((width() - 36) / 2.0, top, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(colour, enabled_ ? 0.14 : 0.08));
        p.drawRoundedRect(tile, 10, 10);
        // The icon is rendered once and kept until the colour differs, which happens when the
        // theme changes under a cell that uses a theme colour.
        if (pixmap_.isNull() || pixmapColor_ != colour) {
            pixmap_ = material_icons::icon(QString::fromLatin1(quickFunctionIcon(function_)), colour).pixmap(24, 24);
            pixmapColor_ = colour;
        }
        p.drawPixmap(QPointF(tile.center().x() - 12, tile.center().y() - 12), pixmap_);
        p.setFont(f);
        p.setPen(colour);
        // The 40 is the 36 px tile plus the 4 px gap used in contentHeight, so these must change
        // together. The label keeps 2 px free on either side and is elided to the width that
        // remains.
        const QRect label(2, top + 40, width() - 4, fm.height());
        p.drawText(label, Qt::AlignHCenter | Qt::AlignTop, elideAtWordBoundary(text(), fm, label.width()));
        if (hasFocus()) {
            // A dimmed cell would otherwise draw its focus ring faintly too. The ring comes last
            // so that nothing covers it.
            p.setOpacity(1);
            p.setPen(QPen(colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        }
    }

private:
    F function_;
    std::optional<std::string> accent_;
    bool enabled_;
    QPixmap pixmap_;
    // The colour pixmap_ was rendered in; paintEvent() compares it with the current one to decide
    // whether the icon can be reused.
    QColor pixmapColor_;
};

// No functions: the widgets icon and the message, centred.
class QuickFunctionsEmptyView : public QWidget {
public:
    QuickFunctionsEmptyView(QString text, std::optional<std::string> accent, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), accent_(std::move(accent)) {
        setObjectName("QuickFunctionsEmpty");
        setAccessibleName(text_);
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& colors = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics fm(font());
        // The content is at least as wide as the 28 px icon, even for a very short message.
        const int natural = std::max(28, fm.horizontalAdvance(text_));
        // The view shrinks to fit the width but is never enlarged. A message 192 px wide needs 200
        // with its margin, so a widget 100 px wide draws at half size.
        const double scale = std::min(1.0, width() / double(natural + 8));
        // Moving the origin to the centre before scaling makes the content shrink around the
        // middle; the coordinates below are therefore offsets from the centre.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(scale, scale);
        const int total = 28 + 4 + fm.height();
        const auto icon = material_icons::icon("widgets", withOpacity(quickAccent(this, accent_), 0.7)).pixmap(28, 28);
        p.drawPixmap(QPointF(-14, -total / 2.0), icon);
        p.setPen(colors.onSurfaceVariant);
        p.drawText(QRectF(-natural / 2.0, -total / 2.0 + 32, natural, fm.height()), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    std::optional<std::string> accent_;
};

}  // namespace

QuickFunctionsDashboardWidget::QuickFunctionsDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("QuickFunctionsDashboardWidget");
    auto* outer = new QVBoxLayout(this);
    const int margin = context_.size == DashboardWidgetSize::small ? 8 : 12;
    outer->setContentsMargins(margin, margin, margin, margin);
    grid_ = new QGridLayout;
    grid_->setSpacing(4);
    outer->addLayout(grid_);
    // The grid has to exist by now, because build() fills it straight away.
    if (context_.isPreview) build();
}

void QuickFunctionsDashboardWidget::paintEvent(QPaintEvent*) {
    // A rounded surface lightly tinted and framed with the accent.
    const auto& colors = Theme::of(this).colors;
    const QColor accent = quickAccent(this, context_.instance.accentColor);
    // The text carries both colours the lambda paints with, alpha included. A further colour used
    // in the drawing should be added to it as well.
    background_.paint(this, QStringLiteral("%1,%2").arg(accent.rgba()).arg(colors.surface.rgba()), [&](QPainter& p) {
        // The half pixel inset centres the 1 px pen on whole pixels, which keeps the frame sharp
        // and inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(withOpacity(accent, 0.30), 1));
        p.setBrush(colors.surface);
        p.drawRoundedRect(r, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accent, 0.06));
        p.drawRoundedRect(r, 16, 16);
    });
}

void QuickFunctionsDashboardWidget::build() {
    bool lockEnabled = true;
    if (!context_.isPreview) {
        // Without a readable app lock (no lock service in this container) the lock counts as off.
        try {
            lockEnabled = watch(appLockControllerProvider).enabled;
        } catch (const std::exception&) {
            lockEnabled = false;
        }
    }
    // The optional is empty before the first build, so that one always goes through. Later calls
    // with the same lock state leave the existing cells alone, along with their focus and cached
    // icons.
    if (shownLockEnabled_ == lockEnabled) return;
    shownLockEnabled_ = lockEnabled;
    // takeAt() hands the layout item to the caller, and deleting an item does not delete its
    // widget, so both are deleted here. It returns null once the grid is empty, which ends the
    // loop.
    while (auto* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& l = l10nOrEnglish(parentWidget() ? parentWidget() : this);
    const auto functions = resolveQuickFunctions(context_.instance.props);
    // The message spans all four places of the grid, so it is centred in the whole card.
    if (functions.empty()) {
        grid_->addWidget(new QuickFunctionsEmptyView(l.dashboardQuickFunctionsEmpty(), context_.instance.accentColor, this),
                         0, 0, 2, 2);
        return;
    }
    // The loop covers every place, not just the filled ones. Index 2 lands in row 1, column 0.
    for (std::size_t i = 0; i < kMaxQuickFunctions; ++i) {
        const int row = static_cast<int>(i / 2);
        const int column = static_cast<int>(i % 2);
        if (i >= functions.size()) {
            // Blanks expand like cells do, so a single shortcut keeps to its quarter instead of
            // growing over the card.
            auto* blank = new QWidget(this);
            blank->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            grid_->addWidget(blank, row, column);
            continue;
        }
        const auto f = functions[i];
        auto* cell = new QuickFunctionCell(f, quickFunctionLabel(l, f), context_.instance.accentColor,
                                           f != F::lockNow || lockEnabled, this);
        cell->setObjectName(QString::fromLatin1("quick_functions_") + QString::fromUtf8(storedId(f).data()));
        // Preview cells get no click handler and let mouse events through to whatever lies beneath
        // them.
        if (!context_.isPreview)
            connect(cell, &QAbstractButton::clicked, this, [this, f] { tap(f); });
        else
            cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        grid_->addWidget(cell, row, column);
    }
    for (int r = 0; r < 2; ++r) grid_->setRowStretch(r, 1);
    for (int c = 0; c < 2; ++c) grid_->setColumnStretch(c, 1);
}

// Edit mode is left before the action runs, so the new page or dialog does not open over a
// dashboard that is still being edited. The callbacks of the context are optional and are tested
// before use; without one, that shortcut does nothing.
void QuickFunctionsDashboardWidget::tap(DashboardQuickFunction function) {
    if (context_.exitEditing) context_.exitEditing();
    const auto push = [this](const char* location) {
        if (context_.push) context_.push(location);
    };
    switch (function) {
        case F::addTransaction:
            if (context_.go) context_.go("/transactions/new");
            return;
        case F::importActivities: push("/transactions/import"); return;
        case F::lockNow: {
            auto lock = read(appLockControllerProvider.notifier());
            // The lock state is read at the moment of the tap and not taken from the look of the
            // cell.
            if (read(appLockControllerProvider).enabled)
                lock->lockNow();
            else
                AppSnackbar::show(this, l10nOrEnglish(this).dashboardQuickFunctionsLockNeedsAppLock());
            return;
        }
        case F::accounts: push("/settings/accounts"); return;
        case F::baseCurrency: showBaseCurrencyPicker(this, container()); return;
        case F::dataSync: push("/settings/data-sync"); return;
        case F::mailRecords: push("/settings/mail"); return;
        case F::parseMailText: push("/settings/mail/parse"); return;
    }
}

}  // namespace qv
