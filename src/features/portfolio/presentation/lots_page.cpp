/*
 * Shows the open lots and, below them, the disposals, both as tables of preformatted cells.
 * build() watches the ledger providers, packs what the rows depend on into LotsRowsInputs and
 * hands it to a RowsJob, which makes the cells through lotsPageRows. When the rows are ready the
 * job schedules another build(), and that one moves them into the two table models. The models
 * live as long as the page, while the widgets showing them are created later by buildTables(),
 * once the view has lots to show.
 */
#include "features/portfolio/presentation/lots_page.h"

#include "core/async/worker_job.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/text_table_model.h"
#include "features/portfolio/presentation/lots_page_providers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include <unordered_map>

namespace qv {
namespace {

QString lotsText(const std::string& s) {
    return QString::fromStdString(s);
}

// The cell carries the raw number beside its formatted text.
TextCell lotsQuantity(const l10n::Locale& locale, const Decimal& value) {
    return TextCell{formatQuantity(locale, value), value.toDouble(), {}, {}, {}};
}

// Realized results carry their sign so the gain column can colour them.
TextCell lotsMoney(const l10n::Locale& locale, const Decimal& value, const QString& currency, bool signedValue = false) {
    return TextCell{formatMoney(locale, value, currency, {.signedValue = signedValue}), value.toDouble(), currency,
                    shownSign(value, 2), {}};
}

// Shows only the day but carries the full timestamp, so two lots of the same day still have
// different values.
TextCell lotsDay(const DateTime& at) {
    return TextCell{lotsText(at.dayKey()), qlonglong(at.microsecondsSinceEpoch()), {}, {}, {}};
}

// The shared list as a value of the list itself, its loading, refresh and error kept.
template <class T>
AsyncValue<T> lotsUnshared(const AsyncValue<std::shared_ptr<const T>>& v) {
    // A shared pointer that is present but null counts as no value. Loading is tested before the
    // error, so a state that is both comes out as loading, with the earlier list attached.
    AsyncValue<T> previous = AsyncValue<T>::loading();
    if (const auto* p = v.valueOrNull(); p && *p) previous = AsyncValue<T>::shared(*p);
    if (v.isLoading()) return AsyncValue<T>::loading().withPrevious(previous, v.isReloading());
    if (v.hasError()) return AsyncValue<T>::error(v.error(), v.errorText()).withPrevious(previous);
    return previous;
}

template <class T>
std::vector<T> lotsListOrEmpty(const AsyncValue<std::vector<T>>& value) {
    // While loading or after a failure without an earlier value this gives an empty list, and the
    // rows then fall back to ids.
    const auto* v = value.valueOrNull();
    return v ? *v : std::vector<T>{};
}

// Up to this many lots and disposals together, build() asks for the rows inline: 300 + 200 still
// qualifies, one more does not.
constexpr std::size_t kInlineRows = 500;

}  // namespace

// The cells of each row follow the header order set in build(); the column numbers in
// buildTables() rely on it too.
struct LotsPageRows {
    std::vector<std::vector<TextCell>> lots;
    std::vector<std::vector<TextCell>> disposals;
};

namespace {

// May run on a worker, so it works only from its arguments and touches no widget. A null list, one
// that has not loaded, gives no rows.
std::shared_ptr<LotsPageRows> lotsPageRows(const std::vector<LotRecord>* lots,
                                           const std::vector<LotDisposalRecord>* disposals,
                                           const std::vector<AssetRecord>& assets,
                                           const std::vector<AccountRecord>& accounts, const l10n::Locale& locale) {
    std::unordered_map<std::string, const AssetRecord*> assetById;
    for (const auto& a : assets) assetById.emplace(a.id, &a);
    std::unordered_map<std::string, const AccountRecord*> accountById;
    for (const auto& a : accounts) accountById.emplace(a.id, &a);
    const auto symbol = [&](const std::string& id) {
        const auto it = assetById.find(id);
        // An asset not in the list is shown by its id, so the row does not vanish; accounts below
        // are treated likewise.
        return lotsText(it == assetById.end() ? id : it->second->symbol);
    };
    auto out = std::make_shared<LotsPageRows>();
    if (lots) {
        out->lots.reserve(lots->size());
        for (const auto& lot : *lots) {
            const auto account = accountById.find(lot.accountId);
            out->lots.push_back({TextCell{symbol(lot.assetId)},
                                 TextCell{lotsText(account == accountById.end() ? lot.accountId : account->second->name)},
                                 lotsQuantity(locale, lot.remainingQuantity),
                                 lotsMoney(locale, lot.costBasisAccount, lotsText(lot.currency)),
                                 lotsDay(lot.acquiredAt)});
        }
    }
    if (disposals) {
        // Realized results are in the account's currency.
        for (const auto& d : *disposals) {
            const auto account = accountById.find(d.accountId);
            // The currency comes from the account, so an unknown account leaves it empty.
            const QString currency = account == accountById.end() ? QString() : lotsText(account->second->currency);
            out->disposals.push_back({TextCell{symbol(d.assetId)}, lotsQuantity(locale, d.quantity),
                                      lotsMoney(locale, d.realized, currency, true), lotsDay(d.disposedAt)});
        }
    }
    return out;
}

}  // namespace

// The inputs of the rows by identity: the same lists give the same rows. Outside the unnamed namespace: the
// page's job type, which has external linkage, is built on it.
struct LotsRowsInputs {
    // Kept, so that the lists compared by address stay alive.
    AsyncValue<std::vector<LotRecord>> lotsValue = AsyncValue<std::vector<LotRecord>>::loading();
    AsyncValue<std::vector<LotDisposalRecord>> disposalsValue = AsyncValue<std::vector<LotDisposalRecord>>::loading();
    const std::vector<LotRecord>* lots = nullptr;
    const std::vector<LotDisposalRecord>* disposals = nullptr;
    std::shared_ptr<const std::vector<AssetRecord>> assets;
    std::shared_ptr<const std::vector<AccountRecord>> accounts;
    l10n::Locale locale{u"en"};

    // Lots and disposals are compared by address, which costs nothing for a long ledger. Assets
    // and accounts are compared by content, since build() wraps them in new pointers each time and
    // their addresses would always differ. Both pointers must be set.
    bool operator==(const LotsRowsInputs& o) const {
        return lots == o.lots && disposals == o.disposals && locale == o.locale && *assets == *o.assets &&
               *accounts == *o.accounts;
    }
};

struct LotsPage::RowsJob : WorkerJob<LotsRowsInputs, std::shared_ptr<LotsPageRows>> {
    using WorkerJob::WorkerJob;
};

LotsPage::~LotsPage() = default;

LotsPage::LotsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("LotsPage");
    // Created before any table exists, so build() can fill headers and rows without waiting for
    // the widgets.
    lotsModel_ = new TextTableModel({}, this);
    disposalsModel_ = new TextTableModel({}, this);
    view_ = new AsyncValueView<std::vector<LotRecord>>(
        [this](const std::vector<LotRecord>& lots, QWidget* previous) {
            // Reuses the widgets once built; new rows reach them through the models, so nothing
            // needs rebuilding.
            return previous ? previous : buildTables(lots);
        });
    view_->setObjectName("lotsView");
    view_->setIsEmpty([](const std::vector<LotRecord>& lots) { return lots.empty(); });
    view_->setOnRetry([this] { container().invalidate(allLotsProvider); });
    appPage_ = AppPage::fill(this, QString(), view_);
}

// Ignores the lots it is given: the cells come from the models.
QWidget* LotsPage::buildTables(const std::vector<LotRecord>&) {
    auto* body = new QWidget;
    setKitRole(body, "page");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);
    auto* lots = new DataTable(body);
    lots->setObjectName("lotsTable");
    lots->setSourceModel(lotsModel_);
    // Columns 2 and 3 are the remaining quantity and the cost basis.
    lots->setColumnKind(2, DataTable::Column::number);
    lots->setColumnKind(3, DataTable::Column::money);
    lots->setStretchColumn(1);
    column->addWidget(lots, 3);

    disposals_ = new QWidget(body);
    auto* section = new QVBoxLayout(disposals_);
    section->setContentsMargins(0, spacing::md, 0, 0);
    section->setSpacing(spacing::sm);
    disposalsTitle_ = new QLabel(disposals_);
    disposalsTitle_->setObjectName("lotsDisposalsTitle");
    setTextStyle(disposalsTitle_, TextStyle::titleMedium);
    section->addWidget(disposalsTitle_);
    auto* table = new DataTable(disposals_);
    table->setObjectName("lotsDisposalsTable");
    table->setSourceModel(disposalsModel_);
    // Here column 1 is the quantity and column 2 the realized result.
    table->setColumnKind(1, DataTable::Column::number);
    table->setColumnKind(2, DataTable::Column::gain);
    table->setStretchColumn(0);
    section->addWidget(table, 1);
    column->addWidget(disposals_, 2);
    return body;
}

void LotsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.lotsTitle());
    view_->setEmpty(l10n.lotsEmpty(), l10n.lotsSubtitle(), QStringLiteral("layers"));
    lotsModel_->setHeaders({l10n.activityAsset(), l10n.activityFilterAccount(), l10n.limitsRemaining(),
                            l10n.holdingsCostBasis(), l10n.commonDate()});
    disposalsModel_->setHeaders(
        {l10n.activityAsset(), l10n.holdingsQuantity(), l10n.portfolioRealized(), l10n.commonDate()});

    std::vector<AssetRecord> assets;
    std::vector<AccountRecord> accounts;
    AsyncValue<std::vector<LotRecord>> lots = AsyncValue<std::vector<LotRecord>>::loading();
    AsyncValue<std::vector<LotDisposalRecord>> disposals = AsyncValue<std::vector<LotDisposalRecord>>::loading();
    // If a watch throws, the page shows the error in place of the lots; whatever was read before
    // it is kept.
    try {
        assets = lotsListOrEmpty(watch(assetsProvider));
        accounts = lotsListOrEmpty(watch(accountsProvider));
        disposals = watch(allDisposalsProvider);
        lots = lotsUnshared(watch(allLotsProvider));
    } catch (...) {
        lots = AsyncValue<std::vector<LotRecord>>::error(std::current_exception());
    }

    // A large ledger has tens of thousands of lots, each with figures to format: the rows are made on a
    // worker for each change of what they show, the rows shown last (or a spinner) staying meanwhile.
    LotsRowsInputs in;
    in.lotsValue = lots;
    in.disposalsValue = disposals;
    in.lots = lots.valueOrNull();
    in.disposals = disposals.valueOrNull();
    in.assets = std::make_shared<const std::vector<AssetRecord>>(std::move(assets));
    in.accounts = std::make_shared<const std::vector<AccountRecord>>(std::move(accounts));
    in.locale = formattingLocale(this);
    // Counted before `in` is moved into the job.
    const std::size_t count = (in.lots ? in.lots->size() : 0) + (in.disposals ? in.disposals->size() : 0);
    // Captures the async values and shared lists themselves, not the raw pointers in `in`, so the
    // data stays alive while a worker reads it.
    auto make = [lots, disposals, assets = in.assets, accounts = in.accounts, locale = in.locale] {
        return lotsPageRows(lots.valueOrNull(), disposals.valueOrNull(), *assets, *accounts, locale);
    };
    // The callback only schedules a rebuild; the finished rows are picked up further down in that
    // next build().
    if (!job_) job_ = std::make_shared<RowsJob>(this, [this] { scheduleRebuild(); });
    job_->ensure(std::move(in), std::move(make), count <= kInlineRows);
    if (job_->takeUnapplied()) {
        std::shared_ptr<LotsPageRows> rows = job_->value();
        lotsModel_->setRows(std::move(rows->lots));
        // Has to be read before the next line moves the disposals out.
        showDisposals_ = !rows->disposals.empty();
        disposalsModel_->setRows(std::move(rows->disposals));
        // Rows made while the lots had no value are empty and do not count as shown.
        shownRows_ = job_->key()->lots != nullptr;
    }
    // Without this the view would show an empty table until the first rows arrive. Once real rows
    // have been shown it no longer applies, and the old ones stay during an update.
    if (lots.hasValue() && !lots.hasError() && !job_->ready() && !shownRows_) {
        // Lots are there but not their first rows.
        view_->setValue(AsyncValue<std::vector<LotRecord>>::loading());
        return;
    }
    view_->setValue(lots);
    // Comes after setValue because these widgets exist only once buildTables() has run.
    if (disposals_) {
        disposalsTitle_->setText(l10n.lotsDisposals());
        disposals_->setVisible(showDisposals_);
    }
}

}  // namespace qv
