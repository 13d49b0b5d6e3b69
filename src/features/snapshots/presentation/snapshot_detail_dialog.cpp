/*
 * Shows one holdings snapshot in a dialog and lets its entries be added, edited or deleted. The
 * form calls load() at the end of its constructor; load() reads both lists from the database and
 * hands them to show(), which rebuilds the rows, and their buttons lead to openEntry() or
 * removeRow(). After a saved entry or a completed delete, load() runs again, so the list is always
 * built from stored data and never patched in place. Results arrive through futures, possibly
 * after the form is gone, so the callbacks hold a QPointer to it and test that first.
 */
#include "features/snapshots/presentation/snapshot_detail_dialog.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/snapshots/data/holdings_snapshot_providers.h"
#include "features/snapshots/data/holdings_snapshot_writer.h"
#include "features/snapshots/presentation/holdings_snapshot_dialogs.h"
#include "features/snapshots/presentation/snapshot_dialog_parts.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/asset_providers.h"

#include <QComboBox>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <QVBoxLayout>

namespace qv {
namespace {

using namespace snapshot_dialogs;

// Reads the asset list as it stands now, for the entry dialog. Without a value, or when the read
// throws, the result is an empty list, so the entry dialog still opens.
std::vector<AssetRecord> currentAssets(ProviderContainer& container) {
    try {
        if (const auto* v = container.read(assetsProvider).valueOrNull()) return *v;
    } catch (...) {
    }
    return {};
}

// The positions and balances of one snapshot, reloaded after each change.
class SnapshotDetailForm : public QWidget {
public:
    // Takes its own copies of the snapshot, account and assets, so the form does not depend on the
    // caller's objects once the dialog is open.
    SnapshotDetailForm(ProviderContainer& container, HoldingsSnapshotRecord snapshot,
                       std::optional<AccountRecord> account, std::vector<AssetRecord> assets)
        : container_(&container), snapshot_(std::move(snapshot)), account_(std::move(account)),
          assets_(std::move(assets)) {
        setObjectName("SnapshotDetailDialog");
        setMinimumWidth(560);
        const AppLocalizations& l10n = l10nOrEnglish(nullptr);
        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        root->setSpacing(spacing::md);
        // Without the account record the title falls back to the account id stored in the
        // snapshot.
        const QString name = account_ ? entryText(account_->name) : entryText(snapshot_.accountId);
        auto* title = AppDialog::titleLabel(name + QStringLiteral(" · ") + entryText(snapshot_.snapshotDate.dayKey()), this);
        title->setObjectName("snapshotDetailTitle");
        root->addWidget(title);
        spinner_ = new ProgressSpinner(36, this);
        // The same height as the scroll area below, so replacing the spinner with the rows keeps
        // the room the dialog was laid out with.
        spinner_->setMinimumHeight(300);
        root->addWidget(spinner_, 0, Qt::AlignHCenter);
        rows_ = new QWidget;
        rowsColumn_ = new QVBoxLayout(rows_);
        rowsColumn_->setContentsMargins(0, 0, 0, 0);
        rowsColumn_->setSpacing(0);
        scroll_ = new DialogScrollArea(rows_, this);
        // The dialog is laid out once, while it loads: room for a few rows, the rest scrolls.
        scroll_->setFixedHeight(300);
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->hide();
        root->addWidget(scroll_, 1);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        add_ = createButton(l10n.holdingsAdd(), ButtonVariant::tonal, QStringLiteral("add"), this);
        add_->setObjectName("snapshotDetailAdd");
        // Stays disabled until show() has run, and for good when there is no account.
        add_->setEnabled(false);
        actions->addWidget(add_);
        actions->addStretch(1);
        auto* close = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        close->setObjectName("snapshotDetailClose");
        actions->addWidget(close);
        root->addLayout(actions);
        // Two empty arguments mean a new entry; the edit buttons pass exactly one.
        connect(add_, &QPushButton::clicked, this, [this] { openEntry(std::nullopt, std::nullopt); });
        connect(close, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(true);
        });
        // Has to come last: the result ends in show(), which uses the spinner, scroll area, rows
        // column and add button created above.
        load();
    }

private:
    // Both lists of one load, carried together so that a single future delivers them and show()
    // never sees one without the other.
    struct Rows {
        std::vector<SnapshotPositionRecord> positions;
        std::vector<SnapshotBalanceRecord> balances;
    };

    // Serves the first load and every reload. show() has hidden the spinner by the time a reload
    // can start, so a reload that fails leaves the earlier rows on screen.
    void load() {
        QPointer<SnapshotDetailForm> self(this);
        try {
            auto database = container_->read(appDatabaseProvider);
            // The lambda captures the database handle and the snapshot id by value and does not
            // touch the form, which may be destroyed before the query runs.
            auto loaded = database->run([database, id = snapshot_.id](db::Executor& ex) {
                // Ordering by rowid gives the rows a defined order, so entries do not change
                // places between reloads.
                return Rows{ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY rowid", {id}),
                            ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY rowid", {id})};
            });
            // A failed load leaves the spinner.
            whenFinished(loaded, this, [self](const QFuture<Rows>& f) {
                if (!self) return;
                try {
                    QFuture<Rows> copy = f;
                    // result() rethrows an exception stored in the future, so a failed query ends
                    // in the catch below and show() is skipped.
                    self->show(copy.result());
                } catch (...) {
                }
            });
        } catch (...) {
        }
    }

    QToolButton* rowButton(const QString& icon, const QString& tip, const char* name) {
        QToolButton* b = createIconButton(icon, tip);
        b->setObjectName(name);
        return b;
    }

    // Rebuilds the whole list from one load's result. It hides QWidget::show() inside this class,
    // so an unqualified show() here needs a Rows argument.
    void show(const Rows& rows) {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        spinner_->hide();
        scroll_->show();
        // Without its account (archived or deleted) a snapshot can only lose entries.
        add_->setEnabled(account_.has_value());
        // Empties the column from the previous call, including its trailing stretch, which is an
        // item without a widget. takeAt() passes ownership of the item to the caller, hence the
        // delete; the widget is a separate object and goes through deleteLater(), once control is
        // back in the event loop.
        while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        if (rows.positions.empty() && rows.balances.empty()) {
            auto* none =
                plainTextLabel(l10n.holdingsNoEntries(), TextStyle::bodyMedium, TextColor::onSurfaceVariant, rows_);
            none->setObjectName("snapshotDetailEmpty");
            none->setContentsMargins(0, spacing::md, 0, spacing::md);
            rowsColumn_->addWidget(none);
        }
        const ColorScheme& colors = Theme::of(this).colors;
        for (const auto& p : rows.positions) {
            auto* row = new ListRow(rows_);
            row->setObjectName("snapshotPositionRow");
            auto* icon = new IconLabel(QStringLiteral("show_chart"), 22);
            icon->setColor(colors.primary);
            row->setLeading(icon);
            // Null when the asset is not in the list given at opening; the title then shows the
            // raw asset id instead of the symbol.
            const AssetRecord* asset = entryAsset(assets_, p.assetId);
            row->setTitle(entryText(asset ? asset->symbol : p.assetId));
            // Quantity, currency and cost basis. A missing cost basis shows as "-", distinct from
            // a stored zero: quantity 10 in USD without one reads "10 · USD · -".
            row->setSubtitle(entryText(plainDecimal(p.quantity)) + QStringLiteral(" · ") + entryText(p.currency) +
                             QStringLiteral(" · ") +
                             (p.costBasis ? entryText(plainDecimal(*p.costBasis)) : QStringLiteral("-")));
            auto* trailing = new QWidget;
            auto* buttons = new QHBoxLayout(trailing);
            buttons->setContentsMargins(0, 0, 0, 0);
            buttons->setSpacing(0);
            QToolButton* edit = rowButton(QStringLiteral("edit"), l10n.commonEdit(), "snapshotPositionEdit");
            // Only editing depends on the account; the delete button stays enabled without it.
            edit->setEnabled(account_.has_value());
            QToolButton* del = rowButton(QStringLiteral("delete_outline"), l10n.commonDelete(), "snapshotPositionDelete");
            buttons->addWidget(edit);
            buttons->addWidget(del);
            row->setTrailing(trailing);
            // Captures the record by value, because the rows argument does not outlive this call
            // while the button does.
            connect(edit, &QToolButton::clicked, this, [this, p] { openEntry(p, std::nullopt); });
            connect(del, &QToolButton::clicked, this, [this, id = p.id] { removeRow(id, true); });
            rowsColumn_->addWidget(row);
        }
        for (const auto& b : rows.balances) {
            auto* row = new ListRow(rows_);
            row->setObjectName("snapshotBalanceRow");
            // Only the exact kind "liability" gets the downward icon and the error colour; every
            // other kind is drawn as an asset in the primary colour.
            auto* icon = new IconLabel(b.kind == "liability" ? QStringLiteral("trending_down")
                                                             : QStringLiteral("account_balance_wallet"),
                                       22);
            icon->setColor(b.kind == "liability" ? colors.error : colors.primary);
            row->setLeading(icon);
            // A balance without a label takes its kind as title, so the kind then appears in both
            // title and subtitle. A label that is present but empty is shown as it is.
            row->setTitle(entryText(b.label.value_or(b.kind)));
            row->setSubtitle(entryText(b.kind) + QStringLiteral(" · ") + entryText(b.currency));
            auto* trailing = new QWidget;
            auto* buttons = new QHBoxLayout(trailing);
            buttons->setContentsMargins(0, 0, 0, 0);
            buttons->setSpacing(0);
            auto* amount = new QLabel(entryText(plainDecimal(b.amount)), trailing);
            amount->setObjectName("snapshotBalanceAmount");
            setTextStyle(amount, TextStyle::bodyLarge);
            buttons->addWidget(amount);
            buttons->addSpacing(spacing::sm);
            QToolButton* edit = rowButton(QStringLiteral("edit"), l10n.commonEdit(), "snapshotBalanceEdit");
            edit->setEnabled(account_.has_value());
            QToolButton* del = rowButton(QStringLiteral("delete_outline"), l10n.commonDelete(), "snapshotBalanceDelete");
            buttons->addWidget(edit);
            buttons->addWidget(del);
            row->setTrailing(trailing);
            connect(edit, &QToolButton::clicked, this, [this, b] { openEntry(std::nullopt, b); });
            connect(del, &QToolButton::clicked, this, [this, id = b.id] { removeRow(id, false); });
            rowsColumn_->addWidget(row);
        }
        // Takes up the spare height so that a few rows stay together at the top.
        rowsColumn_->addStretch(1);
    }

    // Opens the entry dialog to add (both empty), to edit a position or to edit a balance. Nothing
    // in the list changes until the dialog reports a save.
    void openEntry(const std::optional<SnapshotPositionRecord>& position,
                   const std::optional<SnapshotBalanceRecord>& balance) {
        if (!account_ || !container_) return;
        HoldingEntryDialogArgs args;
        // The snapshot's own account is the only choice offered, so an entry cannot be filed under
        // another one.
        args.accounts = {*account_};
        // Assets are needed for a new entry or a position, not for editing a balance. They are
        // read afresh here, while show() names its rows from the list given at opening.
        if (!balance) args.assets = currentAssets(*container_);
        args.snapshot = snapshot_;
        args.position = position;
        args.balance = balance;
        QPointer<SnapshotDetailForm> self(this);
        whenFinished(showHoldingEntryDialog(this, std::move(args)), this, [self](const QFuture<bool>& saved) {
            // A result of false means nothing was saved, so neither the rows nor the other
            // holdings views need a refresh.
            if (!self || !saved.result()) return;
            self->load();
            refreshHoldings(*self->container_);
        });
    }

    // Deletes one entry at once, with no question asked here. The flag picks the kind: true for a
    // position, false for a balance, and it must match the list the id came from.
    void removeRow(const std::string& rowId, bool position) {
        if (!container_) return;
        QPointer<SnapshotDetailForm> self(this);
        try {
            auto database = container_->read(appDatabaseProvider);
            auto clock = container_->read(clockProvider);
            // rowId is a reference parameter, but capturing it by value copies the string, so the
            // transaction can run after this call has returned.
            auto done = database->transaction([database, clock, snapshotId = snapshot_.id, rowId, position](
                                                  db::Executor& ex) {
                if (position)
                    deleteSnapshotPosition(ex, *database, *clock, snapshotId, rowId);
                else
                    deleteSnapshotBalance(ex, *database, *clock, snapshotId, rowId);
            });
            whenFinished(done, this, [self](const QFuture<void>& f) {
                if (!self) return;
                try {
                    QFuture<void> copy = f;
                    // A future without a value has no result() to read; waitForFinished() is what
                    // rethrows a failure from the transaction.
                    copy.waitForFinished();
                } catch (...) {
                    return;  // a failed delete is not reported and the list stays
                }
                self->load();
                refreshHoldings(*self->container_);
            });
        } catch (...) {
        }
    }

    // Turns null if the container is destroyed first; openEntry() and removeRow() then do nothing.
    QPointer<ProviderContainer> container_;
    HoldingsSnapshotRecord snapshot_;
    std::optional<AccountRecord> account_;
    // Used only to turn asset ids into symbols in show(); fixed for the life of the form.
    std::vector<AssetRecord> assets_;
    ProgressSpinner* spinner_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    DialogScrollArea* scroll_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace

QFuture<void> showSnapshotDetailDialog(QWidget* context, const HoldingsSnapshotRecord& snapshot,
                                       const std::optional<AccountRecord>& account, std::vector<AssetRecord> assets) {
    ProviderContainer* container = ProviderScope::of(context);
    // Without a provider container no dialog opens, and the caller gets a future that is already
    // finished, so waiting on it does not hang.
    if (!container) return QtFuture::makeReadyFuture();
    auto* content = new SnapshotDetailForm(*container, snapshot, account, std::move(assets));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 608});
    // The reader can be empty because dialogAnswer() calls it only for non-void results. The value
    // passed to done() is therefore ignored, and closing alone finishes the future.
    return dialogAnswer<void>(dialog, {});
}

}  // namespace qv
