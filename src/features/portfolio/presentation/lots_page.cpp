#include "features/portfolio/presentation/lots_page.h"

#include "core/localization/l10n_ext.h"
#include "core/formatting/finance_formatter.h"
#include "core/money/decimal.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/text_table_model.h"
#include "l10n/locale.h"
#include "features/accounts/data/account_providers.h"
#include "features/assets/data/asset_providers.h"
#include "features/portfolio/presentation/lots_page_providers.h"
#include "l10n/generated/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

#include <unordered_map>

namespace qv {
namespace {

QString lotsText(const std::string& s) {
    return QString::fromStdString(s);
}

TextCell lotsQuantity(const l10n::Locale& locale, const Decimal& value) {
    return TextCell{formatQuantity(locale, value), value.toDouble(), {}, {}, {}};
}

// Realized results carry their sign so the gain column can colour them.
TextCell lotsMoney(const l10n::Locale& locale, const Decimal& value, const QString& currency, bool signedValue = false) {
    return TextCell{formatMoney(locale, value, currency, {.signedValue = signedValue}), value.toDouble(), currency,
                    value.isZero() ? 0 : value.sign(), {}};
}

TextCell lotsDay(const DateTime& at) {
    return TextCell{lotsText(at.dayKey()), qlonglong(at.microsecondsSinceEpoch()), {}, {}, {}};
}

template <class T>
std::vector<T> lotsListOrEmpty(const AsyncValue<std::vector<T>>& value) {
    const auto* v = value.valueOrNull();
    return v ? *v : std::vector<T>{};
}

}  // namespace

LotsPage::LotsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("LotsPage");
    lotsModel_ = new TextTableModel({}, this);
    disposalsModel_ = new TextTableModel({}, this);
    view_ = new AsyncValueView<std::vector<LotRecord>>(
        [this](const std::vector<LotRecord>& lots, QWidget* previous) {
            return previous ? previous : buildTables(lots);
        });
    view_->setObjectName("lotsView");
    view_->setIsEmpty([](const std::vector<LotRecord>& lots) { return lots.empty(); });
    view_->setOnRetry([this] { container().invalidate(allLotsProvider); });
    appPage_ = new AppPage(QString(), view_, {}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

QWidget* LotsPage::buildTables(const std::vector<LotRecord>&) {
    auto* body = new QWidget;
    setKitRole(body, "page");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);
    auto* lots = new DataTable(body);
    lots->setObjectName("lotsTable");
    lots->setSourceModel(lotsModel_);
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
    try {
        assets = lotsListOrEmpty(watch(assetsProvider));
        accounts = lotsListOrEmpty(watch(accountsProvider));
        disposals = watch(allDisposalsProvider);
        lots = watch(allLotsProvider);
    } catch (...) {
        lots = AsyncValue<std::vector<LotRecord>>::error(std::current_exception());
    }
    std::unordered_map<std::string, const AssetRecord*> assetById;
    for (const auto& a : assets) assetById.emplace(a.id, &a);
    std::unordered_map<std::string, const AccountRecord*> accountById;
    for (const auto& a : accounts) accountById.emplace(a.id, &a);
    const auto symbol = [&](const std::string& id) {
        const auto it = assetById.find(id);
        return lotsText(it == assetById.end() ? id : it->second->symbol);
    };

    // Found once: a large ledger has tens of thousands of lots, each with figures to format.
    const l10n::Locale locale = formattingLocale(this);
    std::vector<std::vector<TextCell>> lotRows;
    if (const auto* v = lots.valueOrNull()) {
        lotRows.reserve(v->size());
        for (const auto& lot : *v) {
            const auto account = accountById.find(lot.accountId);
            lotRows.push_back({TextCell{symbol(lot.assetId)},
                               TextCell{lotsText(account == accountById.end() ? lot.accountId : account->second->name)},
                               lotsQuantity(locale, lot.remainingQuantity),
                               lotsMoney(locale, lot.costBasisAccount, lotsText(lot.currency)),
                               lotsDay(lot.acquiredAt)});
        }
    }
    lotsModel_->setRows(std::move(lotRows));
    std::vector<std::vector<TextCell>> disposalRows;
    // Realized results are in the account's currency.
    for (const auto& d : lotsListOrEmpty(disposals)) {
        const auto account = accountById.find(d.accountId);
        const QString currency = account == accountById.end() ? QString() : lotsText(account->second->currency);
        disposalRows.push_back({TextCell{symbol(d.assetId)}, lotsQuantity(locale, d.quantity),
                                lotsMoney(locale, d.realized, currency, true), lotsDay(d.disposedAt)});
    }
    const bool showDisposals = !disposalRows.empty();
    disposalsModel_->setRows(std::move(disposalRows));
    view_->setValue(lots);
    if (disposals_) {
        disposalsTitle_->setText(l10n.lotsDisposals());
        disposals_->setVisible(showDisposals);
    }
}

}  // namespace qv
