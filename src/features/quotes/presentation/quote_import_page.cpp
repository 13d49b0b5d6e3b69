/*
 * Lets the user pick a CSV file, previews its quotes with a status for each row, and writes them
 * on request. pickFile chains the picker and the service's preview and stores the result in rows_
 * and fileName_; commit passes rows_ back to the service and clears them on success. showRows
 * redraws the page from that state and chooses between the empty state and the preview. picking_
 * and committing_ each block a second start of their own step and drive the matching buttons.
 */
#include "features/quotes/presentation/quote_import_page.h"

#include "core/widgets/elided_text.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/csv_file_picker.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Invalid leaves the switch and shares the last return, which also gives a result for a value that
// matches no case. statusLabel is built the same way.
QString statusIcon(QuoteImportStatus s) {
    switch (s) {
    case QuoteImportStatus::create:
        return QStringLiteral("add_circle_outline");
    case QuoteImportStatus::update:
        return QStringLiteral("update");
    case QuoteImportStatus::skip:
        return QStringLiteral("check_circle_outline");
    case QuoteImportStatus::conflict:
        return QStringLiteral("warning");
    case QuoteImportStatus::invalid:
        break;
    }
    return QStringLiteral("error_outline");
}

QString statusLabel(QuoteImportStatus s, const AppLocalizations& l10n) {
    switch (s) {
    case QuoteImportStatus::create:
        return l10n.quoteImportStatusCreate();
    case QuoteImportStatus::update:
        return l10n.quoteImportStatusUpdate();
    case QuoteImportStatus::skip:
        return l10n.quoteImportStatusSkip();
    case QuoteImportStatus::conflict:
        return l10n.quoteImportStatusConflict();
    case QuoteImportStatus::invalid:
        break;
    }
    return l10n.quoteImportStatusInvalid();
}

// Paints a failed status in the error colour, a conflict in the tertiary one, the others in the primary.
QColor statusColor(QuoteImportStatus s, const QWidget* context) {
    const auto& colors = Theme::of(context).colors;
    switch (s) {
    case QuoteImportStatus::invalid:
        return colors.error;
    case QuoteImportStatus::conflict:
        return colors.tertiary;
    // Skipped rows are muted, in line with importable, which does not count them; create and
    // update reach the default below.
    case QuoteImportStatus::skip:
        return colors.onSurfaceVariant;
    default:
        return colors.primary;
    }
}

}  // namespace

// Builds both pages of the stack once; later changes only switch between them and refill the list.
// showRows comes last because it uses the stack, the list, the file label and the commit button,
// which all have to exist by then.
QuoteImportPage::QuoteImportPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("QuoteImportPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);

    auto* body = new QWidget;
    stack_ = new QStackedLayout(body);
    emptyPick_ = createButton(l10n.quoteImportPickFile(), ButtonVariant::filled, QStringLiteral("upload_file"));
    emptyPick_->setObjectName("quoteImportEmptyPick");
    connect(emptyPick_, &QPushButton::clicked, this, [this] { pickFile(); });
    empty_ = new EmptyState(l10n.quoteImportEmptyTitle(), l10n.quoteImportEmptyMessage(),
                            QStringLiteral("price_change"), emptyPick_);
    empty_->setObjectName("quoteImportEmpty");
    // Added first and so index 0, with the preview as index 1; showRows selects the pages by these
    // numbers.
    stack_->addWidget(empty_);

    auto* preview = new QWidget;
    auto* column = new QVBoxLayout(preview);
    column->setContentsMargins(0, 0, 0, spacing::lg);
    column->setSpacing(spacing::sm);
    list_ = new QListWidget(preview);
    list_->setObjectName("quoteImportRows");
    list_->setFrameShape(QFrame::NoFrame);
    // Works because showRows gives each item exactly two lines of text, so one measured size fits
    // them all.
    list_->setUniformItemSizes(true);
    list_->setIconSize(QSize(24, 24));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 8px 12px; border-bottom: 1px solid %1; }")
                             .arg(Theme::of(this).colors.outlineVariant.name()));
    column->addWidget(list_, 1);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(spacing::lg, 0, spacing::lg, 0);
    footer->setSpacing(spacing::md);
    fileLabel_ = plainTextLabel(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant, preview);
    fileLabel_->setObjectName("quoteImportFileName");
    fileLabel_->setMinimumWidth(40);
    // With an ignored width hint, a long file name cannot widen the footer or push the button
    // aside; the label takes the space that is left.
    fileLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(fileLabel_, 1);
    spinner_ = new ProgressSpinner(18, preview);
    spinner_->setObjectName("quoteImportSpinner");
    spinner_->hide();
    footer->addWidget(spinner_);
    commit_ = createButton({}, ButtonVariant::filled, QStringLiteral("check"), preview);
    commit_->setObjectName("quoteImportCommit");
    connect(commit_, &QPushButton::clicked, this, [this] { commit(); });
    footer->addWidget(commit_);
    column->addLayout(footer);
    stack_->addWidget(preview);

    pickAction_ = createIconButton(QStringLiteral("upload_file"), l10n.quoteImportPickFile(), "quoteImportPickFile",
                                   this, [this] { pickFile(); });
    appPage_ = AppPage::fill(this, l10n.quoteImportTitle(), body, {pickAction_}, nullptr);
    showRows();
}

// Refills the list as well as the title, because the status names in the rows and the commit
// caption are localized.
void QuoteImportPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.quoteImportTitle());
    showRows();
}

// Counts the rows that can be written, conflicts included. Two creates, one conflict, three skips
// and one invalid row give 3. The count appears in the commit caption, and at 0 the button is
// disabled and commit returns at once.
int QuoteImportPage::importable() const {
    int n = 0;
    for (const auto& r : rows_)
        if (r.status == QuoteImportStatus::create || r.status == QuoteImportStatus::update ||
            r.status == QuoteImportStatus::conflict)
            ++n;
    return n;
}

void QuoteImportPage::showRows() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Goes by the rows and not by the file name, so a file whose preview yields no rows shows the
    // empty state too.
    stack_->setCurrentIndex(rows_.empty() ? 0 : 1);
    list_->clear();
    for (const auto& r : rows_) {
        QStringList parts{qs(r.currency), qs(r.source), statusLabel(r.status, l10n)};
        // Empty parts are dropped before joining, as a missing currency would otherwise leave the
        // subtitle starting with a bare separator.
        parts.removeAll(QString());  // an invalid line can lack its currency
        QString subtitle = parts.join(" · ");
        if (r.message) subtitle += QStringLiteral(" · ") + qs(*r.message);
        auto* item =
            new QListWidgetItem(material_icons::icon(statusIcon(r.status), statusColor(r.status, this)),
                                qs(r.symbol) + QStringLiteral(" · ") + qs(r.day.dayKey()) + QStringLiteral(" · ") +
                                    qs(plainDecimal(r.close)) + QStringLiteral("\n") + subtitle);
        list_->addItem(item);
    }
    const QString name = fileName_ ? qs(*fileName_) : QString();
    fileLabel_->setToolTip(name);
    // Elides for at least 80 pixels, so some of the name remains even when the label is at its
    // minimum width of 40. The tooltip keeps the full name.
    fileLabel_->setText(elideAtWordBoundary(name, fileLabel_->fontMetrics(), std::max(80, fileLabel_->width())));
    const int n = importable();
    commit_->setText(l10n.quoteImportCommit(n));
    commit_->setEnabled(!committing_ && n > 0);
}

// Covers both ways to start picking, the action in the page's bar and the button of the empty
// state, so neither can open a second picker.
void QuoteImportPage::setPicking(bool picking) {
    picking_ = picking;
    pickAction_->setEnabled(!picking);
    emptyPick_->setEnabled(!picking);
}

void QuoteImportPage::setCommitting(bool committing) {
    committing_ = committing;
    spinner_->setVisible(committing);
    // The same condition as in showRows: the end of a commit alone does not enable the button,
    // there must also be something to write.
    commit_->setEnabled(!committing && importable() > 0);
}

// Runs picker, preview and display as one chain and unlocks the buttons at its end. A failure to
// start is caught here, since no future exists then that could report it.
void QuoteImportPage::pickFile() {
    if (picking_) return;
    setPicking(true);
    QPointer<QuoteImportPage> self(this);
    QFuture<std::optional<PickedCsvFile>> picked;
    try {
        picked = container().read(csvFilePickerProvider)->pick();
    } catch (...) {
        AppSnackbar::show(this, failureText(std::current_exception()), true);
        setPicking(false);
        return;
    }
    auto previewed = continueOn(picked, this, [self](const std::optional<PickedCsvFile>& file) {
        // A cancelled pick ends the chain without an error and leaves the earlier preview in
        // place. The bool is there only to give both branches the same type; the final callback
        // does not read it.
        if (!file) return readyFuture(false);
        auto service = self->container().read(quoteImportServiceProvider);
        const std::string name = file->name;
        return continueOn(service->preview(file->bytes.toStdString()), self.data(),
                          [self, name](const std::vector<QuoteImportRow>& rows) {
                              // Name and rows are replaced together, and only after the preview
                              // has succeeded, so after a failure the page still shows the earlier
                              // file with its own rows.
                              self->fileName_ = name;
                              self->rows_ = rows;
                              self->showRows();
                              return true;
                          });
    });
    whenFinished(previewed, this, [self](QFuture<bool> done) {
        if (!self) return;
        try {
            // Rethrows a failure from any step of the chain, picker or preview, so one handler
            // reports them all. The unlock after it runs in either case.
            done.waitForFinished();
        } catch (...) {
            AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
        }
        self->setPicking(false);
    });
}

// Passes the service all of rows_, not just the rows that importable counts. The page keeps them
// until the outcome is known.
void QuoteImportPage::commit() {
    if (committing_ || importable() == 0) return;
    setCommitting(true);
    QPointer<QuoteImportPage> self(this);
    QFuture<int> written;
    try {
        written = container().read(quoteImportServiceProvider)->commit(rows_);
    } catch (...) {
        AppSnackbar::show(this, failureText(std::current_exception()), true);
        setCommitting(false);
        return;
    }
    whenFinished(written, this, [self](QFuture<int> done) {
        if (!self) return;
        try {
            // result rethrows a failed write and so skips the clearing below: the rows stay on the
            // page and can be committed again.
            const int n = done.result();
            AppSnackbar::show(self.data(), l10nOrEnglish(self.data()).quoteImportDone(n));
            self->rows_.clear();
        } catch (...) {
            AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
        }
        // Has to come before showRows, which reads committing_ to enable the button. After a
        // success rows_ is empty and showRows returns to the empty state.
        self->setCommitting(false);
        self->showRows();
    });
}

}  // namespace qv
