/*
 * Shows the market-data providers as cards and lets the user reorder and probe them. Each build
 * watches the stored priorities, the probe results and the client, sorts the providers and creates
 * new cards, remembering the ids in the order shown. An arrow on a card reports its position and
 * direction to the page, which turns them into priority writes against those remembered ids. The
 * page does not rearrange its rows itself after a move: the new order arrives through the watched
 * priorities. Moving and probing each have a flag that holds off a second run until the first has
 * ended.
 */
#include "features/quotes/presentation/data_sources_page.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/registry/provider_health.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/sync_providers.h"
#include "features/quotes/presentation/data_sources_order.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "portfolio/presentation/source_health_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QLabel* sourcesLabel(const QString& text, TextStyle style, TextColor color, QWidget* parent = nullptr) {
    auto* label = plainTextLabel(text, style, color, parent);
    return label;
}

// A compact capability label on an outlined pill; shown, not pressed.
QLabel* capabilityChip(const QString& text, const ColorScheme& colors) {
    auto* chip = sourcesLabel(text, TextStyle::labelMedium, TextColor::onSurfaceVariant);
    chip->setObjectName("dataSourceChip");
    chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 3px 10px;")
                            .arg(colors.outlineVariant.name()));
    return chip;
}

// The constructor reads all it needs from the provider and its probe result and keeps no reference
// to either, so a card never updates itself; a changed state needs a new card.
class ProviderCard : public AppCard {
public:
    ProviderCard(const MarketDataProvider& provider, int index, int count, const ProviderHealthStatus* health,
                 std::function<void(int step)> onMove, const AppLocalizations& l10n, const ColorScheme& colors)
        : AppCard(QMargins(spacing::lg, spacing::md, spacing::md, spacing::lg)) {
        setObjectName("dataSourceCard");
        // The id is also kept as a property, so that a card can be found by provider without
        // reading its title.
        setProperty("provider", QString::fromStdString(provider.id()));
        column()->setSpacing(spacing::sm);

        auto* header = new QHBoxLayout;
        header->setSpacing(spacing::xs);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        auto* title = sourcesLabel(QString::fromStdString(provider.id()), TextStyle::titleMedium, TextColor::onSurface);
        title->setObjectName("dataSourceTitle");
        titles->addWidget(title);
        titles->addWidget(sourcesLabel(l10n.dataSourcesAvailable(), TextStyle::bodySmall, TextColor::primary));
        header->addLayout(titles, 1);
        QToolButton* up = createIconButton(QStringLiteral("arrow_upward"), l10n.taxonomyMoveUp());
        up->setObjectName("dataSourceUp");
        // The arrows follow the position in the list: the first card cannot go up, the last cannot
        // go down, and a single provider has both disabled.
        up->setEnabled(index > 0);
        QToolButton* down = createIconButton(QStringLiteral("arrow_downward"), l10n.taxonomyMoveDown());
        down->setObjectName("dataSourceDown");
        down->setEnabled(index < count - 1);
        // The end a provider cannot move past shows its arrow faded.
        for (QToolButton* b : {up, down})
            if (!b->isEnabled())
                b->setIcon(material_icons::icon(b == up ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"),
                                                withOpacity(colors.onSurface, 0.38)));
        // Each connection holds its own copy of the callback, because the constructor's parameter
        // is gone by the time a button is clicked.
        QObject::connect(up, &QToolButton::clicked, this, [onMove] { onMove(-1); });
        QObject::connect(down, &QToolButton::clicked, this, [onMove] { onMove(1); });
        header->addWidget(up, 0, Qt::AlignTop);
        header->addWidget(down, 0, Qt::AlignTop);
        column()->addLayout(header);

        const ProviderCapabilities& caps = provider.capabilities();
        auto* chipsHost = new QWidget;
        auto* chips = new FlowLayout(chipsHost, spacing::sm, spacing::sm);
        chips->setContentsMargins(0, 0, 0, 0);
        // The first two chips appear for every provider; only search, profile and dividends depend
        // on the declared capabilities.
        QStringList shown{l10n.dataSourcesLatest(), l10n.dataSourcesHistorical()};
        if (caps.supportsSearch) shown << l10n.dataSourcesSearch();
        if (caps.supportsProfile) shown << l10n.dataSourcesProfile();
        if (caps.supportsDividends) shown << l10n.dataSourcesDividends();
        for (const QString& text : shown) chips->addWidget(capabilityChip(text, colors));
        column()->addWidget(chipsHost);

        QString coverage = l10n.dataSourcesGlobal();
        // An unset exchange list means global coverage; a set one is shown as its codes, joined by
        // commas.
        if (caps.coverage.exchanges) {
            QStringList codes;
            for (const auto& code : *caps.coverage.exchanges) codes << QString::fromStdString(code);
            coverage = l10n.dataSourcesExchanges(codes.join(QStringLiteral(", ")));
        }
        auto* coverageLabel = sourcesLabel(coverage, TextStyle::bodyMedium, TextColor::onSurface);
        coverageLabel->setObjectName("dataSourceCoverage");
        coverageLabel->setWordWrap(true);
        column()->addWidget(coverageLabel);
        // Zero means the provider declares no budget: there is nothing to show.
        const RateLimit limit = provider.rateLimit();
        // Both numbers go into one text, so a limit with only one of them positive, such as 60
        // requests and concurrency 0, gets no line either.
        if (limit.requestsPerMinute > 0 && limit.maxConcurrent > 0) {
            auto* rate = sourcesLabel(l10n.dataSourcesRate(limit.requestsPerMinute, limit.maxConcurrent),
                                      TextStyle::bodyMedium, TextColor::onSurfaceVariant);
            rate->setObjectName("dataSourceRate");
            column()->addWidget(rate);
        }

        QLabel* probe = nullptr;
        // A null result means the provider has no probe on record, which is kept apart from a
        // probe that failed.
        if (!health) {
            probe = sourcesLabel(l10n.dataSourcesNeverTested(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
        } else if (health->reachable) {
            probe = sourcesLabel(l10n.dataSourcesReachable() + QStringLiteral(" · ") +
                                     QString::number(health->latencyMs()) + QStringLiteral("ms"),
                                 TextStyle::bodySmall, TextColor::primary);
        } else {
            QString text = l10n.dataSourcesUnreachable();
            // The error is optional; without one the text ends after the word for unreachable. It
            // is added at full length, hence the word wrap below.
            if (health->error) text += QStringLiteral(" · ") + QString::fromStdString(*health->error);
            probe = sourcesLabel(text, TextStyle::bodySmall, TextColor::error);
            probe->setWordWrap(true);
        }
        probe->setObjectName("dataSourceProbe");
        column()->addWidget(probe);
    }
};

}  // namespace

// Creates the parts that last as long as the page. Title and tooltip stay empty here because
// build() sets them from the current localization every time it runs.
DataSourcesPage::DataSourcesPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("DataSourcesPage");
    list_ = new ScrollColumn(760, spacing::xl);
    list_->setObjectName("dataSourcesList");
    test_ =
        createIconButton(QStringLiteral("network_check"), QString(), "dataSourcesTest", this, [this] { testAll(); });
    appPage_ = AppPage::fill(this, QString(), list_, {test_}, nullptr);
}

void DataSourcesPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.dataSourcesTitle());
    test_->setToolTip(l10n.dataSourcesTest());
    // Derived from the flag on each build, so a rebuild in the middle of a probe run keeps the
    // button disabled.
    test_->setEnabled(!testing_);
    std::shared_ptr<MarketDataClient> client;
    std::map<std::string, int> stored;
    std::map<std::string, ProviderHealthStatus> health;
    // The client is read last: if any of these reads throws, it stays null and the page shows only
    // its introduction.
    try {
        const auto priorities = watch(providerPrioritiesProvider);
        // While the priorities have no value, the map stays empty and the providers' own
        // priorities decide the order.
        if (priorities.valueOrNull()) stored = priorities.valueOrNull()->byId;
        health = watch(providerHealthProvider);
        client = watch(marketDataClientProvider);
    } catch (...) {
    }
    QList<QWidget*> rows;
    auto* intro = sourcesLabel(l10n.dataSourcesSubtitle(), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    intro->setObjectName("dataSourcesSubtitle");
    intro->setWordWrap(true);
    intro->setContentsMargins(spacing::xs, 0, spacing::xs, spacing::xs);
    rows << intro;
    // These ids must match the cards of this build position by position, since move() looks up a
    // card's index in them. Clearing them before the client check leaves no old ids behind when no
    // cards are shown.
    shownIds_.clear();
    if (client) {
        const auto order = orderedProviders(client->providers(), stored);
        for (const auto& p : order) shownIds_.push_back(p->id());
        const ColorScheme& colors = Theme::of(this).colors;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const auto it = health.find(order[i]->id());
            QPointer<DataSourcesPage> self(this);
            // The health pointer refers to an entry of a map local to build(). That is enough, as
            // the card uses it only during construction.
            rows << new ProviderCard(
                *order[i], int(i), int(order.size()), it == health.end() ? nullptr : &it->second,
                [self, i](int step) {
                    // The index is the card's position in this build, not an identity, so it is
                    // valid only together with the ids stored above.
                    if (self) self->move(int(i), step);
                },
                l10n, colors);
        }
    }
    list_->setRows(rows);
}

// Works on the order shown: with YAHOO, SINA, TENCENT, index 1 and step -1 writes SINA as 0, YAHOO
// as 1 and TENCENT as 2.
void DataSourcesPage::move(int index, int step) {
    const auto writes = movedPriorities(shownIds_, index, step);
    // While a write is under way further moves are dropped, not queued: the remembered ids may
    // still hold the old order, and a second set of writes computed from them would undo the first
    // move.
    if (writes.empty() || moving_) return;
    moving_ = true;
    QPointer<DataSourcesPage> self(this);
    try {
        // The handle and the writes are captured by value below, because the transaction may still
        // need them after this method has returned.
        auto database = read(appDatabaseProvider);
        // All positions in one transaction: a failed move leaves the order as it was.
        auto done = database->transaction([database, writes](db::Executor& ex) {
            const db::AppKvDao kv(*database);
            for (const auto& [key, value] : writes) kv.write(ex, key, value);
        });
        // The callback only lifts the guard; the cards are not touched here. The page may be gone
        // by then, hence the check.
        whenFinished(done, this, [self](const QFuture<void>&) {
            if (self) self->moving_ = false;
        });
    } catch (...) {
        // Without this reset, an exception thrown before the callback is attached would leave the
        // flag set and block every later move.
        moving_ = false;
    }
}

void DataSourcesPage::testAll() {
    if (testing_) return;
    testing_ = true;
    test_->setEnabled(false);
    QPointer<DataSourcesPage> self(this);
    // Common end of a run, whether it succeeded, failed later or never started. Each path has to
    // come through here, or the flag and the button would stay locked.
    auto finish = [self](bool ok, const QString& error) {
        if (!self) return;
        self->testing_ = false;
        self->test_->setEnabled(true);
        const AppLocalizations& l10n = l10nOrEnglish(self);
        if (ok)
            AppSnackbar::show(self, l10n.commonSaveSuccess());
        else
            AppSnackbar::show(self, error, true);
    };
    try {
        auto probed = read(quoteSyncControllerProvider)->testProviders();
        whenFinished(probed, this, [self, finish](const QFuture<std::map<std::string, ProviderHealthStatus>>& f) {
            try {
                // The parameter is const and waitForFinished() is not, so a copy is used, which
                // shares the same result. The call matters for its rethrow: an exception stored in
                // the future surfaces here and reaches the catch.
                QFuture<std::map<std::string, ProviderHealthStatus>> copy = f;
                copy.waitForFinished();
                // Success means that the run completed, not that every provider answered; a failed
                // probe is shown on that provider's card.
                finish(true, {});
            } catch (...) {
                finish(false, self ? AsyncValueViewBase::errorMessage(std::current_exception(), self) : QString());
            }
        });
    } catch (...) {
        // Covers a run that could not even be started; no callback would come to unlock the
        // button.
        finish(false, AsyncValueViewBase::errorMessage(std::current_exception(), this));
    }
}

}  // namespace qv
