/*
 * Turns the kernel's lot disposals into a filtered report and shows it as totals, groups and a
 * table. Three filter providers feed realizedGainsProvider, which joins the kernel result with the
 * asset and account rows and builds the report on a worker thread. The page watches that provider
 * in build() and passes the state to an AsyncValueView, which calls buildContent() for the
 * widgets. Chips, drop-down and grouping buttons just write to the filter providers, so a click
 * reaches the screen through a new report. The CSV export waits on the same provider and so
 * follows the same filters.
 */
#include "features/portfolio/presentation/realized_gains_page.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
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
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/stacked_figure.h"
#include "core/widgets/state_message.h"
#include "features/export/data/export_providers.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/export_file_saver.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"

namespace qv {

// A calendar year, or nullopt for all years, which is also the starting value.
const StateProvider<std::optional<std::int64_t>> realizedGainsYearProvider{
    "realizedGainsYearProvider", [](Ref&) { return std::optional<std::int64_t>(); }};
// An account id, not a name; nullopt means all accounts.
const StateProvider<std::optional<std::string>> realizedGainsAccountProvider{
    "realizedGainsAccountProvider", [](Ref&) { return std::optional<std::string>(); }};
const StateProvider<RealizedGrouping> realizedGainsGroupingProvider{"realizedGainsGroupingProvider",
                                                                    [](Ref&) { return RealizedGrouping::asset; }};

// Each watched filter or input makes this provider run again when it changes. The finished report
// is shared as a pointer to const, so the page, the table model and the export can hold the same
// one.
const FutureProvider<std::shared_ptr<const RealizedGainsReport>> realizedGainsProvider{
    "realizedGainsProvider", [](Ref& ref) -> QFuture<std::shared_ptr<const RealizedGainsReport>> {
        RealizedGainsOptions options;
        if (const auto year = ref.watch(realizedGainsYearProvider)) {
            // A chosen year covers its first to its last second in local time: 2024 gives
            // 2024-01-01 00:00:00 to 2024-12-31 23:59:59. With no year both bounds keep their
            // defaults.
            options.start = DateTime::local(static_cast<int>(*year), 1, 1);
            options.end = DateTime::local(static_cast<int>(*year), 12, 31, 23, 59, 59);
        }
        options.accountId = ref.watch(realizedGainsAccountProvider);
        options.grouping = ref.watch(realizedGainsGroupingProvider);
        // All three futures are taken before the first continuation, so the provider depends on
        // each of them from the start and their loading can overlap. Asked for inside the nested
        // callbacks, they would begin one after another.
        auto results = ref.watch(kernelResultProvider.future());
        auto assets = ref.watch(assetsProvider.future());
        auto accounts = ref.watch(allAccountsProvider.future());
        QObject* context = ref.context();
        return continueOn(results, context, [=](const std::shared_ptr<const KernelResult>& result) {
            return continueOn(assets, context, [=](const std::vector<AssetRecord>& assetRows) {
                return continueOn(accounts, context, [=](const std::vector<AccountRecord>& accountRows) {
                    // The worker's lambda holds its own copies of the rows and options and a share
                    // of the result, because the references passed to the continuations need not
                    // last until the worker runs.
                    return QtConcurrent::run([=]() -> std::shared_ptr<const RealizedGainsReport> {
                        // A null result gives an empty report instead of a null pointer, so the
                        // page falls through to its empty state.
                        if (!result) return std::make_shared<const RealizedGainsReport>();
                        return std::make_shared<const RealizedGainsReport>(
                            buildRealizedGains(accountRows, assetRows, *result, options));
                    });
                });
            });
        });
    }};

namespace {

// Reads the bytes as UTF-8, which is how fromStdString decodes them; the report holds std::string
// while the widgets take QString.
QString rgQ(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* rgLabel(const QString& t, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* l = plainTextLabel(t, style, color);
    return l;
}

// A fixed-width block: the label in small muted text above the value in bold title text.
QWidget* summaryMetric(const QString& label, const QString& value, const char* name) {
    auto* caption = rgLabel(label, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    auto* v = rgLabel(value, TextStyle::titleMedium);
    v->setObjectName("metricValue");
    v->setStyleSheet(QStringLiteral("font-weight: 700;"));
    return stackedFigure(name, caption, v, 140);
}

// A right-aligned figure for the end of a row. Without a colour no style sheet is set and the
// label keeps the colour of its text style.
QLabel* trailingAmount(const QString& t, std::optional<QColor> color) {
    auto* l = rgLabel(t, TextStyle::bodyMedium);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (color) l->setStyleSheet(QStringLiteral("color: %1;").arg(color->name()));
    return l;
}

// The disposals of a report as table rows; the report is shared, not copied.
class DisposalsModel : public QAbstractTableModel {
public:
    // The order must match the headers_ list in the constructor and the switch in data().
    // columnCount_ stands last so that its value, 6, is the number of real columns; a new column
    // goes before it.
    enum Column { date, symbol, account, quantity, proceeds, realized, columnCount_ };

    // The headers are looked up once, so a model keeps the language it was made in; buildContent()
    // makes a new model each time it fills the page with disposals.
    DisposalsModel(std::shared_ptr<const RealizedGainsReport> report, QWidget* context)
        : report_(std::move(report)), context_(context) {
        const AppLocalizations& l10n = l10nOrEnglish(context);
        headers_ = {l10n.commonDate(), l10n.importFieldSymbol(), l10n.activityAccount(),
                    l10n.holdingsQuantity(), l10n.realizedGainsProceeds(), l10n.portfolioRealized()};
    }
    // A valid parent would be a cell of this flat table, which has no children, so it counts zero
    // rows.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !report_ ? 0 : static_cast<int>(report_->rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columnCount_; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        // value() returns an empty string for a section out of range, where operator[] would not
        // allow it.
        if (o == Qt::Horizontal && role == Qt::DisplayRole) return headers_.value(section);
        return {};
    }
    // Cells are formatted when the view asks for them, so a long report costs nothing up front
    // here. A null report has no rows and so yields no valid index, which is why report_ is used
    // without a check after isValid().
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const RealizedGainRow& r = report_->rows[static_cast<std::size_t>(index.row())];
        const LotDisposal& d = r.disposal;
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
                case date: return rgQ(d.date.dayKey());
                case symbol: return rgQ(r.assetSymbol);
                case account: return rgQ(r.accountName);
                case quantity: return formatQuantity(context_, d.quantity);
                // The code stands in a slot of its own beside the amount.
                case proceeds: return formatMoney(context_, d.proceeds, rgQ(d.currency), {.symbol = false});
                // Unlike the proceeds, this amount keeps its currency symbol in the text, and it
                // is formatted with its sign.
                case realized: return formatMoney(context_, d.realized, rgQ(d.currency), {.signedValue = true});
                default: return {};
            }
        }
        // Proceeds is the one column formatted without its symbol, so it alone hands over the code
        // separately. Without this the cell would not tell which currency it is in.
        if (role == DataTable::CurrencyRole && index.column() == proceeds) return rgQ(d.currency);
        if (role == Qt::ToolTipRole && index.column() == symbol) return rgQ(r.assetName);
        return {};
    }

private:
    std::shared_ptr<const RealizedGainsReport> report_;
    // Not owned: supplies the formatting context and has to outlive the model. buildContent()
    // passes the page itself.
    QWidget* context_;
    QStringList headers_;
};

}  // namespace

// Builds the lasting frame: title bar, export button and the view whose content is swapped later.
// The strings are looked up without a widget here, and build() sets the title again with the page
// as context.
RealizedGainsPage::RealizedGainsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("RealizedGainsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<ReportPtr>(
        [this](const ReportPtr& r, QWidget* previous) { return buildContent(r, previous); });
    view_->setObjectName("realizedGainsView");
    // Retry makes the report provider run again; the filters live in providers of their own and
    // keep their values.
    view_->setOnRetry([this] { container().invalidate(realizedGainsProvider); });
    QToolButton* exportButton = createIconButton(QStringLiteral("download"), l10n.realizedGainsExport());
    exportButton->setObjectName("realizedGainsExport");
    connect(exportButton, &QToolButton::clicked, this, [this] { exportCsv(); });
    appPage_ = AppPage::fill(this, l10n.realizedTitle(), view_, {exportButton});
}

// Watching both providers here is what brings the page back for each change. accountChoices_ has
// to be filled before the view gets its value, since buildContent() reads it for the drop-down.
void RealizedGainsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.realizedTitle());
    // Accounts for the drop-down: loading counts as none.
    accountChoices_.clear();
    // An exception while reading the accounts costs no more than the drop-down: it is swallowed
    // here and the report is still handled below.
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull())
            for (const auto& a : *rows) accountChoices_.emplace_back(a.id, a.name);
    } catch (...) {
    }
    try {
        const AsyncValue<ReportPtr> report = watch(realizedGainsProvider);
        // An error clears report_ and a value replaces it. A loading state without a value leaves
        // it alone, so report() can still return the report of the previous filters while a new
        // one is being built.
        if (report.hasError()) {
            report_.reset();
        } else if (const ReportPtr* value = report.valueOrNull()) {
            report_ = *value;
        }
        view_->setValue(report);
    } catch (...) {
        // A thrown failure takes the same route through the view as a failed report, and the stale
        // report is dropped as well.
        report_.reset();
        view_->setValue(AsyncValue<ReportPtr>::error(std::current_exception()));
    }
}

// Makes the rows afresh from the report but keeps the scroll column from the last call if there
// was one. The rows are filters, then either the empty state or the summary, grouping buttons,
// groups and table.
QWidget* RealizedGainsPage::buildContent(const ReportPtr& reportPtr, QWidget* previous) {
    // Static, so that the reference below stays valid when the pointer is null.
    static const RealizedGainsReport none;
    const RealizedGainsReport& report = reportPtr ? *reportPtr : none;
    // qobject_cast gives null both for a null pointer and for a widget of another type, so either
    // case makes a new column.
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
    // read() is enough here: the filter is already an input of the report provider, so a change
    // comes back to this method with the new report.
    const auto year = read(realizedGainsYearProvider);
    const auto addChip = [&](const QString& label, std::optional<std::int64_t> value) {
        auto* chip = new Chip(label);
        chip->setObjectName("realizedYearChip");
        chip->setCheckable(true);
        // Compares two optionals, so nullopt against nullopt checks the chip for all years. With
        // 2023 set, the 2023 chip alone is checked; if the report has no rows of that year, no
        // chip is.
        chip->setChecked(value == year);
        connect(chip, &Chip::clicked, this,
                [this, value] { container().read(realizedGainsYearProvider.notifier())->set(value); });
        flow->addWidget(chip);
    };
    addChip(l10n.commonAll(), std::nullopt);
    // The years come from the filtered report, not from the whole history. With 2023 chosen just
    // that year is listed, and the way to another year is back through the chip for all.
    for (std::int64_t y : realizedGainsYears(report)) addChip(QString::number(y), y);
    // With one account or none there is nothing to choose between, so the drop-down is left out.
    if (accountChoices_.size() > 1) {
        auto* accounts = new LabelledDropdown(QString());
        accounts->setObjectName("realizedGainsAccount");
        // Entry values are strings and cannot be nullopt, so the entry for all accounts carries
        // QString() and the chosen handler maps an empty value back to nullopt. An account id must
        // therefore not be empty.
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

    // Checked after the filters were added, so that a filter without matches can still be undone
    // from the page.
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
    // Amounts in different currencies cannot be added as they stand, so with two or more each gets
    // its own line beside the base-currency total.
    if (report.realizedByCurrency.size() > 1) {
        for (const auto& [currency, amount] : report.realizedByCurrency) {
            auto* line = rgLabel(rgQ(currency) + QStringLiteral("  ") +
                                  formatMoney(this, amount, rgQ(currency), {.signedValue = true}),
                              TextStyle::bodyMedium);
            line->setObjectName("realizedCurrencyLine");
            summary->addWidget(line);
        }
    }
    // The totals are shown even when the report is incomplete; the note tells the reader that
    // exchange rates were missing.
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
        // The click handler outlives the local choices array, so it captures a plain copy of the
        // value.
        const RealizedGrouping chosen = g;
        connect(b, &QPushButton::clicked, this,
                [this, chosen] { container().read(realizedGainsGroupingProvider.notifier())->set(chosen); });
        sl->addWidget(b);
    }
    // Takes up the spare width, so the buttons stay together at the leading edge.
    sl->addStretch(1);
    rows << segments;

    auto* groups = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    groups->setObjectName("realizedGroups");
    for (const auto& g : report.groups) {
        auto* row = new ListRow;
        row->setObjectName("realizedGroupRow");
        row->setTitle(rgQ(g.key));
        // An incomplete group shows the missing-rate note in place of its cost basis.
        row->setSubtitle(g.complete ? l10n.realizedCostBasis() + QStringLiteral(" ") + formatMoney(this, g.costBasisBase, base)
                                    : l10n.realizedGainsMissingFx());
        // Zero is not negative, so a group that broke even takes the up colour.
        row->setTrailing(trailingAmount(formatMoney(this, g.realizedBase, base, {.signedValue = true}),
                                        g.realizedBase.isNegative() ? market.down : market.up));
        groups->addWidget(row);
    }
    rows << groups;

    rows << rgLabel(l10n.realizedGainsDetails(), TextStyle::titleSmall);
    // The disposals, newest first: one table row each, however many there are.
    auto* details = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    details->setObjectName("realizedDisposals");
    // Fifteen rows tall; a longer history scrolls inside the table.
    auto* table = new DataTable;
    table->setObjectName("realizedDisposalsTable");
    // The model shares the report instead of copying its rows. Its constructor takes a context but
    // no parent, so the next line ties its life to the table's.
    auto* model = new DisposalsModel(reportPtr, this);
    model->setParent(table);
    table->setSourceModel(model);
    // Keeps the rows in the order the report gives them.
    table->setSortingEnabled(false);
    table->setColumnKind(DisposalsModel::quantity, DataTable::Column::number);
    table->setColumnKind(DisposalsModel::proceeds, DataTable::Column::money);
    table->setColumnKind(DisposalsModel::realized, DataTable::Column::money);
    table->setStretchColumn(DisposalsModel::symbol);
    // With 3 disposals the table is 3 rows tall, with 40 it stops at 15 and the rest is reached by
    // scrolling.
    const int visible = std::min(model->rowCount(), 15);
    table->setFixedHeight(DataTable::kHeaderHeight + visible * DataTable::kRowHeight + 2);
    details->addWidget(table);
    rows << details;
    list->setRows(rows);
    return list;
}

// Chains two waits, for the report and then for the saver, and returns the future of the whole
// chain. If the report is still loading, the save request goes out once it has arrived.
QFuture<void> RealizedGainsPage::exportCsv() {
    // The report of the filters now set, as soon as it is there.
    QFuture<ReportPtr> report = container().read(realizedGainsProvider.future());
    auto saver = container().read(exportFileSaverProvider);
    // The page may be closed while the save panel is open; the guarded pointer then turns null,
    // where a captured this would dangle.
    QPointer<RealizedGainsPage> self(this);
    return continueOn(report, this, [self, saver](const ReportPtr& r) {
        const std::string bytes = realizedGainsCsvBytes(r ? *r : RealizedGainsReport{});
        // The milliseconds since the epoch keep the suggested names of successive exports apart.
        const std::string name =
            "quenval-realized-gains-" + intText(QDateTime::currentMSecsSinceEpoch()) + ".csv";
        // QByteArray copies the bytes, so the local string may end with this lambda. The length is
        // passed explicitly, so the data is not cut at a zero byte.
        return continueOn(saver->saveFile(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), name),
                          self.data(), [self](const std::optional<SavedExport>& saved) {
                              // No value means nothing was saved, as after a cancelled panel, and
                              // then no message appears. The check on self covers a page that has
                              // gone in the meantime.
                              if (self && saved) AppSnackbar::show(self, l10nOrEnglish(self).exportSaved(rgQ(saved->path)));
                          });
    });
}

}  // namespace qv
