#include "features/settings/presentation/cash_audit_page.h"

#include "core/async/continue_on.h"
#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/settings/data/health_ignore_repository.h"
#include "features/settings/data/health_providers.h"
#include "kernel/account_state.h"
#include "kernel/cash_audit.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/router/route_location.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/activity_save_row.h"
#include "portfolio/presentation/activity_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace qv {
namespace {

QString caQ(const std::string& s) {
    return QString::fromStdString(s);
}

const char* cashAuditTypeIcon(ActivityType type) {
    switch (type) {
        case ActivityType::buy: return "add_circle";
        case ActivityType::sell: return "remove_circle";
        case ActivityType::dividend: return "savings";
        case ActivityType::interest: return "percent";
        case ActivityType::deposit: return "arrow_downward";
        case ActivityType::withdrawal: return "arrow_upward";
        case ActivityType::transferIn: return "call_received";
        case ActivityType::transferOut: return "call_made";
        case ActivityType::fee: return "receipt";
        case ActivityType::tax: return "account_balance";
        case ActivityType::split: return "call_split";
        case ActivityType::credit: return "card_giftcard";
        case ActivityType::adjustment: return "tune";
        default: return "help";
    }
}

std::string cashAuditAccountName(const std::vector<AccountRecord>& accounts, const std::string& id) {
    for (const auto& a : accounts)
        if (a.id == id) return a.name;
    return id;
}

}  // namespace

std::string cashAuditLocation(const std::optional<std::string>& account) {
    return account ? "/settings/cash-audit?account=" + encodeQueryComponent(*account) : "/settings/cash-audit";
}

CashAuditPage::CashAuditPage(std::optional<std::string> account, std::function<void(const std::string&)> push,
                             QWidget* parent)
    : ConsumerWidget(parent), account_(std::move(account)), push_(std::move(push)) {
    setObjectName("CashAuditPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<NegativeCashInterval>>(
        [this](const std::vector<NegativeCashInterval>& v, QWidget* previous) { return buildContent(v, previous); });
    view_->setObjectName("cashAuditView");
    view_->setOnRetry([this] { container().invalidate(cashAuditProvider); });
    view_->setIsEmpty([](const std::vector<NegativeCashInterval>& v) { return v.empty(); });
    QToolButton* refreshButton = createIconButton(QStringLiteral("refresh"), l10n.healthRefresh(), "cashAuditRefresh",
                                                  this, [this] { refresh(); });
    appPage_ = AppPage::fill(this, l10n.cashAuditTitle(), view_, {refreshButton}, nullptr);
}

void CashAuditPage::refresh() {
    container().invalidate(cashAuditProvider);
    container().invalidate(healthReportProvider);
}

void CashAuditPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.cashAuditTitle());
    view_->setEmpty(l10n.cashAuditClean(), l10n.cashAuditCleanMessage(), QStringLiteral("check_circle"));
    // Watched so the names, balances and ledger follow; loading counts as none.
    watch(accountsProvider);
    watch(activitiesProvider);
    watch(kernelResultProvider);
    const AsyncValue<std::vector<NegativeCashInterval>> audit = watch(cashAuditProvider);
    if (const auto* all = audit.valueOrNull()) {
        std::vector<NegativeCashInterval> shown;
        for (const auto& i : *all)
            if (!account_ || i.accountId == *account_) shown.push_back(i);
        view_->setValue(AsyncValue<std::vector<NegativeCashInterval>>::data(std::move(shown)));
        return;
    }
    view_->setValue(audit);
}

QWidget* CashAuditPage::buildContent(const std::vector<NegativeCashInterval>& intervals, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn(900, spacing::lg);
        list->setObjectName("cashAuditList");
    }
    std::vector<AccountRecord> accounts;
    if (const auto* rows = read(accountsProvider).valueOrNull()) accounts = *rows;
    QList<QWidget*> rows;
    if (!account_) {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        const ColorScheme& colors = Theme::of(this).colors;
        detail_.reset();
        for (const NegativeCashInterval& i : intervals) {
            auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
            card->setObjectName("cashAuditIntervalCard");
            auto* row = new ListRow;
            row->setObjectName("cashAuditIntervalRow");
            auto* icon = new IconLabel(QStringLiteral("trending_down"), 22);
            icon->setColor(colors.error);
            icon->setFixedWidth(32);
            row->setLeading(icon);
            row->setTitle(caQ(cashAuditAccountName(accounts, i.accountId)));
            row->setSubtitle(l10n.cashAuditFirstNegative() + QStringLiteral(" ") + caQ(i.start.dayKey()) +
                             QStringLiteral(" · ") + formatMoney(this, i.worstBalance, caQ(i.currency)));
            auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20);
            chevron->setColor(colors.outline);
            row->setTrailing(chevron);
            row->setClickable(true);
            const std::string accountId = i.accountId;
            connect(row, &ListRow::clicked, this, [this, accountId] {
                if (push_) push_(cashAuditLocation(accountId));
            });
            card->addWidget(row);
            rows << card;
        }
    } else {
        // The latest interval of the account: the provider lists the latest start first.
        const NegativeCashInterval& interval = intervals.front();
        detail_ = std::make_shared<const NegativeCashInterval>(interval);
        const auto kernel = read(kernelResultProvider);
        const std::shared_ptr<const KernelResult> result =
            kernel.valueOrNull() ? *kernel.valueOrNull() : std::shared_ptr<const KernelResult>();
        rows << ledgerView(interval, caQ(cashAuditAccountName(accounts, interval.accountId)), result);
    }
    list->setRows(rows);
    return list;
}

QWidget* CashAuditPage::ledgerView(const NegativeCashInterval& interval, const QString& accountName,
                                   const std::shared_ptr<const KernelResult>& result) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& colors = Theme::of(this).colors;
    const QString currency = caQ(interval.currency);
    auto* box = new QWidget;
    box->setObjectName("cashLedgerView");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    // The closing balance: the account's cash in the interval's currency now, as the kernel books it.
    Decimal closing = interval.lastBalance;
    if (result)
        if (const AccountState* state = result->accountStates().find(interval.accountId))
            if (const CashBucket* cash = state->findCash(interval.currency)) closing = cash->amount;
    std::vector<ActivityRecord> records;
    if (const auto* rows = read(activitiesProvider).valueOrNull())
        for (const ActivityRecord& r : rows->rows())
            if (r.accountId == interval.accountId) records.push_back(r);
    std::map<std::string, std::string> notes;
    for (const ActivityRecord& r : records)
        if (r.notes && !r.notes->empty()) notes[r.id] = *r.notes;
    const std::vector<CashLedgerRow> ledger = buildCashLedger(mapKernelActivities(records), interval.currency, closing);

    auto* summary = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    summary->setObjectName("cashAuditSummary");
    summary->addWidget(plainTextLabel(accountName, TextStyle::titleMedium));
    QString first = l10n.cashAuditFirstNegative() + QStringLiteral(" ") + caQ(interval.start.dayKey());
    if (interval.previousPositiveDay)
        first += QStringLiteral(" · ") + l10n.cashAuditPreviousPositive() + QStringLiteral(" ") +
                 caQ(interval.previousPositiveDay->dayKey());
    summary->addWidget(plainTextLabel(first, TextStyle::bodyMedium, TextColor::onSurfaceVariant));
    summary->addWidget(plainTextLabel(l10n.cashAuditWorst() + QStringLiteral(" ") +
                                          formatMoney(this, interval.worstBalance, currency) + QStringLiteral(" · ") +
                                          caQ(interval.worstDay.dayKey()),
                                      TextStyle::bodyMedium, TextColor::onSurfaceVariant));
    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, spacing::sm, 0, 0);
    bl->setSpacing(spacing::sm);
    QPushButton* deposit = createButton(l10n.cashAuditDeposit(), ButtonVariant::tonal, QStringLiteral("add"));
    deposit->setObjectName("cashAuditDeposit");
    connect(deposit, &QPushButton::clicked, this, [this] { depositForInterval(); });
    QPushButton* ignore = createButton(l10n.cashAuditIgnore(), ButtonVariant::outlined, QStringLiteral("visibility_off"));
    ignore->setObjectName("cashAuditIgnore");
    connect(ignore, &QPushButton::clicked, this, [this] { ignoreInterval(); });
    bl->addWidget(deposit);
    bl->addWidget(ignore);
    bl->addStretch(1);
    summary->addWidget(buttons);
    column->addWidget(summary);

    const auto openActivity = [this](const std::string& id) {
        // The activity editor's location; the id as one path segment.
        std::string segment = encodeQueryComponent(id);
        for (std::size_t i = 0; (i = segment.find('+', i)) != std::string::npos;) segment.replace(i, 1, "%20");
        if (push_) push_("/transactions/" + segment + "/edit");
    };
    const auto activityRow = [&](const KernelActivity& a, const char* name, const QString& title, QWidget* trailing,
                                 const char* iconOverride) {
        auto* row = new ListRow;
        row->setObjectName(name);
        const ActivityType type = activityTypeFromStorage(a.type);
        auto* icon = new IconLabel(QString::fromLatin1(iconOverride ? iconOverride : cashAuditTypeIcon(type)), 20);
        icon->setColor(iconOverride ? colors.error : colors.onSurfaceVariant);
        icon->setFixedWidth(28);
        row->setLeading(icon);
        row->setTitle(title);
        row->setSubtitle(caQ(a.date.toLocal().dayKey()));
        if (trailing) row->setTrailing(trailing);
        row->setClickable(true);
        const std::string id = a.id;
        connect(row, &ListRow::clicked, this, [openActivity, id] { openActivity(id); });
        return row;
    };

    if (!interval.suspects.empty()) {
        column->addWidget(plainTextLabel(l10n.cashAuditSuspects(), TextStyle::titleSmall));
        auto* suspects = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
        suspects->setObjectName("cashAuditSuspectList");
        for (const KernelActivity& a : interval.suspects) {
            const QString title = activityTypeLabel(l10n, activityTypeFromStorage(a.type)) + QStringLiteral(" · ") +
                                  formatMoney(this, a.amount.value_or(Decimal(0)), caQ(a.currency));
            auto* edit = new IconLabel(QStringLiteral("edit"), 18);
            edit->setColor(colors.outline);
            suspects->addWidget(activityRow(a, "cashAuditSuspectRow", title, edit, nullptr));
        }
        column->addWidget(suspects);
    }

    column->addWidget(plainTextLabel(l10n.cashAuditLedger(), TextStyle::titleSmall));
    auto* ledgerCard = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    ledgerCard->setObjectName("cashAuditLedgerList");
    for (const CashLedgerRow& r : ledger) {
        QString title = activityTypeLabel(l10n, activityTypeFromStorage(r.activity.type));
        if (auto it = notes.find(r.activity.id); it != notes.end()) title += QStringLiteral(" · ") + caQ(it->second);
        auto* balance =
            plainTextLabel(formatMoney(this, r.balance, currency, {.signedValue = true}), TextStyle::bodyMedium,
                           r.balance.isNegative() ? TextColor::error : TextColor::onSurface);
        balance->setObjectName("cashLedgerBalance");
        balance->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ListRow* row = activityRow(r.activity, r.isFirstNegative ? "cashLedgerFirstNegativeRow" : "cashLedgerRow", title,
                                   balance, r.isFirstNegative ? "warning" : nullptr);
        if (r.isFirstNegative) {
            QColor tint = colors.errorContainer;
            tint.setAlphaF(0.4);
            row->setAutoFillBackground(true);
            QPalette p = row->palette();
            p.setColor(QPalette::Window, tint);
            row->setPalette(p);
        }
        ledgerCard->addWidget(row);
    }
    column->addWidget(ledgerCard);
    return box;
}

void CashAuditPage::ignoreInterval() {
    if (!detail_) return;
    const auto interval = detail_;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<CashAuditPage> self(this);
    whenFinished(showConfirmDialog(this, l10n.cashAuditIgnore(), l10n.cashAuditIgnoreMessage()), this,
                 [self, interval](QFuture<bool> answer) {
                     if (!self || !answer.result()) return;
                     auto done = self->container().read(healthIgnoreRepositoryProvider)
                                     ->ignore(interval->accountId, interval->ignoreKey(), "negativeCash");
                     whenFinished(done, self.data(), [self](QFuture<void> finished) {
                         if (!runWrite(self, [&] { finished.waitForFinished(); })) return;
                         self->container().invalidate(healthIgnoredKeysProvider);
                         self->container().invalidate(healthReportProvider);
                         AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
                     });
                 });
}

void CashAuditPage::depositForInterval() {
    if (!detail_) return;
    const auto interval = detail_;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    Decimal suggested = -(interval->worstBalance.isNegative() ? interval->worstBalance : interval->lastBalance);
    auto* content = new QWidget;
    content->setObjectName("cashAuditDepositDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.cashAuditDeposit(), content));
    auto* field = new FormTextField(l10n.commonAmount());
    field->setObjectName("cashAuditDepositAmount");
    if (suggested > Decimal(0)) field->setText(caQ(plainDecimal(suggested)));
    column->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text);
    cancel->setObjectName("cashAuditDepositCancel");
    QPushButton* confirm = createButton(l10n.commonConfirm(), ButtonVariant::filled);
    confirm->setObjectName("cashAuditDepositConfirm");
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    AppDialog* dialog = AppDialog::show(this, content);
    dialog->setAcceptButton(confirm);
    field->setFocus();
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    connect(confirm, &QPushButton::clicked, dialog,
            [dialog, field] { dialog->done(QVariant(field->text().trimmed())); });
    QPointer<CashAuditPage> self(this);
    whenFinished(dialog->result(), this, [self, interval](QFuture<QVariant> answer) {
        if (!self) return;
        const QVariant value = answer.result();
        if (!value.isValid()) return;
        const auto amount = tryParseDecimal(value.toString().toStdString());
        if (!amount || !(*amount > Decimal(0))) return;
        ActivitySaveRequest request;
        request.accountId = interval->accountId;
        request.activityDate = self->container().read(clockProvider)->now().toLocal();
        request.type = ActivityType::deposit;
        request.amount = *amount;
        request.currency = interval->currency;
        request.notes = l10nOrEnglish(self).accountDetailCashAdjustNote().toStdString();
        request.isUserModified = true;
        auto saved = self->container().read(activityRepositoryProvider)->save(request);
        whenFinished(saved, self.data(), [self](auto finished) {
            if (!runWrite(self, [&] { finished.waitForFinished(); })) return;
            self->container().invalidate(kernelResultProvider);
            self->container().invalidate(portfolioSummaryProvider);
            self->container().invalidate(cashAuditProvider);
            self->container().invalidate(healthReportProvider);
            AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
        });
    });
}

}  // namespace qv
