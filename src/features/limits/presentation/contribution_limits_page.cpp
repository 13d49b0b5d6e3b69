/*
 * Lists the stored contribution limits as rows in one card and adds the usage of a limit to its
 * row once it has been computed. The constructor makes the widgets once, while build() refreshes
 * their texts, reads the accounts and then gives the limits to the view, which has buildList() and
 * limitRow() draw them. The order in build() matters because limitRow() takes account names from
 * byId_, and edit() offers the accounts held in accounts_. Saving in the dialog invalidates the
 * limits provider, which brings the new rows in.
 */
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
#include "core/widgets/plain_text_label.h"
#include "features/limits/data/contribution_limit_providers.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "features/limits/presentation/contribution_limit_dialog.h"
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
ContributionLimitsPage::ContributionLimitsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("ContributionLimitsPage");
    // The page is not passed as context this early, so these texts are provisional; build() sets
    // the title and the button label again with the page as context.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<ContributionLimitRecord>>(
        [this](const std::vector<ContributionLimitRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("limitsView");
    view_->setIsEmpty([](const std::vector<ContributionLimitRecord>& rows) { return rows.empty(); });
    // Retry reloads the limits alone; the accounts come from another provider and are not fetched
    // again.
    view_->setOnRetry([this] { container().invalidate(contributionLimitsProvider); });
    QPushButton* fab = createExtendedFab(l10n.limitsAdd(), QStringLiteral("add"));
    fab->setObjectName("limitsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { edit(); });
    appPage_ = AppPage::fill(this, l10n.limitsTitle(), view_, {}, fab);
}

void ContributionLimitsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.limitsTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.limitsAdd());
    view_->setEmpty(l10n.limitsEmpty(), l10n.limitsTitle(), QStringLiteral("savings"));
    // Emptied before the read, so a failed or still loading account list leaves both containers
    // empty instead of stale. The rows then show account ids, and edit() does nothing.
    accounts_.clear();
    byId_.clear();
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull()) accounts_ = *rows;
    } catch (...) {
    }
    // Has to be filled before setValue() below, since the rows built from that value look their
    // account up here.
    for (const AccountRecord& a : accounts_) byId_[a.id] = a;
    try {
        view_->setValue(watch(contributionLimitsProvider));
    } catch (...) {
        // An exception from watch() is turned into an error value, so the view receives it like
        // other failed loads and it does not leave build().
        view_->setValue(AsyncValue<std::vector<ContributionLimitRecord>>::error(std::current_exception()));
    }
}

QWidget* ContributionLimitsPage::buildList(const std::vector<ContributionLimitRecord>& limits, QWidget* previous) {
    // The cast gives null both for a missing previous widget and for one of another type. A
    // ScrollColumn from the last build is kept and only its card is replaced.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("limitsList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("limitsCard");
    for (std::size_t i = 0; i < limits.size(); ++i) {
        // The divider goes above each row but the first, so three limits get two dividers and none
        // at the edges of the card.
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
    // An account that is not among the loaded ones does not hide its limit: the title then carries
    // the account id in place of the name.
    const auto account = byId_.find(limit.accountId);
    auto* title =
        plainTextLabel(QString::fromStdString(limit.name) + QStringLiteral(" · ") +
                           QString::fromStdString(account == byId_.end() ? limit.accountId : account->second.name),
                       TextStyle::bodyLarge);
    title->setObjectName("limitTitle");
    text->addWidget(title);
    // Both ends are shown as days and the end day belongs to the period, so a limit for 2024 reads
    // "Jan 1, 2024 – Dec 31, 2024".
    auto* period =
        plainTextLabel(formatDaySkeleton(this, limit.periodStart.epochDay(), "yMMMd") + QStringLiteral(" – ") +
                           formatDaySkeleton(this, limit.periodEnd.epochDay(), "yMMMd"),
                       TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    period->setObjectName("limitPeriod");
    text->addWidget(period);
    auto* usage = new QWidget;
    usage->setObjectName("limitUsage");
    auto* usageColumn = new QVBoxLayout(usage);
    usageColumn->setContentsMargins(0, spacing::xs, 0, 0);
    usageColumn->setSpacing(spacing::xs);
    // Hidden while empty, since a layout gives no room to a hidden widget; the callback below
    // shows it after adding its content.
    usage->hide();
    text->addWidget(usage);
    line->addLayout(text, 1);
    QToolButton* editButton = createIconButton(QStringLiteral("edit"), l10n.commonEdit());
    editButton->setObjectName("limitEdit");
    // The limit is captured by value because the reference points into the caller's rows, which
    // need not live until the click.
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
        // Reading the repository or starting the computation can throw before there is a future to
        // wait for; the row is then returned without a callback.
        computed = container().read(contributionLimitRepositoryProvider)->usage(limit);
    } catch (...) {
        return row;
    }
    // A rebuild can replace this row while the figures are being computed, so the guarded pointer
    // is checked before a widget is touched.
    whenFinished(computed, usage, [this, target](const QFuture<ContributionLimitUsage>& done) {
        if (!target) return;
        ContributionLimitUsage u;
        try {
            // result() throws again what the computation threw, which is why it stands in a try
            // block of its own.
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
        // The bar counts thousandths, and adding 0.5 before the cast rounds to the nearest one:
        // 3,500 of 7,000 gives 500.5, cut to 500. QProgressBar ignores values outside its range,
        // so progress() must stay between 0 and 1 even when the limit is exceeded.
        bar->setValue(static_cast<int>(u.progress() * 1000 + 0.5));
        bar->setFixedHeight(6);
        column->addWidget(bar);
        // The remainder can be negative: 9,000 used of 7,000 shows -$2,000.00. All three amounts
        // are formatted in the limit's own currency.
        auto* used =
            plainTextLabel(l10n.limitsUsed() + u' ' + formatMoney(this, u.used, currency) + QStringLiteral(" / ") +
                               formatMoney(this, u.limit.limitAmount, currency) + QStringLiteral(" · ") +
                               l10n.limitsRemaining() + u' ' + formatMoney(this, u.remaining, currency),
                           TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        used->setObjectName("limitUsedText");
        column->addWidget(used);
        // Deposits in these currencies are missing from the used amount, so the row names the
        // codes to show that the figure is incomplete.
        if (!u.unconvertedCurrencies.empty()) {
            QStringList codes;
            for (const auto& code : u.unconvertedCurrencies) codes << QString::fromStdString(code);
            auto* unconverted = plainTextLabel(l10n.limitsUnconverted(codes.join(QStringLiteral(", "))),
                                               TextStyle::bodySmall, TextColor::error);
            unconverted->setObjectName("limitUnconverted");
            column->addWidget(unconverted);
        }
        target->show();
    });
    return row;
}

void ContributionLimitsPage::edit(const std::optional<ContributionLimitRecord>& limit) {
    // Also true while the accounts are still loading or after their load failed, so a click at
    // that moment opens nothing.
    if (accounts_.empty()) return;
    QPointer<ContributionLimitsPage> self(this);
    // The page may be gone by the time the dialog closes, hence the guarded pointer. Only a save
    // gives true; after a cancel the list is not reloaded.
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
