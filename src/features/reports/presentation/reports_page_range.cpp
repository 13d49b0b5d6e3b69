/*
 * Builds the row of controls that choose the period and account of the reports, and keeps none of
 * the choices itself. The click handlers write to shared providers, and build(), which watches
 * them, sets the chips, the clear button and the account list from what they hold. A custom range
 * is two separate dates whose presence is judged by the start alone, so both are set and cleared
 * together. The range dialog hands back its days when it closes, and only a confirmed pair is
 * stored.
 */
#include "features/reports/presentation/reports_page_range.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

namespace {

// The order here is the order on screen, and build() pairs chips_[i] with kRangeChoices[i], so the
// constructor must create exactly one chip per entry in this order. A new entry also needs a case
// in rangeLabel(), or its chip stays without text.
constexpr ValuationRange kRangeChoices[] = {ValuationRange::oneMonth, ValuationRange::threeMonths, ValuationRange::sixMonths,
                                      ValuationRange::oneYear, ValuationRange::all};

QString rangeLabel(const AppLocalizations& l10n, ValuationRange range) {
    switch (range) {
    case ValuationRange::oneMonth:
        return l10n.period1M();
    case ValuationRange::threeMonths:
        return l10n.period3M();
    case ValuationRange::sixMonths:
        return l10n.period6M();
    case ValuationRange::oneYear:
        return l10n.period1Y();
    case ValuationRange::all:
        return l10n.commonAll();
    }
    return {};
}

// Gives the local calendar day of an instant: day 0 is 1 January 1970, day 31 is 1 February 1970.
// The step through toLocal() matters near midnight, when the UTC day and the local day can differ.
QDate rangeQDate(const DateTime& t) {
    return QDate(1970, 1, 1).addDays(t.toLocal().epochDay());
}

}  // namespace

// Swaps first and cuts afterwards; both ends are cut at the same limit, so the order survives.
// With a latest of 10 January 2025, the pair (1 January 2031, 1 January 2030) becomes 10 January
// 2025 twice. An invalid latest means no upper limit.
std::pair<QDate, QDate> orderedRange(QDate a, QDate b, QDate latest) {
    if (b < a) std::swap(a, b);
    if (latest.isValid()) {
        a = std::min(a, latest);
        b = std::min(b, latest);
    }
    return {a, b};
}

// Creates the controls once and without texts; texts, checked states and visibility depend on the
// language and the providers, so build() sets them.
ReportsRangeSelector::ReportsRangeSelector(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("RangeSelector");
    auto* flow = new FlowLayout(this, spacing::sm, spacing::sm);
    flow->setContentsMargins(0, 0, 0, 0);
    for (ValuationRange range : kRangeChoices) {
        auto* chip = new Chip(QString());
        chip->setObjectName("rangeChip");
        chip->setCheckable(true);
        connect(chip, &Chip::clicked, this, [this, range] {
            // Even the selected chip: it clears a custom range.
            auto& c = container();
            // Both dates have to go before the preset can show: while a start date is set, build()
            // leaves every chip unchecked whichever range is stored.
            c.read(customRangeStartProvider.notifier())->set(std::nullopt);
            c.read(customRangeEndProvider.notifier())->set(std::nullopt);
            c.read(valuationRangeProvider.notifier())->set(range);
        });
        chips_ << chip;
        flow->addWidget(chip);
    }
    custom_ = createIconButton(QStringLiteral("date_range"), QString(), "customRangeButton", this,
                               [this] { pickCustomRange(); });
    flow->addWidget(custom_);
    clear_ = createButton(QString(), ButtonVariant::text);
    clear_->setObjectName("clearRangeButton");
    connect(clear_, &QPushButton::clicked, this, [this] {
        container().read(customRangeStartProvider.notifier())->set(std::nullopt);
        container().read(customRangeEndProvider.notifier())->set(std::nullopt);
    });
    flow->addWidget(clear_);
    accounts_ = new LabelledDropdown(QString());
    accounts_->setObjectName("rangeAccount");
    // As tall as the chips, so that the row reads as one line; the drop-down has no caption here.
    const int rowHeight = chips_.front()->sizeHint().height();
    accounts_->combo()->setFixedHeight(rowHeight);
    // Direct children only, so labels deeper inside the drop-down are left alone.
    for (QLabel* caption : accounts_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) caption->hide();
    custom_->setFixedSize(rowHeight + 4, rowHeight);
    accounts_->combo()->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The empty id stands for all accounts and is stored as nullopt; build() maps nullopt back to
    // the empty id, so the two places must agree.
    connect(accounts_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        container().read(selectedPortfolioAccountProvider.notifier())
            ->set(v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
    });
    flow->addWidget(accounts_);
}

void ReportsRangeSelector::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ValuationRange range = watch(valuationRangeProvider);
    const bool custom = watch(customRangeStartProvider).has_value();
    for (int i = 0; i < chips_.size(); ++i) {
        chips_[i]->setText(rangeLabel(l10n, kRangeChoices[i]));
        // With a custom range no chip is checked, but the preset stays in its provider and is
        // checked again once the custom range is cleared.
        chips_[i]->setChecked(!custom && kRangeChoices[i] == range);
    }
    custom_->setToolTip(l10n.reportsCustomRange());
    custom_->setAccessibleName(l10n.reportsCustomRange());
    clear_->setText(l10n.reportsClearRange());
    clear_->setVisible(custom);

    // Loading accounts: no drop-down yet.
    std::vector<AccountRecord> accounts;
    // An exception is treated like loading: the list stays empty and the drop-down hidden, while
    // the range controls keep working.
    try {
        const auto value = watch(accountsProvider);
        if (const auto* rows = value.valueOrNull()) accounts = *rows;
    } catch (...) {
    }
    const auto selected = watch(selectedPortfolioAccountProvider);
    std::vector<LabelledDropdown::Entry> entries = {{l10n.portfolioAllAccounts(), QString()}};
    for (const AccountRecord& a : accounts)
        entries.emplace_back(QString::fromStdString(a.name), QString::fromStdString(a.id));
    accounts_->setEntries(entries, QString::fromStdString(selected.value_or("")));
    accounts_->setVisible(accounts.size() > 1);
}

// Returns as soon as the dialog is shown; the range is stored later, in the handler of closed.
AppDialog* ReportsRangeSelector::pickCustomRange() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const DateTime now = container().read(clockProvider)->now();
    const QDate today = rangeQDate(now);
    // 2,592,000 seconds are 30 days of 86,400 seconds, not a calendar month: from 10 January 2025
    // this gives 11 December 2024.
    const QDate monthAgo = rangeQDate(now.addSeconds(-2'592'000));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::lg);
    column->addWidget(AppDialog::titleLabel(l10n.reportsCustomRange()));
    // One above the other: a tile shows the day in full ("Wednesday, December 11, 2024").
    auto* from = new DateTile(l10n.commonDate(), monthAgo);
    from->setObjectName("customRangeStart");
    auto* to = new DateTile(l10n.commonDate(), today);
    to->setObjectName("customRangeEnd");
    column->addWidget(from);
    column->addWidget(to);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text);
    cancel->setObjectName("customRangeCancel");
    QPushButton* ok = createButton(l10n.commonConfirm(), ButtonVariant::filled);
    ok->setObjectName("customRangeConfirm");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    AppDialog* dialog = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = 420});
    dialog->setAcceptButton(ok);
    QPointer<AppDialog> guard(dialog);
    connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // The tiles are read only after guard has shown that their dialog still exists. The limit is
    // the day on which the dialog was opened, captured by value.
    connect(ok, &QPushButton::clicked, dialog, [guard, from, to, today] {
        if (!guard) return;
        const auto [start, end] = orderedRange(from->date(), to->date(), today);
        guard->done(QVariantList{start, end});
    });
    QPointer<ReportsRangeSelector> self(this);
    // The only place where a custom range is stored. Anything but a list of exactly two days is
    // ignored, so one date is never set without the other.
    connect(dialog, &AppDialog::closed, this, [self](const QVariant& result) {
        if (!self || !result.isValid()) return;  // cancelled: nothing changes
        const QVariantList days = result.toList();
        if (days.size() != 2) return;
        const auto local = [](const QDate& d) { return DateTime::local(d.year(), d.month(), d.day()); };
        self->container().read(customRangeStartProvider.notifier())->set(local(days[0].toDate()));
        self->container().read(customRangeEndProvider.notifier())->set(local(days[1].toDate()));
    });
    return dialog;
}

}  // namespace qv
