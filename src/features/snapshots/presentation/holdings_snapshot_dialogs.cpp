#include "features/snapshots/presentation/holdings_snapshot_dialogs.h"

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
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/snapshots/data/holdings_snapshot_providers.h"
#include "features/snapshots/data/holdings_snapshot_writer.h"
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

const char* const kEntryCurrencies[] = {"USD", "HKD", "CNY", "EUR", "GBP", "JPY", "TWD", "KRW", "SGD", "AUD", "CAD"};

QString entryText(const std::string& s) {
    return QString::fromStdString(s);
}

const AssetRecord* entryAsset(const std::vector<AssetRecord>& assets, const std::string& id) {
    for (const auto& a : assets)
        if (a.id == id) return &a;
    return nullptr;
}

std::vector<AssetRecord> currentAssets(ProviderContainer& container) {
    try {
        if (const auto* v = container.read(assetsProvider).valueOrNull()) return *v;
    } catch (...) {
    }
    return {};
}

class HoldingEntryForm : public QWidget {
public:
    HoldingEntryForm(ProviderContainer& container, HoldingEntryDialogArgs args)
        : container_(&container), args_(std::move(args)) {
        setObjectName("HoldingEntryDialog");
        setMinimumWidth(480);
        const AppLocalizations& l10n = l10nOrEnglish(nullptr);
        const bool editing = args_.position || args_.balance;
        accountId_ = args_.snapshot ? args_.snapshot->accountId : args_.accounts.front().id;
        DateTime now = systemClock().now();
        try {
            now = container.read(clockProvider)->now();
        } catch (...) {
        }
        date_ = args_.snapshot ? args_.snapshot->snapshotDate.toLocal() : now.toLocal();
        if (args_.position) {
            kind_ = "position";
            assetId_ = args_.position->assetId;
            currency_ = args_.position->currency;
        } else if (args_.balance) {
            kind_ = args_.balance->kind;
            assetId_ = args_.assets.empty() ? std::string() : args_.assets.front().id;
            currency_ = args_.balance->currency;
        } else {
            kind_ = args_.assets.empty() ? "cash" : "position";
            assetId_ = args_.assets.empty() ? std::string() : args_.assets.front().id;
            currency_ = args_.assets.empty() ? args_.accounts.front().currency : args_.assets.front().quoteCurrency;
        }

        auto* inner = new QWidget;
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::md);
        if (args_.accountChoice) {
            account_ = new LabelledDropdown(l10n.activityFilterAccount(), inner);
            account_->setObjectName("holdingEntryAccount");
            std::vector<LabelledDropdown::Entry> entries;
            for (const auto& a : args_.accounts) entries.emplace_back(entryText(a.name), entryText(a.id));
            account_->setEntries(entries, entryText(accountId_));
            connect(account_, &LabelledDropdown::chosen, this, [this](const QString& v) { accountId_ = v.toStdString(); });
            column->addWidget(account_);
        }
        if (!args_.snapshot) {
            dateTile_ = new DateTile(l10n.holdingsDate(), QDate(int(date_.year()), date_.month(), date_.day()), inner);
            dateTile_->setObjectName("holdingEntryDate");
            connect(dateTile_, &DateTile::dateChosen, this, [this](const QDate& d) {
                date_ = DateTime::local(d.year(), d.month(), d.day());
            });
            column->addWidget(dateTile_);
        }
        kindBox_ = new LabelledDropdown(l10n.holdingsEntryKind(), inner);
        kindBox_->setObjectName("holdingEntryKind");
        kindBox_->setEntries({{l10n.holdingsEntryPosition(), QStringLiteral("position")},
                              {l10n.typeCash(), QStringLiteral("cash")},
                              {l10n.instrumentsLiability(), QStringLiteral("liability")}},
                             entryText(kind_));
        kindBox_->setEnabled(!editing);
        connect(kindBox_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            kind_ = v.toStdString();
            showKind();
        });
        column->addWidget(kindBox_);

        asset_ = new LabelledDropdown(l10n.activityAsset(), inner);
        asset_->setObjectName("holdingEntryAsset");
        std::vector<LabelledDropdown::Entry> assetEntries;
        for (const auto& a : args_.assets)
            assetEntries.emplace_back(entryText(a.symbol) + QStringLiteral(" · ") + entryText(a.name), entryText(a.id));
        asset_->setEntries(assetEntries, entryText(assetId_));
        connect(asset_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            assetId_ = v.toStdString();
            if (const AssetRecord* a = entryAsset(args_.assets, assetId_)) currency_ = a->quoteCurrency;
            showCurrency();
        });
        quantity_ = new FormTextField(l10n.dashboardHoldingsQuantity(), inner);
        quantity_->setObjectName("holdingEntryQuantity");
        quantity_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        costBasis_ = new FormTextField(l10n.holdingsCostBasis(), inner);
        costBasis_->setObjectName("holdingEntryCostBasis");
        costBasis_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        amount_ = new FormTextField(l10n.widgetTargetsTypeAmount(), inner);
        amount_->setObjectName("holdingEntryAmount");
        amount_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        label_ = new FormTextField(l10n.holdingsLabel(), inner);
        label_->setObjectName("holdingEntryLabel");
        label_->setHint(l10n.commonOptional());
        for (QWidget* w : {static_cast<QWidget*>(asset_), static_cast<QWidget*>(quantity_),
                           static_cast<QWidget*>(costBasis_), static_cast<QWidget*>(amount_),
                           static_cast<QWidget*>(label_)})
            column->addWidget(w);
        if (args_.position) {
            quantity_->setText(entryText(plainDecimal(args_.position->quantity)));
            if (args_.position->costBasis) costBasis_->setText(entryText(plainDecimal(*args_.position->costBasis)));
        }
        if (args_.balance) {
            amount_->setText(entryText(plainDecimal(args_.balance->amount)));
            label_->setText(entryText(args_.balance->label.value_or(std::string())));
        }
        column->addSpacing(spacing::xs);
        currencyBox_ = new LabelledDropdown(l10n.widgetTargetsCurrency(), inner);
        currencyBox_->setObjectName("holdingEntryCurrency");
        connect(currencyBox_, &LabelledDropdown::chosen, this, [this](const QString& v) { currency_ = v.toStdString(); });
        column->addWidget(currencyBox_);

        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        root->setSpacing(spacing::md);
        root->addWidget(AppDialog::titleLabel(editing ? l10n.holdingsEditEntry() : l10n.holdingsAddEntry(), this));
        auto* scroll = new DialogScrollArea(inner, this);
        scroll->setFocusPolicy(Qt::NoFocus);
        root->addWidget(scroll, 1);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        actions->addStretch(1);
        cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel_->setObjectName("holdingEntryCancel");
        save_ = createButton(l10n.widgetTargetsSave(), ButtonVariant::filled, {}, this);
        save_->setObjectName("holdingEntrySave");
        actions->addWidget(cancel_);
        actions->addWidget(save_);
        root->addLayout(actions);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        showKind();
        QWidget* first = account_ ? static_cast<QWidget*>(account_->combo()) : kindBox_->combo();
        if (!kindBox_->isEnabled()) first = asset_->isVisible() ? quantity_->input() : amount_->input();
        setFocusProxy(first);
    }

private:
    void showKind() {
        const bool position = kind_ == "position";
        asset_->setVisible(position);
        quantity_->setVisible(position);
        costBasis_->setVisible(position);
        amount_->setVisible(!position);
        label_->setVisible(!position);
        showCurrency();
    }

    void showCurrency() {
        std::vector<LabelledDropdown::Entry> entries;
        bool listed = false;
        for (const char* code : kEntryCurrencies) {
            entries.emplace_back(QString::fromLatin1(code), QString::fromLatin1(code));
            listed = listed || currency_ == code;
        }
        if (!listed && !currency_.empty()) entries.emplace_back(entryText(currency_), entryText(currency_));
        currencyBox_->setEntries(entries, entryText(currency_));
        // A position takes its asset's currency.
        currencyBox_->setEnabled(kind_ != "position");
    }

    void save() {
        if (saving_) return;
        const bool position = kind_ == "position";
        const auto value = tryParseDecimal((position ? quantity_ : amount_)->text().trimmed().toStdString());
        if (!value || value->isNegative()) return;
        if (position && (value->isZero() || assetId_.empty())) return;
        const AssetRecord* asset = position ? entryAsset(args_.assets, assetId_) : nullptr;
        if (position && !asset) return;
        SnapshotEntryInput entry;
        entry.accountId = accountId_;
        if (args_.snapshot) entry.snapshotId = args_.snapshot->id;
        entry.day = DateTime::local(date_.year(), date_.month(), date_.day());
        entry.kind = kind_;
        entry.value = *value;
        entry.currency = currency_;
        if (position) {
            entry.assetId = asset->id;
            entry.costBasis = tryParseDecimal(costBasis_->text().trimmed().toStdString());
            if (args_.position) entry.editedRowId = args_.position->id;
        } else {
            const QString label = label_->text().trimmed();
            if (!label.isEmpty()) entry.label = label.toStdString();
            if (args_.balance) entry.editedRowId = args_.balance->id;
        }
        saving_ = true;
        save_->setEnabled(false);
        try {
            auto database = container_->read(appDatabaseProvider);
            auto clock = container_->read(clockProvider);
            auto done = database->transaction([database, clock, entry](db::Executor& ex) {
                saveHoldingEntry(ex, *database, *clock, entry);
            });
            closeDialogWhenDone(done, this, [this](const std::exception_ptr& error) { failed(error); });
        } catch (...) {
            failed(std::current_exception());
        }
    }

    void failed(const std::exception_ptr& error) {
        saving_ = false;
        save_->setEnabled(true);
        AppSnackbar::show(this, failureText(error), true);
    }

    QPointer<ProviderContainer> container_;
    HoldingEntryDialogArgs args_;
    std::string accountId_;
    DateTime date_;
    std::string kind_;
    std::string assetId_;
    std::string currency_;
    bool saving_ = false;
    LabelledDropdown* account_ = nullptr;
    DateTile* dateTile_ = nullptr;
    LabelledDropdown* kindBox_ = nullptr;
    LabelledDropdown* asset_ = nullptr;
    FormTextField* quantity_ = nullptr;
    FormTextField* costBasis_ = nullptr;
    FormTextField* amount_ = nullptr;
    FormTextField* label_ = nullptr;
    LabelledDropdown* currencyBox_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The positions and balances of one snapshot, reloaded after each change.
class SnapshotDetailForm : public QWidget {
public:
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
        const QString name = account_ ? entryText(account_->name) : entryText(snapshot_.accountId);
        auto* title = AppDialog::titleLabel(name + QStringLiteral(" · ") + entryText(snapshot_.snapshotDate.dayKey()), this);
        title->setObjectName("snapshotDetailTitle");
        root->addWidget(title);
        spinner_ = new ProgressSpinner(36, this);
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
        add_->setEnabled(false);
        actions->addWidget(add_);
        actions->addStretch(1);
        auto* close = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        close->setObjectName("snapshotDetailClose");
        actions->addWidget(close);
        root->addLayout(actions);
        connect(add_, &QPushButton::clicked, this, [this] { openEntry(std::nullopt, std::nullopt); });
        connect(close, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(true);
        });
        load();
    }

private:
    struct Rows {
        std::vector<SnapshotPositionRecord> positions;
        std::vector<SnapshotBalanceRecord> balances;
    };

    void load() {
        QPointer<SnapshotDetailForm> self(this);
        try {
            auto database = container_->read(appDatabaseProvider);
            auto loaded = database->run([database, id = snapshot_.id](db::Executor& ex) {
                return Rows{ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY rowid", {id}),
                            ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY rowid", {id})};
            });
            // A failed load leaves the spinner.
            whenFinished(loaded, this, [self](const QFuture<Rows>& f) {
                if (!self) return;
                try {
                    QFuture<Rows> copy = f;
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

    void show(const Rows& rows) {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        spinner_->hide();
        scroll_->show();
        // Without its account (archived or deleted) a snapshot can only lose entries.
        add_->setEnabled(account_.has_value());
        while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        if (rows.positions.empty() && rows.balances.empty()) {
            auto* none = new QLabel(l10n.holdingsNoEntries(), rows_);
            none->setObjectName("snapshotDetailEmpty");
            none->setTextFormat(Qt::PlainText);
            setTextStyle(none, TextStyle::bodyMedium);
            setTextColor(none, TextColor::onSurfaceVariant);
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
            const AssetRecord* asset = entryAsset(assets_, p.assetId);
            row->setTitle(entryText(asset ? asset->symbol : p.assetId));
            row->setSubtitle(entryText(plainDecimal(p.quantity)) + QStringLiteral(" · ") + entryText(p.currency) +
                             QStringLiteral(" · ") +
                             (p.costBasis ? entryText(plainDecimal(*p.costBasis)) : QStringLiteral("-")));
            auto* trailing = new QWidget;
            auto* buttons = new QHBoxLayout(trailing);
            buttons->setContentsMargins(0, 0, 0, 0);
            buttons->setSpacing(0);
            QToolButton* edit = rowButton(QStringLiteral("edit"), l10n.commonEdit(), "snapshotPositionEdit");
            edit->setEnabled(account_.has_value());
            QToolButton* del = rowButton(QStringLiteral("delete_outline"), l10n.commonDelete(), "snapshotPositionDelete");
            buttons->addWidget(edit);
            buttons->addWidget(del);
            row->setTrailing(trailing);
            connect(edit, &QToolButton::clicked, this, [this, p] { openEntry(p, std::nullopt); });
            connect(del, &QToolButton::clicked, this, [this, id = p.id] { removeRow(id, true); });
            rowsColumn_->addWidget(row);
        }
        for (const auto& b : rows.balances) {
            auto* row = new ListRow(rows_);
            row->setObjectName("snapshotBalanceRow");
            auto* icon = new IconLabel(b.kind == "liability" ? QStringLiteral("trending_down")
                                                             : QStringLiteral("account_balance_wallet"),
                                       22);
            icon->setColor(b.kind == "liability" ? colors.error : colors.primary);
            row->setLeading(icon);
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
        rowsColumn_->addStretch(1);
    }

    void openEntry(const std::optional<SnapshotPositionRecord>& position,
                   const std::optional<SnapshotBalanceRecord>& balance) {
        if (!account_ || !container_) return;
        HoldingEntryDialogArgs args;
        args.accounts = {*account_};
        if (!balance) args.assets = currentAssets(*container_);
        args.snapshot = snapshot_;
        args.position = position;
        args.balance = balance;
        QPointer<SnapshotDetailForm> self(this);
        whenFinished(showHoldingEntryDialog(this, std::move(args)), this, [self](const QFuture<bool>& saved) {
            if (!self || !saved.result()) return;
            self->load();
            refreshHoldings(*self->container_);
        });
    }

    void removeRow(const std::string& rowId, bool position) {
        if (!container_) return;
        QPointer<SnapshotDetailForm> self(this);
        try {
            auto database = container_->read(appDatabaseProvider);
            auto clock = container_->read(clockProvider);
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

    QPointer<ProviderContainer> container_;
    HoldingsSnapshotRecord snapshot_;
    std::optional<AccountRecord> account_;
    std::vector<AssetRecord> assets_;
    ProgressSpinner* spinner_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    DialogScrollArea* scroll_ = nullptr;
    QPushButton* add_ = nullptr;
};

template <class T>
QFuture<T> dialogAnswer(AppDialog* dialog, std::function<T(const QVariant&)> read) {
    QFutureInterface<T> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer, read](const QVariant& result) mutable {
        if constexpr (!std::is_void_v<T>) answer.reportResult(read(result));
        answer.reportFinished();
    });
    return future;
}

}  // namespace

QFuture<bool> showHoldingEntryDialog(QWidget* context, HoldingEntryDialogArgs args) {
    ProviderContainer* container = ProviderScope::of(context);
    if (args.accounts.empty() || !container) return readyFuture(false);
    auto* content = new HoldingEntryForm(*container, std::move(args));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 528});
    if (QWidget* first = content->focusProxy()) first->setFocus(Qt::OtherFocusReason);
    return dialogAnswer<bool>(dialog, [](const QVariant& r) { return r.isValid() && r.toBool(); });
}

QFuture<void> showSnapshotDetailDialog(QWidget* context, const HoldingsSnapshotRecord& snapshot,
                                       const std::optional<AccountRecord>& account, std::vector<AssetRecord> assets) {
    ProviderContainer* container = ProviderScope::of(context);
    if (!container) return QtFuture::makeReadyFuture();
    auto* content = new SnapshotDetailForm(*container, snapshot, account, std::move(assets));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 608});
    return dialogAnswer<void>(dialog, {});
}

}  // namespace qv
