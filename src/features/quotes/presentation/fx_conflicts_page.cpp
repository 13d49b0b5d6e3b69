/*
 * Lists the days on which two sources quote different rates for an asset, and lets the user keep
 * one source or run the reconciliation again. build copies the conflicts into conflicts_ and, in
 * the same order, into the table model, then hands the async value to the view, which gets its
 * table from buildTable. One source row index therefore serves both conflicts_ and the model. keep
 * and reconcile work through the service and then invalidate providers that build watches, so the
 * list is read anew; they share busy_, which lets only one of them run at a time.
 */
#include "features/quotes/presentation/fx_conflicts_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/text_table_model.h"
#include "core/widgets/theme.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "features/quotes/presentation/fx_conflicts_providers.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/asset_providers.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>

namespace qv {
namespace {

QString fxText(const std::string& s) {
    return QString::fromStdString(s);
}

TextCell fxRate(const Decimal& rate) {
    return TextCell{fxText(rate.toString()), rate.toDouble(), {}, {}, {}};
}

// Starts the work and hands its outcome to `finished`: null once it succeeded, else the failure, also one
// thrown while starting.
template <class Start, class Finished>
void reportWhenDone(QObject* context, Start start, Finished finished) {
    // The outer try covers `start` itself: if it throws before returning a future, `finished` runs
    // at once, inside the caller's own call. Callers must therefore set their busy state before
    // they come here, or it would be set after it was cleared.
    try {
        auto done = start();
        whenFinished(done, context, [finished](auto f) {
            try {
                // The future is already done, so this does not block; it is called because it
                // rethrows a stored exception, and it works for any result type, void included.
                f.waitForFinished();
                finished(nullptr);
            } catch (...) {
                finished(std::current_exception());
            }
        });
    } catch (...) {
        finished(std::current_exception());
    }
}

}  // namespace

// The model is made here and not in buildTable, because build sets its headers and rows before a
// table exists. Titles and tooltips start empty, as build fills them in on each run.
FxConflictsPage::FxConflictsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("FxConflictsPage");
    model_ = new TextTableModel({}, this);
    // The builder ignores the rows it is given, because the table reads them from model_.
    // Returning the previous widget keeps the existing table and its connections when new data
    // comes in.
    view_ = new AsyncValueView<std::vector<FxConflictRecord>>(
        [this](const std::vector<FxConflictRecord>&, QWidget* previous) { return previous ? previous : buildTable(); });
    view_->setObjectName("fxConflictsView");
    view_->setIsEmpty([](const std::vector<FxConflictRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(fxConflictsProvider); });
    history_ =
        createIconButton(QStringLiteral("history"), QString(), "fxConflictHistory", this, [this] { showHistory(); });
    reconcile_ = createIconButton(QStringLiteral("sync"), QString(), "fxReconcile", this, [this] { reconcile(); });
    appPage_ = AppPage::fill(this, QString(), view_, {history_, reconcile_}, nullptr);
}

// Runs only when the view needs its first table, so table_, selection_ and the keep buttons are
// null until then. Code that touches them has to check table_ first, as updateKeepButtons does.
QWidget* FxConflictsPage::buildTable() {
    auto* body = new QWidget;
    setKitRole(body, "page");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::lg);
    column->setSpacing(spacing::md);
    table_ = new DataTable(body);
    table_->setObjectName("fxConflictsTable");
    table_->setSourceModel(model_);
    // Columns 3 and 5 hold the two closes and column 1 the asset, counted from 0 in the order of
    // the headers set in build. A column inserted there shifts these indexes.
    table_->setColumnKind(3, DataTable::Column::number);
    table_->setColumnKind(5, DataTable::Column::number);
    table_->setStretchColumn(1);
    column->addWidget(table_, 1);

    // The keep buttons act on the selected day.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(spacing::sm);
    selection_ = plainTextLabel(QString(), TextStyle::bodyMedium, TextColor::onSurfaceVariant, body);
    selection_->setObjectName("fxConflictSelection");
    bar->addWidget(selection_, 1);
    keepA_ = createButton(QString(), ButtonVariant::tonal, QStringLiteral("check"), body);
    keepA_->setObjectName("fxKeepA");
    keepB_ = createButton(QString(), ButtonVariant::tonal, QStringLiteral("check"), body);
    keepB_->setObjectName("fxKeepB");
    bar->addWidget(keepA_);
    bar->addWidget(keepB_);
    column->addLayout(bar);
    connect(keepA_, &QPushButton::clicked, this, [this] {
        // The index refers to the source model and not to the displayed order, so it also fits
        // conflicts_. It is tested for being negative before the cast, as -1 would turn into a
        // huge std::size_t.
        const int row = table_->currentSourceRow();
        if (row >= 0 && row < int(conflicts_.size())) keep(conflicts_[std::size_t(row)], conflicts_[std::size_t(row)].sourceA);
    });
    connect(keepB_, &QPushButton::clicked, this, [this] {
        const int row = table_->currentSourceRow();
        if (row >= 0 && row < int(conflicts_.size())) keep(conflicts_[std::size_t(row)], conflicts_[std::size_t(row)].sourceB);
    });
    // The captions name the sources of the current row, so they have to follow each change of it.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateKeepButtons(); });
    return body;
}

// Reads both providers with watch, so a change in the assets or the conflicts leads back here. The
// order matters: conflicts_ and the model's rows are set before the view gets the value, and the
// row is selected after that, because setValue is what can bring table_ into being.
void FxConflictsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.fxConflictsTitle());
    history_->setToolTip(l10n.fxConflictHistory());
    reconcile_->setToolTip(l10n.fxReconcile());
    view_->setEmpty(l10n.fxConflictsEmpty(), l10n.fxConflictsSubtitle(), QStringLiteral("currency_exchange"));
    model_->setHeaders({l10n.commonDate(), l10n.activityAsset(), l10n.quoteSource(), l10n.commonClose(),
                        l10n.quoteSource(), l10n.commonClose()});
    std::unordered_map<std::string, std::string> symbols;
    AsyncValue<std::vector<FxConflictRecord>> value = AsyncValue<std::vector<FxConflictRecord>>::loading();
    // An exception thrown while watching becomes an error value for the view instead of leaving
    // build.
    try {
        // Without loaded assets the map stays empty, and the rows below show the asset's id in
        // place of its symbol.
        if (const auto* assets = watch(assetsProvider).valueOrNull())
            for (const auto& a : *assets) symbols.emplace(a.id, a.symbol);
        value = watch(fxConflictsProvider);
    } catch (...) {
        value = AsyncValue<std::vector<FxConflictRecord>>::error(std::current_exception());
    }
    // Cleared first, so that a value without rows leaves no old conflicts for the keep buttons to
    // act on.
    conflicts_.clear();
    if (const auto* rows = value.valueOrNull()) conflicts_ = *rows;
    std::vector<std::vector<TextCell>> cells;
    cells.reserve(conflicts_.size());
    for (const auto& c : conflicts_) {
        const auto symbol = symbols.find(c.assetId);
        // Six cells in header order: day, asset, source and rate of A, source and rate of B, for
        // example 2024-12-31, CNY/USD, YAHOO, 7.2, bank, 7.31. The day also carries its
        // microseconds as a number beside the text.
        cells.push_back({TextCell{fxText(c.day.dayKey()), qlonglong(c.day.microsecondsSinceEpoch()), {}, {}, {}},
                         TextCell{fxText(symbol == symbols.end() ? c.assetId : symbol->second)},
                         TextCell{fxText(c.sourceA)}, fxRate(c.rateA), TextCell{fxText(c.sourceB)}, fxRate(c.rateB)});
    }
    model_->setRows(std::move(cells));
    view_->setValue(value);
    // The first row is selected only when none is current, so a choice already made is not
    // overridden here.
    if (table_ && !conflicts_.empty() && table_->currentSourceRow() < 0) table_->selectRow(0);
    // Needed even if the current row has not moved: the conflict at that index may be another one
    // now, and currentChanged would not report it.
    updateKeepButtons();
}

void FxConflictsPage::updateKeepButtons() {
    if (!table_) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const int row = table_->currentSourceRow();
    // Both sizes are checked because build replaces conflicts_ before the model's rows, and a call
    // in between would find them unequal. When two conflicts shrink to one while row 1 is current,
    // 1 < 1 fails and the buttons are hidden.
    const bool has = row >= 0 && row < int(conflicts_.size()) && row < int(model_->rows().size());
    keepA_->setVisible(has);
    keepB_->setVisible(has);
    keepA_->setEnabled(has && !busy_);
    keepB_->setEnabled(has && !busy_);
    if (!has) {
        selection_->clear();
        return;
    }
    const FxConflictRecord& c = conflicts_[std::size_t(row)];
    // Gives, for example, "CNY/USD · 2024-12-31 · YAHOO 7.2 / bank 7.31". The asset's name is
    // taken from the model's column 1, where build has already chosen between symbol and id.
    selection_->setText(model_->rows()[std::size_t(row)][1].text + QStringLiteral(" · ") + fxText(c.day.dayKey()) +
                        QStringLiteral(" · ") + fxText(c.sourceA) + QStringLiteral(" ") +
                        fxText(c.rateA.toString()) + QStringLiteral(" / ") + fxText(c.sourceB) + QStringLiteral(" ") +
                        fxText(c.rateB.toString()));
    keepA_->setText(l10n.fxKeep() + QStringLiteral(" ") + fxText(c.sourceA));
    keepB_->setText(l10n.fxKeep() + QStringLiteral(" ") + fxText(c.sourceB));
}

void FxConflictsPage::keep(const FxConflictRecord& conflict, const std::string& source) {
    if (busy_) return;
    busy_ = true;
    updateKeepButtons();
    // The page can be destroyed while the work runs; the pointer is then null and `finished` does
    // nothing.
    QPointer<FxConflictsPage> self(this);
    auto finished = [self](const std::exception_ptr& error) {
        if (!self) return;
        // Has to come before updateKeepButtons, which reads busy_ to enable the buttons. The
        // providers are invalidated after a failure too, so the page goes back to what is stored.
        self->busy_ = false;
        self->container().invalidate(fxConflictsProvider);
        self->container().invalidate(quotesProvider);
        self->updateKeepButtons();
        if (error)
            AppSnackbar::show(self, failureText(error), true);
        else
            AppSnackbar::show(self, l10nOrEnglish(self).fxReconcile());
    };
    // Capturing by reference works here because reportWhenDone calls this lambda before it
    // returns. `finished` can run after keep has ended, so it captures only the guarded pointer.
    reportWhenDone(
        this, [&] { return read(quoteReconciliationServiceProvider)->resolve(conflict, source); }, finished);
}

// Shares busy_ with keep, so a click during a running keep is dropped. Only a failure is reported
// in a snackbar; a success shows in the reloaded list.
void FxConflictsPage::reconcile() {
    if (busy_) return;
    busy_ = true;
    reconcile_->setEnabled(false);
    QPointer<FxConflictsPage> self(this);
    auto finished = [self](const std::exception_ptr& error) {
        if (!self) return;
        self->busy_ = false;
        self->reconcile_->setEnabled(true);
        self->container().invalidate(fxConflictsProvider);
        if (error) AppSnackbar::show(self, failureText(error), true);
    };
    reportWhenDone(
        this, [&] { return read(quoteReconciliationServiceProvider)->rebuild(); }, finished);
}

// Loads the repairs first and opens the dialog once they have arrived; a failure gives a snackbar
// and no dialog. It does not look at busy_, so the history can be opened while a repair runs.
void FxConflictsPage::showHistory() {
    QPointer<FxConflictsPage> self(this);
    // Read afresh each time, so a repair made since shows.
    container().invalidate(fxConflictHistoryProvider);
    auto history = container().read(fxConflictHistoryProvider.future());
    whenFinished(history, this, [self](const QFuture<std::vector<FxConflictResolutionRecord>>& f) {
        if (!self) return;
        std::unordered_map<std::string, std::string> symbols;
        // Symbols only make the titles easier to read, so a failure here is swallowed and the
        // titles fall back to the asset's id. read takes what is loaded at this moment and does
        // not wait for the assets.
        try {
            if (const auto* assets = self->container().read(assetsProvider).valueOrNull())
                for (const auto& a : *assets) symbols.emplace(a.id, a.symbol);
        } catch (...) {
        }
        std::vector<FxConflictResolutionRecord> rows;
        try {
            QFuture<std::vector<FxConflictResolutionRecord>> copy = f;
            // result rethrows a failure of the query. It is taken before any widget is created, so
            // the early return leaves nothing to delete.
            rows = copy.result();
        } catch (...) {
            AppSnackbar::show(self, failureText(std::current_exception()), true);
            return;
        }
        const AppLocalizations& l10n = l10nOrEnglish(self);
        auto* content = new QWidget;
        content->setObjectName("FxConflictHistoryDialog");
        content->setMinimumWidth(520);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(l10n.fxConflictHistory(), content));
        if (rows.empty()) {
            auto* empty = new QLabel(l10n.fxConflictHistoryEmpty(), content);
            empty->setObjectName("fxConflictHistoryEmpty");
            empty->setAlignment(Qt::AlignCenter);
            empty->setMinimumHeight(120);
            setTextStyle(empty, TextStyle::bodyMedium);
            setTextColor(empty, TextColor::onSurfaceVariant);
            column->addWidget(empty);
        } else {
            auto* list = new QListWidget(content);
            list->setObjectName("fxConflictHistoryList");
            list->setFixedHeight(420);
            list->setWordWrap(true);
            list->setSpacing(spacing::xs);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setSelectionMode(QAbstractItemView::NoSelection);
            list->setFocusPolicy(Qt::NoFocus);
            list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; } "
                                               "QListWidget::item { padding: 6px 2px; border-bottom: 1px solid %1; }")
                                    .arg(Theme::of(self).colors.outlineVariant.name()));
            list->setFrameShape(QFrame::NoFrame);
            for (const auto& r : rows) {
                const auto symbol = symbols.find(r.assetId);
                // First line of an entry, for example "CNY/USD · 2024-12-31 · Keep bank".
                const QString title = fxText(symbol == symbols.end() ? r.assetId : symbol->second) + QStringLiteral(" · ") + fxText(r.day.dayKey()) +
                                      QStringLiteral(" · ") + l10n.fxKeep() + QStringLiteral(" ") + fxText(r.keptSource);
                // Second line: the kept rate, the removed rates as their stored JSON text, and the
                // day of the repair, as in 7.31 / ["7.2","7.2"]. The repair is a moment in time
                // and so is shown as a local day: 20:00 UTC is already the next day in Shanghai,
                // at UTC+8.
                const QString subtitle = fxText(r.keptRate.toString()) + QStringLiteral(" / ") +
                                         fxText(r.removedRatesJson) + QStringLiteral(" · ") +
                                         fxText(r.resolvedAt.toLocal().dayKey());
                list->addItem(title + QStringLiteral("\n") + subtitle);
            }
            column->addWidget(list);
        }
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        QPushButton* done = createButton(l10n.commonDone(), ButtonVariant::filled, {}, content);
        done->setObjectName("fxConflictHistoryDone");
        actions->addWidget(done);
        column->addLayout(actions);
        AppDialog* dialog = AppDialog::show(self, content, {.barrierDismissible = true, .maxWidth = 568});
        QPointer<AppDialog> guard(dialog);
        QObject::connect(done, &QPushButton::clicked, dialog, [guard] {
            if (guard) guard->done();
        });
    });
}

}  // namespace qv
