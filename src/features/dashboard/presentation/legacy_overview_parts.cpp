/*
 * Supplies the layout helpers of the overview page and its net worth card. The card's constructor
 * creates the parts that stay, namely the title, the account choice and the range chips, and
 * build() fills them in and replaces the body beneath them. Choices travel in a circle: a click
 * writes to a shared provider, build() watches that provider, and the controls are then set from
 * its value. The body shows a chart with its period return, an error text or a spinner, depending
 * on the state of the history.
 */
#include "features/dashboard/presentation/legacy_overview_parts.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QKeySequence>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/async/continue_on.h"
#include "core/async/worker_job.h"
#include "core/database/tables/account_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/presentation/legacy_overview_format.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "features/quotes/domain/sync_progress.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/presentation/net_worth_chart.h"
#include "portfolio/presentation/portfolio_selector.h"
#include "portfolio/presentation/portfolio_summary_cards.h"
#include "portfolio/presentation/reports_page_parts.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "portfolio/presentation/widgets/projection_progress_banner.h"

namespace qv {

// Reads the bytes as UTF-8, the encoding QString::fromStdString expects.
QString overviewQ(const std::string& s) {
    return QString::fromStdString(s);
}

// The stretches on both sides share the spare width equally. The box takes ownership of `child`
// and is itself returned without a parent, so the caller has to place it.
QWidget* overviewCentred(QWidget* child, int height) {
    auto* box = new QWidget;
    box->setFixedHeight(height);
    auto* l = new QHBoxLayout(box);
    l->addStretch();
    l->addWidget(child);
    l->addStretch();
    return box;
}

// takeAt(0) hands over the front item until none is left. The item does not own its widget, so
// both are released separately. Widgets inside a nested layout are not reached; wrap such a row in
// a widget before adding it.
void overviewClear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

namespace {

// Net worth over the shared range and account selection, with the period return.
class OverviewNetWorthCard : public ConsumerWidget {
public:
    // Text is left empty here because build() sets it, together with the checked chip and the
    // account entries.
    OverviewNetWorthCard() {
        setObjectName("overviewNetWorthCard");
        auto* l = bareColumn(this);
        card_ = reportCard("overviewNetWorth");
        l->addWidget(card_);
        auto* head = new QHBoxLayout;
        title_ = reportLabel(QString(), TextStyle::titleMedium);
        head->addWidget(title_, 1);
        accounts_ = new QComboBox;
        accounts_->setObjectName("overviewAccountChoice");
        accounts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        accounts_->setMaximumWidth(240);
        head->addWidget(accounts_);
        card_->column()->addLayout(head);
        // Reacts to activated, which comes from the user, so filling the list in build() does not
        // write a selection back.
        connect(accounts_, &QComboBox::activated, this, [this](int index) {
            const QVariant v = accounts_->itemData(index);
            std::optional<std::string> id;
            // The entry for all accounts carries an empty string, which leaves `id` empty and so
            // clears the selection.
            if (v.isValid() && !v.toString().isEmpty()) id = v.toString().toStdString();
            container().read(selectedPortfolioAccountProvider.notifier())->set(id);
        });
        auto* chips = new QHBoxLayout;
        chips->setSpacing(spacing::sm);
        // The position of a chip is the numeric value of its range, both in its name and in the
        // cast below. Chip 0 is one month, so the order of the enum, of this loop and of the
        // labels in build() must stay the same.
        for (int i = 0; i < 5; ++i) {
            auto* chip = new Chip(QString());
            chip->setCheckable(true);
            chip->setObjectName(QStringLiteral("overviewRange%1").arg(i));
            connect(chip, &Chip::clicked, this, [this, i] {
                container().read(valuationRangeProvider.notifier())->set(static_cast<ValuationRange>(i));
            });
            chips_.push_back(chip);
            chips->addWidget(chip);
        }
        chips->addStretch();
        card_->column()->addLayout(chips);
        body_ = new QVBoxLayout;
        card_->column()->addLayout(body_);
    }

protected:
    // Watching the providers ties the card to them, so this has to cope with being run repeatedly
    // on the same widgets.
    void build() override {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        title_->setText(l10n.dashboardNetWorth());
        const QString labels[] = {l10n.period1M(), l10n.period3M(), l10n.period6M(), l10n.period1Y(), l10n.periodAll()};
        const ValuationRange range = watch(valuationRangeProvider);
        for (int i = 0; i < 5; ++i) {
            chips_[i]->setText(labels[i]);
            chips_[i]->setChecked(static_cast<int>(range) == i);
        }
        const std::optional<std::string> selected = watch(selectedPortfolioAccountProvider);
        std::vector<AccountRecord> live;
        // A failure to read the accounts leaves `live` empty, which hides the choice but still
        // lets the net worth be shown.
        try {
            if (const auto* rows = watch(accountsProvider).valueOrNull()) live = *rows;
        } catch (...) {
        }
        // With a single account, choosing it or all accounts would be no real choice.
        accounts_->setVisible(live.size() > 1);
        {
            // Clearing and refilling moves the current index; the signals stay silent until the
            // list is complete.
            const QSignalBlocker block(accounts_);
            accounts_->clear();
            accounts_->addItem(l10n.portfolioAllAccounts(), QString());
            for (const auto& a : live) {
                // The limit of 200 stays below the combo box's maximum width of 240. The full id
                // is kept as item data, so a shortened name does not affect the selection.
                const QString name = elideAtWordBoundary(overviewQ(a.name), accounts_->fontMetrics(), 200);
                accounts_->addItem(name, overviewQ(a.id));
                // The entry was just appended, so it sits at count() - 1: for the second account
                // the list holds three entries and the index is 2.
                if (selected && *selected == a.id) accounts_->setCurrentIndex(accounts_->count() - 1);
            }
            if (!selected) accounts_->setCurrentIndex(0);
        }

        overviewClear(body_);
        // An exception thrown by watch itself is turned into an error value, so it ends in the
        // same branch as a history that failed to load.
        AsyncValue<NetWorthHistory> history = AsyncValue<NetWorthHistory>::loading();
        try {
            history = watch(netWorthHistoryProvider);
        } catch (...) {
            history = AsyncValue<NetWorthHistory>::error(std::current_exception());
        }
        // Tested first, so a history that is at hand is shown before errors or loading are
        // considered.
        if (history.hasValue()) {
            const NetWorthHistory& h = *history.valueOrNull();
            auto* row = new QHBoxLayout;
            row->addWidget(reportLabel(l10n.dashboardPeriodReturn(), TextStyle::bodyMedium, TextColor::onSurfaceVariant), 1);
            const std::optional<Decimal> ret = legacyOverviewPeriodReturn(h);
            QLabel* value = reportLabel(legacyOverviewSignedPercent(ret), TextStyle::titleSmall);
            value->setObjectName("overviewPeriodReturn");
            // Without a return there is no direction to colour, and the label keeps its normal
            // style.
            if (ret) {
                const MarketColors colors = MarketColors::of(this);
                value->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;")
                                         .arg((ret->sign() > 0 ? colors.up : colors.down).name()));
            }
            row->addWidget(value);
            // The row is wrapped in a widget so that overviewClear can remove it with its labels
            // on the next build.
            auto* rowHost = new QWidget;
            rowHost->setLayout(row);
            row->setContentsMargins(0, 0, 0, 0);
            body_->addWidget(rowHost);
            auto* chart = new NetWorthChart(220);
            chart->setObjectName("overviewNetWorthChart");
            chart->setHistory(h);
            body_->addWidget(chart);
        } else if (history.hasError()) {
            // The text is generic on purpose of display: the exception's own message is not shown
            // to the user.
            QLabel* error = reportLabel(l10n.commonUnexpectedError(), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
            error->setObjectName("overviewNetWorthError");
            body_->addWidget(overviewCentred(error, 120));
        } else {
            // The row is as high as the 220 given to the chart, which limits the jump when the
            // history arrives.
            body_->addWidget(overviewCentred(new ProgressSpinner(36), 220));
        }
    }

private:
    // The pointers are not owning; the widgets belong to the Qt parent chain of this card. They
    // are set once in the constructor and reused by build(), which replaces the contents of
    // `body_` alone.
    AppCard* card_;
    QLabel* title_;
    QComboBox* accounts_;
    std::vector<Chip*> chips_;
    QVBoxLayout* body_;
};

}  // namespace

// Returned without a parent, so the caller takes ownership by adding it to a layout or a parent
// widget.
QWidget* createOverviewNetWorthCard() { return new OverviewNetWorthCard; }

}  // namespace qv
