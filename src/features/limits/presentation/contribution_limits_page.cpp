#include "features/limits/presentation/contribution_limits_page.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/limits/data/contribution_limit_providers.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/presentation/page_actions.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QLabel* limitText(const QString& text, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

int currentLocalYear(ProviderContainer& container) {
    try {
        return static_cast<int>(container.read(clockProvider)->now().toLocal().fields().year);
    } catch (...) {
        return QDate::currentDate().year();
    }
}

class ContributionLimitDialog : public QWidget {
public:
    ContributionLimitDialog(ProviderContainer& container, std::vector<AccountRecord> accounts,
                            std::optional<ContributionLimitRecord> limit, const AppLocalizations& l10n)
        : container_(&container), accounts_(std::move(accounts)), limit_(std::move(limit)) {
        setObjectName("ContributionLimitDialog");
        accountId_ = limit_ ? limit_->accountId : accounts_.front().id;
        const int thisYear = currentLocalYear(container);
        year_ = limit_ ? static_cast<int>(limit_->periodStart.toLocal().fields().year) : thisYear;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(limit_ ? l10n.commonEdit() : l10n.limitsAdd(), this));

        account_ = new LabelledDropdown(l10n.activityFilterAccount());
        account_->setObjectName("limitAccount");
        std::vector<LabelledDropdown::Entry> entries;
        for (const AccountRecord& a : accounts_)
            entries.emplace_back(QString::fromStdString(a.name + " · " + a.currency), QString::fromStdString(a.id));
        // A limit whose account left the list keeps that account until another is chosen.
        account_->setEntries(entries, QString::fromStdString(accountId_));
        connect(account_, &LabelledDropdown::chosen, this, [this](const QString& id) {
            accountId_ = id.toStdString();
            currency_->setText(QString::fromStdString(accountOf(accountId_).currency));
        });
        column->addWidget(account_);
        name_ = new FormTextField(l10n.limitsName());
        name_->setObjectName("limitName");
        name_->setText(limit_ ? QString::fromStdString(limit_->name) : QStringLiteral("Annual"));
        column->addWidget(name_);
        amount_ = new FormTextField(l10n.limitsAmount());
        amount_->setObjectName("limitAmount");
        amount_->setText(limit_ ? QString::fromStdString(plainDecimal(limit_->limitAmount)) : QString());
        amount_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(amount_);
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing::md);
        yearBox_ = new LabelledDropdown(l10n.limitsYear());
        yearBox_->setObjectName("limitYear");
        std::vector<LabelledDropdown::Entry> years;
        for (int y = thisYear + 1; y >= thisYear - 10; --y) years.emplace_back(QString::number(y), QString::number(y));
        // An edited limit from outside those years keeps its own year on offer.
        if (year_ > thisYear + 1 || year_ < thisYear - 10)
            years.emplace_back(QString::number(year_), QString::number(year_));
        yearBox_->setEntries(years, QString::number(year_));
        connect(yearBox_, &LabelledDropdown::chosen, this, [this](const QString& y) { year_ = y.toInt(); });
        row->addWidget(yearBox_, 1, Qt::AlignTop);
        currency_ = new FormTextField(l10n.widgetTargetsCurrency());
        currency_->setObjectName("limitCurrency");
        currency_->setText(QString::fromStdString(limit_ ? limit_->currency : accountOf(accountId_).currency));
        connect(currency_->input(), &QLineEdit::textEdited, this, [this](const QString& t) {
            if (t == t.toUpper()) return;
            const int at = currency_->input()->cursorPosition();
            currency_->input()->setText(t.toUpper());
            currency_->input()->setCursorPosition(at);
        });
        row->addWidget(currency_, 1, Qt::AlignTop);
        column->addLayout(row);

        auto buttons = createDialogSaveButtons(this, l10n.commonCancel(), l10n.widgetTargetsSave(), QStringLiteral("limit"));
        cancel_ = buttons.cancel;
        save_ = buttons.save;
        column->addSpacing(spacing::xs);
        column->addLayout(buttons.row);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        for (FormTextField* f : {name_, amount_, currency_}) connect(f, &FormTextField::submitted, this, [this] { save(); });
    }

    void focusFirst() { amount_->input()->setFocus(Qt::OtherFocusReason); }

private:
    // The account of that id, else the first one.
    const AccountRecord& accountOf(const std::string& id) const {
        for (const AccountRecord& a : accounts_)
            if (a.id == id) return a;
        return accounts_.front();
    }

    void save() {
        if (saving_) return;
        const std::optional<Decimal> amount = tryParseDecimal(amount_->text().toStdString());
        const std::string currency = currency_->text().trimmed().toUpper().toStdString();
        if (!amount || !(*amount > Decimal(0)) || currency.empty()) {
            AppSnackbar::show(this, l10nOrEnglish(this).commonInvalidNumber(), true);
            return;
        }
        const QString trimmed = name_->text().trimmed();
        const std::string name = trimmed.isEmpty() ? std::string("Annual") : trimmed.toStdString();
        saving_ = true;
        cancel_->setEnabled(false);
        save_->setBusy(true);
        QFuture<void> done;
        try {
            done = container_->read(contributionLimitRepositoryProvider)
                       ->save(accountId_, currency, limit_ ? std::optional<std::string>(limit_->id) : std::nullopt, *amount,
                              name, DateTime::local(year_, 12, 31), DateTime::local(year_, 1, 1));
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        closeDialogWhenDone(done, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        saving_ = false;
        cancel_->setEnabled(true);
        save_->setBusy(false);
    }

    QPointer<ProviderContainer> container_;
    std::vector<AccountRecord> accounts_;
    std::optional<ContributionLimitRecord> limit_;
    std::string accountId_;
    int year_ = 0;
    bool saving_ = false;
    LabelledDropdown* account_;
    FormTextField* name_;
    FormTextField* amount_;
    LabelledDropdown* yearBox_;
    FormTextField* currency_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showContributionLimitDialog(QWidget* context, const std::vector<AccountRecord>& accounts,
                                          const std::optional<ContributionLimitRecord>& limit) {
    ProviderContainer* container = ProviderScope::of(context);
    if (!container || accounts.empty()) return readyFuture(false);
    auto* content = new ContributionLimitDialog(*container, accounts, limit, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    content->focusFirst();
    return dialogSavedResult(dialog);
}

ContributionLimitsPage::ContributionLimitsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("ContributionLimitsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<ContributionLimitRecord>>(
        [this](const std::vector<ContributionLimitRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("limitsView");
    view_->setIsEmpty([](const std::vector<ContributionLimitRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(contributionLimitsProvider); });
    QPushButton* fab = createExtendedFab(l10n.limitsAdd(), QStringLiteral("add"));
    fab->setObjectName("limitsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { edit(); });
    appPage_ = new AppPage(l10n.limitsTitle(), view_, {}, fab, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

void ContributionLimitsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.limitsTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.limitsAdd());
    view_->setEmpty(l10n.limitsEmpty(), l10n.limitsTitle(), QStringLiteral("savings"));
    accounts_.clear();
    byId_.clear();
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull()) accounts_ = *rows;
    } catch (...) {
    }
    for (const AccountRecord& a : accounts_) byId_[a.id] = a;
    try {
        view_->setValue(watch(contributionLimitsProvider));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<ContributionLimitRecord>>::error(std::current_exception()));
    }
}

QWidget* ContributionLimitsPage::buildList(const std::vector<ContributionLimitRecord>& limits, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("limitsList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("limitsCard");
    for (std::size_t i = 0; i < limits.size(); ++i) {
        if (i > 0) {
            auto* rule = new QFrame;
            rule->setFixedHeight(1);
            setKitRole(rule, "divider");
            card->addWidget(rule);
        }
        card->addWidget(limitRow(limits[i]));
    }
    list->setRows({card});
    return list;
}

QWidget* ContributionLimitsPage::limitRow(const ContributionLimitRecord& limit) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* row = new QWidget;
    row->setObjectName("limitRow");
    row->setProperty("limitId", QString::fromStdString(limit.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(spacing::lg, spacing::sm, spacing::sm, spacing::sm);
    line->setSpacing(spacing::md);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    const auto account = byId_.find(limit.accountId);
    auto* title = limitText(QString::fromStdString(limit.name) + QStringLiteral(" · ") +
                                QString::fromStdString(account == byId_.end() ? limit.accountId : account->second.name),
                            TextStyle::bodyLarge);
    title->setObjectName("limitTitle");
    text->addWidget(title);
    auto* period = limitText(formatDaySkeleton(this, limit.periodStart.epochDay(), "yMMMd") + QStringLiteral(" – ") +
                                 formatDaySkeleton(this, limit.periodEnd.epochDay(), "yMMMd"),
                             TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    period->setObjectName("limitPeriod");
    text->addWidget(period);
    auto* usage = new QWidget;
    usage->setObjectName("limitUsage");
    auto* usageColumn = new QVBoxLayout(usage);
    usageColumn->setContentsMargins(0, spacing::xs, 0, 0);
    usageColumn->setSpacing(spacing::xs);
    usage->hide();
    text->addWidget(usage);
    line->addLayout(text, 1);
    QToolButton* editButton = createIconButton(QStringLiteral("edit"), l10n.commonEdit());
    editButton->setObjectName("limitEdit");
    connect(editButton, &QToolButton::clicked, this, [this, limit] { edit(limit); });
    QToolButton* deleteButton = createIconButton(QStringLiteral("delete_outline"), l10n.commonDelete());
    deleteButton->setObjectName("limitDelete");
    connect(deleteButton, &QToolButton::clicked, this, [this, limit] { remove(limit); });
    line->addWidget(editButton, 0, Qt::AlignVCenter);
    line->addWidget(deleteButton, 0, Qt::AlignVCenter);

    // The usage arrives later; a failure leaves the row with its title and period.
    QPointer<QWidget> target(usage);
    QFuture<ContributionLimitUsage> computed;
    try {
        computed = container().read(contributionLimitRepositoryProvider)->usage(limit);
    } catch (...) {
        return row;
    }
    whenFinished(computed, usage, [this, target](const QFuture<ContributionLimitUsage>& done) {
        if (!target) return;
        ContributionLimitUsage u;
        try {
            u = done.result();
        } catch (...) {
            return;
        }
        const AppLocalizations& l10n = l10nOrEnglish(this);
        const QString currency = QString::fromStdString(u.limit.currency);
        auto* column = target->layout();
        auto* bar = new QProgressBar;
        bar->setObjectName("limitProgress");
        bar->setTextVisible(false);
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(u.progress() * 1000 + 0.5));
        bar->setFixedHeight(6);
        column->addWidget(bar);
        auto* used = limitText(l10n.limitsUsed() + u' ' + formatMoney(this, u.used, currency) + QStringLiteral(" / ") +
                                   formatMoney(this, u.limit.limitAmount, currency) + QStringLiteral(" · ") +
                                   l10n.limitsRemaining() + u' ' + formatMoney(this, u.remaining, currency),
                               TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        used->setObjectName("limitUsedText");
        column->addWidget(used);
        if (!u.unconvertedCurrencies.empty()) {
            QStringList codes;
            for (const auto& code : u.unconvertedCurrencies) codes << QString::fromStdString(code);
            auto* unconverted = limitText(l10n.limitsUnconverted(codes.join(QStringLiteral(", "))), TextStyle::bodySmall,
                                          TextColor::error);
            unconverted->setObjectName("limitUnconverted");
            column->addWidget(unconverted);
        }
        target->show();
    });
    return row;
}

void ContributionLimitsPage::edit(const std::optional<ContributionLimitRecord>& limit) {
    if (accounts_.empty()) return;
    QPointer<ContributionLimitsPage> self(this);
    whenFinished(showContributionLimitDialog(this, accounts_, limit), this, [self](const QFuture<bool>& done) {
        if (self && done.result()) self->container().invalidate(contributionLimitsProvider);
    });
}

void ContributionLimitsPage::remove(const ContributionLimitRecord& limit) {
    QPointer<ContributionLimitsPage> self(this);
    QFuture<void> done;
    try {
        done = container().read(contributionLimitRepositoryProvider)->remove(limit.id);
    } catch (...) {
        return;
    }
    whenFinished(done, this, [self](const QFuture<void>& finished) {
        if (self) actionSucceeded(self->container(), finished, self);
    });
}

}  // namespace qv
