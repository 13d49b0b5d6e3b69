#include "features/portfolio/presentation/realized_gains_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/state_message.h"
#include "features/accounts/data/account_providers.h"
#include "features/assets/data/asset_providers.h"
#include "features/export/data/export_file_saver.h"
#include "features/export/data/export_providers.h"
#include "features/portfolio/data/kernel_result_provider.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

const StateProvider<std::optional<std::int64_t>> realizedGainsYearProvider{
    "realizedGainsYearProvider", [](Ref&) { return std::optional<std::int64_t>(); }};
const StateProvider<std::optional<std::string>> realizedGainsAccountProvider{
    "realizedGainsAccountProvider", [](Ref&) { return std::optional<std::string>(); }};
const StateProvider<RealizedGrouping> realizedGainsGroupingProvider{"realizedGainsGroupingProvider",
                                                                    [](Ref&) { return RealizedGrouping::asset; }};

namespace {

QString rgQ(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* rgLabel(const QString& t, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    setTextStyle(l, style);
    setTextColor(l, color);
    return l;
}

// A fixed-width block: the label in small muted text above the value in bold title text.
QWidget* summaryMetric(const QString& label, const QString& value, const char* name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    box->setFixedWidth(140);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    col->addWidget(rgLabel(label, TextStyle::bodySmall, TextColor::onSurfaceVariant));
    auto* v = rgLabel(value, TextStyle::titleMedium);
    v->setObjectName("metricValue");
    v->setStyleSheet(QStringLiteral("font-weight: 700;"));
    col->addWidget(v);
    return box;
}

QLabel* trailingAmount(const QString& t, std::optional<QColor> color) {
    auto* l = rgLabel(t, TextStyle::bodyMedium);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (color) l->setStyleSheet(QStringLiteral("color: %1;").arg(color->name()));
    return l;
}

}  // namespace

RealizedGainsPage::RealizedGainsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("RealizedGainsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<RealizedGainsReport>(
        [this](const RealizedGainsReport& r, QWidget* previous) { return buildContent(r, previous); });
    view_->setObjectName("realizedGainsView");
    view_->setOnRetry([this] { container().invalidate(kernelResultProvider); });
    QToolButton* exportButton = createIconButton(QStringLiteral("download"), l10n.realizedGainsExport());
    exportButton->setObjectName("realizedGainsExport");
    connect(exportButton, &QToolButton::clicked, this, [this] { exportCsv(); });
    appPage_ = new AppPage(l10n.realizedTitle(), view_, {exportButton}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

void RealizedGainsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.realizedTitle());
    // Accounts for the drop-down: loading counts as none.
    accountChoices_.clear();
    std::vector<AccountRecord> accounts;
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull()) accounts = *rows;
    } catch (...) {
    }
    for (const auto& a : accounts) accountChoices_.emplace_back(a.id, a.name);
    const auto year = watch(realizedGainsYearProvider);
    RealizedGainsOptions options;
    if (year) {
        options.start = DateTime::local(*year, 1, 1);
        options.end = DateTime::local(*year, 12, 31, 23, 59, 59);
    }
    options.accountId = watch(realizedGainsAccountProvider);
    options.grouping = watch(realizedGainsGroupingProvider);
    try {
        const AsyncValue<std::shared_ptr<const KernelResult>> kernel = watch(kernelResultProvider);
        const AsyncValue<std::vector<AssetRecord>> assets = watch(assetsProvider);
        if (kernel.hasError()) {
            report_.reset();
            view_->setValue(AsyncValue<RealizedGainsReport>::error(kernel.error()));
            return;
        }
        const auto* result = kernel.valueOrNull();
        const auto* assetRows = assets.valueOrNull();
        if (!result || !*result || !assetRows) {
            view_->setValue(AsyncValue<RealizedGainsReport>::loading());
            return;
        }
        report_ = buildRealizedGains(accounts, *assetRows, **result, options);
        view_->setValue(AsyncValue<RealizedGainsReport>::data(*report_));
    } catch (...) {
        report_.reset();
        view_->setValue(AsyncValue<RealizedGainsReport>::error(std::current_exception()));
    }
}

QWidget* RealizedGainsPage::buildContent(const RealizedGainsReport& report, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("realizedGainsList");
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const QString base = rgQ(report.baseCurrency);
    const MarketColors market = MarketColors::of(this);
    QList<QWidget*> rows;

    // Filters.
    auto* filters = new QWidget;
    filters->setObjectName("realizedGainsFilters");
    auto* flow = new FlowLayout(filters, spacing::sm, spacing::sm);
    const auto year = read(realizedGainsYearProvider);
    const auto addChip = [&](const QString& label, std::optional<std::int64_t> value) {
        auto* chip = new Chip(label);
        chip->setObjectName("realizedYearChip");
        chip->setCheckable(true);
        chip->setChecked(value == year);
        connect(chip, &Chip::clicked, this,
                [this, value] { container().read(realizedGainsYearProvider.notifier())->set(value); });
        flow->addWidget(chip);
    };
    addChip(l10n.commonAll(), std::nullopt);
    for (std::int64_t y : realizedGainsYears(report)) addChip(QString::number(y), y);
    if (accountChoices_.size() > 1) {
        auto* accounts = new LabelledDropdown(QString());
        accounts->setObjectName("realizedGainsAccount");
        std::vector<LabelledDropdown::Entry> entries = {{l10n.portfolioAllAccounts(), QString()}};
        for (const auto& [id, name] : accountChoices_) entries.emplace_back(rgQ(name), rgQ(id));
        accounts->setEntries(entries, rgQ(read(realizedGainsAccountProvider).value_or("")));
        connect(accounts, &LabelledDropdown::chosen, this, [this](const QString& v) {
            container().read(realizedGainsAccountProvider.notifier())
                ->set(v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
        });
        flow->addWidget(accounts);
    }
    rows << filters;

    if (report.rows.empty()) {
        auto* empty = new EmptyState(l10n.realizedGainsEmpty(), l10n.realizedGainsEmptyMessage(),
                                     QStringLiteral("receipt_long"));
        empty->setObjectName("realizedGainsEmpty");
        rows << empty;
        list->setRows(rows);
        return list;
    }

    // Summary card.
    auto* summary = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    summary->setObjectName("RealizedSummaryCard");
    summary->addWidget(rgLabel(l10n.realizedTitle(), TextStyle::titleSmall));
    auto* metrics = new QWidget;
    auto* mflow = new FlowLayout(metrics, spacing::lg, spacing::sm);
    mflow->addWidget(summaryMetric(l10n.portfolioRealized(),
                                   formatMoney(this, report.realizedBase, base, {.signedValue = true}), "sumRealized"));
    mflow->addWidget(summaryMetric(l10n.realizedGainsProceeds(), formatMoney(this, report.proceedsBase, base), "sumProceeds"));
    mflow->addWidget(summaryMetric(l10n.realizedCostBasis(), formatMoney(this, report.costBasisBase, base), "sumCost"));
    mflow->addWidget(summaryMetric(l10n.realizedGainsCount(), QString::number(report.rows.size()), "sumCount"));
    summary->addWidget(metrics);
    if (report.realizedByCurrency.size() > 1) {
        for (const auto& [currency, amount] : report.realizedByCurrency) {
            auto* line = rgLabel(rgQ(currency) + QStringLiteral("  ") +
                                  formatMoney(this, amount, rgQ(currency), {.signedValue = true}),
                              TextStyle::bodyMedium);
            line->setObjectName("realizedCurrencyLine");
            summary->addWidget(line);
        }
    }
    if (report.incomplete) {
        auto* note = rgLabel(l10n.realizedGainsMissingFx(), TextStyle::bodySmall, TextColor::tertiary);
        note->setObjectName("realizedMissingFx");
        note->setWordWrap(true);
        summary->addWidget(note);
    }
    rows << summary;

    // Grouping.
    auto* segments = new QWidget;
    auto* sl = new QHBoxLayout(segments);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(spacing::xs);
    const auto grouping = read(realizedGainsGroupingProvider);
    const std::pair<RealizedGrouping, QString> choices[] = {{RealizedGrouping::asset, l10n.importFieldSymbol()},
                                                            {RealizedGrouping::account, l10n.accountsTitle()},
                                                            {RealizedGrouping::month, l10n.realizedGainsMonth()}};
    for (const auto& [g, label] : choices) {
        QPushButton* b = createButton(label, g == grouping ? ButtonVariant::tonal : ButtonVariant::outlined);
        b->setObjectName("realizedGroupingSegment");
        const RealizedGrouping chosen = g;
        connect(b, &QPushButton::clicked, this,
                [this, chosen] { container().read(realizedGainsGroupingProvider.notifier())->set(chosen); });
        sl->addWidget(b);
    }
    sl->addStretch(1);
    rows << segments;

    auto* groups = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    groups->setObjectName("realizedGroups");
    for (const auto& g : report.groups) {
        auto* row = new ListRow;
        row->setObjectName("realizedGroupRow");
        row->setTitle(rgQ(g.key));
        row->setSubtitle(g.complete ? l10n.realizedCostBasis() + QStringLiteral(" ") + formatMoney(this, g.costBasisBase, base)
                                    : l10n.realizedGainsMissingFx());
        row->setTrailing(trailingAmount(formatMoney(this, g.realizedBase, base, {.signedValue = true}),
                                        g.realizedBase.isNegative() ? market.down : market.up));
        groups->addWidget(row);
    }
    rows << groups;

    rows << rgLabel(l10n.realizedGainsDetails(), TextStyle::titleSmall);
    // The disposals: one row each. Long histories are capped by the page column's own lazy
    // building; the figures are already summed above.
    auto* details = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    details->setObjectName("realizedDisposals");
    const std::size_t shown = std::min<std::size_t>(report.rows.size(), 500);
    for (std::size_t i = 0; i < shown; ++i) {
        const RealizedGainRow& r = report.rows[i];
        const LotDisposal& d = r.disposal;
        auto* row = new ListRow;
        row->setObjectName("realizedDisposalRow");
        row->setTitle(rgQ(r.assetSymbol) + QStringLiteral(" · ") + rgQ(r.accountName));
        row->setSubtitle(rgQ(d.date.dayKey()) + QStringLiteral(" · ") + rgQ(plainDecimal(d.quantity)) + QStringLiteral(" @ ") +
                         rgQ(plainDecimal(d.proceeds)) + QStringLiteral(" ") + rgQ(d.currency));
        row->setTrailing(trailingAmount(formatMoney(this, d.realized, rgQ(d.currency), {.signedValue = true}), {}));
        details->addWidget(row);
    }
    rows << details;
    list->setRows(rows);
    return list;
}

void RealizedGainsPage::exportCsv() {
    const RealizedGainsReport empty;
    const RealizedGainsReport& report = report_ ? *report_ : empty;
    const std::string bytes = realizedGainsCsvBytes(report);
    const std::string name =
        "quenval-realized-gains-" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + ".csv";
    auto saver = container().read(exportFileSaverProvider);
    QPointer<RealizedGainsPage> self(this);
    whenFinished(saver->saveFile(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), name), this,
                 [self](const QFuture<std::optional<SavedExport>>& done) {
                     if (!self || done.isCanceled()) return;
                     std::optional<SavedExport> saved;
                     try {
                         saved = done.result();
                     } catch (...) {
                         AppSnackbar::show(self, exceptionText(std::current_exception()), true);
                         return;
                     }
                     if (saved) AppSnackbar::show(self, l10nOrEnglish(self).exportSaved(rgQ(saved->path)));
                 });
}

}  // namespace qv
