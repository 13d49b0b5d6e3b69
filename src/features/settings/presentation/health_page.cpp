/*
 * Shows the data-health report as a scrolling list of issue cards and runs the fix that belongs to
 * each issue. The kind table decides the label, the icon, the fix and whether the report is
 * checked again afterwards. Data comes in through build(), which watches the report provider and
 * hands the value to the view; buildContent() then makes the first cards and showMore() the later
 * ones. Actions go the other way: they start asynchronous work or open another page, and once that
 * is done they invalidate the report provider instead of editing the list. Fixes that open a page
 * end in showEvent(), the others in a completion callback.
 */
#include "features/settings/presentation/health_page.h"

#include "core/async/continue_on.h"
#include "core/domain/instrument_type.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/failure_snackbar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/settings/data/health_ignore_repository.h"
#include "features/settings/data/health_providers.h"
#include "features/settings/presentation/cash_audit_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/asset_market_providers.h"
#include "portfolio/data/asset_profile_sync_service.h"
#include "portfolio/data/health_issue.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

// A report of 250 issues is built in three steps, ending at 100, 200 and 250 cards, so a long
// report does not create all its widgets at once.
constexpr int kHealthCardsPerStep = 100;

// One row of the kind table. `recheck` is true where the report must be computed again after the
// fix; with false the fix only ends in the success message and the list stays as it was.
struct HealthKindInfo {
    const char* label;
    const char* icon;
    HealthFix fix;
    bool recheck;
};
// In the order of HealthIssueKind.
constexpr HealthKindInfo kHealthKinds[kHealthIssueKindCount] = {
    {"stale quote", "schedule", HealthFix::quoteSync, true},
    {"missing quote", "price_change", HealthFix::quoteSync, true},
    {"stale account", "history", HealthFix::openAccounts, false},
    {"orphan account", "person_off", HealthFix::openAccounts, false},
    {"orphan asset", "link_off", HealthFix::none, false},
    {"FX conflict", "compare_arrows", HealthFix::none, false},
    {"invalid snapshot date", "event_busy", HealthFix::openHoldings, false},
    {"quote sync failure", "sync_problem", HealthFix::quoteSync, true},
    {"decimal precision", "pin", HealthFix::projectionRebuild, true},
    {"unpaired transfer", "swap_horiz", HealthFix::openTransfers, false},
    {"future activity", "update", HealthFix::openAccounts, false},
    {"duplicate activity", "content_copy", HealthFix::openDuplicates, false},
    {"unsupported accounting", "rule", HealthFix::openAccounts, false},
    {"stale alternative valuation", "real_estate_agent", HealthFix::openPortfolio, false},
    {"missing classification", "category", HealthFix::assetProfileSync, true},
    {"missing provider symbol", "label_off", HealthFix::assetProfileSync, true},
    {"negative cash", "trending_down", HealthFix::openCashAudit, true},
    {"lot vs snapshot", "inventory", HealthFix::openHoldings, true},
    {"valuation gap", "timeline", HealthFix::projectionRebuild, true},
    {"projection stale", "hourglass_empty", HealthFix::projectionRebuild, true},
    {"invalid transfer group", "call_split", HealthFix::openTransfers, true},
    {"missing FX rate", "currency_exchange", HealthFix::createRateAsset, true},
    {"stale FX rate", "currency_exchange", HealthFix::quoteSync, true},
    {"tracking mode mismatch", "published_with_changes", HealthFix::openAccounts, true},
    {"missing taxonomy", "account_tree", HealthFix::profileSyncThenTaxonomyBackfill, true},
    {"orphan taxonomy assignment", "link_off", HealthFix::repairOrphanAssignments, true},
    {"taxonomy cycle", "loop", HealthFix::openTaxonomies, true},
};

// The enum value is the table index and is not range checked. A new kind needs its row at the same
// position, or the kinds after it get the wrong label and fix.
const HealthKindInfo& healthInfo(HealthIssueKind kind) {
    return kHealthKinds[static_cast<int>(kind)];
}

// Converts to local time before taking the day, so a moment near midnight shows the user's
// calendar day.
QString healthDay(const DateTime& d) {
    return QString::fromStdString(d.toLocal().dayKey());
}

// A blocking step of a fix, on a worker; its future finishes on the page's thread.
template <class F>
QFuture<void> onWorker(F&& fn) {
    // The callable runs on a pool thread, so it must not touch widgets or the provider container;
    // callers read their services first and capture them.
    return QtConcurrent::run(std::forward<F>(fn));
}

}  // namespace

HealthFixPlan healthFixFor(HealthIssueKind kind) {
    return {healthInfo(kind).fix, healthInfo(kind).recheck};
}

const char* healthKindLabel(HealthIssueKind kind) {
    return healthInfo(kind).label;
}

// Takes what follows the last colon, so "a:b:USD" gives "USD". An id without a colon is returned
// whole, and a missing id or one ending in a colon gives an empty string, which fix() treats as
// "no asset to create".
std::string fxMissingCurrency(const std::optional<std::string>& issueId) {
    const std::string id = issueId.value_or(std::string());
    const auto colon = id.rfind(':');
    return colon == std::string::npos ? id : id.substr(colon + 1);
}

HealthPage::HealthPage(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("HealthPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    // The builder gets the widget it returned before, which lets buildContent() refill the same
    // list when a new report arrives.
    view_ = new AsyncValueView<std::shared_ptr<const HealthReport>>(
        [this](const std::shared_ptr<const HealthReport>& r, QWidget* previous) { return buildContent(*r, previous); });
    view_->setObjectName("healthView");
    view_->setOnRetry([this] { checkAgain(); });
    // A report without issues counts as empty, so the view shows the message set in build()
    // instead of a list holding only the summary line.
    view_->setIsEmpty([](const std::shared_ptr<const HealthReport>& r) { return r->issues.empty(); });
    QToolButton* rebuildButton = createIconButton(QStringLiteral("construction"), l10n.healthRebuildProjection(),
                                                  "healthRebuild", this, [this] { rebuild(); });
    QToolButton* refresh = createIconButton(QStringLiteral("refresh"), l10n.healthRefresh(), "healthRefresh", this,
                                            [this] { checkAgain(); });
    auto* menu = new PopupMenuButton({{0, l10n.healthClearIgnored(), QStringLiteral("visibility")}},
                                     [this](int) { clearIgnored(); }, QString());
    menu->setObjectName("healthMenu");
    appPage_ = AppPage::fill(this, l10n.healthCenterTitle(), view_, {rebuildButton, refresh, menu}, nullptr);
}

// Sets the texts again, as those from the constructor were made before the page had its own
// localization. The empty message includes the time of the check, so it is set before the value is
// handed to the view.
void HealthPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.healthCenterTitle());
    if (auto* rebuildButton = findChild<QToolButton*>("healthRebuild")) rebuildButton->setToolTip(l10n.healthRebuildProjection());
    if (auto* refresh = findChild<QToolButton*>("healthRefresh")) refresh->setToolTip(l10n.healthRefresh());
    if (auto* menu = findChild<PopupMenuButton*>("healthMenu"))
        menu->setEntries({{0, l10n.healthClearIgnored(), QStringLiteral("visibility")}});
    const AsyncValue<std::shared_ptr<const HealthReport>> report = watch(healthReportProvider);
    if (const auto* r = report.valueOrNull()) {
        // Kept for showMore(), which runs on scrolling, outside any build. While a new check has
        // no value, the last report stays here and still matches the cards on screen.
        report_ = *r;
        view_->setEmpty(l10n.healthHealthy(),
                        l10n.healthCheckedAt() + QStringLiteral(" ") + healthDay((*r)->generatedAt),
                        QStringLiteral("verified"));
    }
    view_->setValue(report);
}

// Ends the fixes that open another page. `returnRecheck_` has three states: unset means no such
// fix is pending, false means only confirm, true means check again and confirm.
void HealthPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // Back from the page a fix opened: that fix is done.
    if (!returnRecheck_) return;
    const bool recheck = *returnRecheck_;
    // Cleared before anything else happens, so one fix gives one message and later shows of the
    // page do nothing.
    returnRecheck_.reset();
    if (recheck) container().invalidate(healthReportProvider);
    AppSnackbar::show(this, l10nOrEnglish(this).commonSaveSuccess());
}

QWidget* HealthPage::buildContent(const HealthReport& report, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    // The cast gives null both for no previous widget and for one of another type; a new list is
    // then made. The scroll handler is connected only here, so a reused list does not collect a
    // second one.
    if (!list) {
        list = new ScrollColumn(900, spacing::lg);
        list->setObjectName("healthList");
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, list](int value) {
            // Starts 200 pixels before the end: with a maximum of 1500 the next cards are added
            // from 1300 on, before the user runs out of rows.
            if (value >= list->verticalScrollBar()->maximum() - 200) showMore(list);
        });
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // These cards were put straight into the column by showMore() and are not among the rows that
    // setRows() was given, so they are removed by hand. The QPointer is null for a card already
    // destroyed, and deleting null does nothing.
    for (const QPointer<QWidget>& card : appended_) delete card.data();
    appended_.clear();
    QList<QWidget*> rows;
    auto* summary = plainTextLabel(QString::number(report.issues.size()) + QStringLiteral(" ") + l10n.healthIssues() +
                                       QStringLiteral(" · ") + l10n.healthCheckedAt() + QStringLiteral(" ") +
                                       healthDay(report.generatedAt),
                                   TextStyle::bodySmall, TextColor::onSurfaceVariant);
    summary->setObjectName("healthSummary");
    rows << summary;
    // Starts the count over for the new report. With 30 issues all 30 are built and showMore() has
    // nothing left; with 250 it continues from index 100.
    built_ = std::min<int>(int(report.issues.size()), kHealthCardsPerStep);
    for (int i = 0; i < built_; ++i) rows << issueCard(report.issues[std::size_t(i)]);
    list->setRows(rows);
    return list;
}

// Builds one card from the kind table and the issue. Both button handlers capture a copy of the
// issue, not a reference into the report, because the report can be replaced while the card is
// still on screen.
QWidget* HealthPage::issueCard(const HealthIssue& issue) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const HealthKindInfo& info = healthInfo(issue.kind);
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("healthIssueCard");
    auto* row = new ListRow;
    row->setObjectName("healthIssueRow");
    auto* icon = new IconLabel(QString::fromLatin1(info.icon), 22);
    icon->setColor(Theme::of(this).colors.error);
    icon->setFixedWidth(32);
    row->setLeading(icon);
    row->setTitle(QString::fromLatin1(info.label));
    row->setSubtitle(QString::fromStdString(issue.message));
    row->setToolTip(QString::fromStdString(issue.message));
    auto* trailing = new QWidget;
    auto* tl = new QHBoxLayout(trailing);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(spacing::xs);
    if (issue.date) {
        auto* day = plainTextLabel(healthDay(*issue.date), TextStyle::bodySmall, TextColor::onSurfaceVariant);
        day->setObjectName("healthIssueDate");
        tl->addWidget(day);
    }
    // Kinds without a fix get no button, only a small gap before the ignore button.
    if (info.fix != HealthFix::none) {
        QToolButton* fixButton = createIconButton(QStringLiteral("build"), l10n.healthFix(), "healthFix", this,
                                                  [this, issue] { fix(issue); });
        tl->addWidget(fixButton);
    } else {
        tl->addSpacing(8);
    }
    QToolButton* ignoreButton = createIconButton(QStringLiteral("visibility_off"), l10n.healthIgnore(), "healthIgnore",
                                                 this, [this, issue] { ignore(issue); });
    tl->addWidget(ignoreButton);
    row->setTrailing(trailing);
    card->addWidget(row);
    return card;
}

// The next cards below the ones built, added to the column without rebuilding those.
void HealthPage::showMore(ScrollColumn* list) {
    // Scrolling fires this often, so it returns at once when there is no report or every issue has
    // its card.
    if (!report_ || built_ >= int(report_->issues.size())) return;
    const int end = std::min<int>(int(report_->issues.size()), built_ + kHealthCardsPerStep);
    // The insert position counts the summary line too. After the first step the column has 101
    // rows and the next card goes in at 101; after another 100 appended cards it goes in at 201.
    int at = int(list->rows().size()) + int(appended_.size());
    for (int i = built_; i < end; ++i) {
        QWidget* card = issueCard(report_->issues[std::size_t(i)]);
        list->column()->insertWidget(at++, card);
        appended_ << card;
    }
    // Moved only after the cards exist, so the next call starts at the first issue without a card.
    built_ = end;
}

// Only marks the report as outdated; the new one reaches the page through the watch in build().
void HealthPage::checkAgain() {
    container().invalidate(healthReportProvider);
}

// The callback holds a QPointer because the page can be closed while the rebuild runs. A failed
// rebuild ends in the snack bar and leaves the current report in place.
void HealthPage::rebuild() {
    QPointer<HealthPage> self(this);
    whenFinished(rebuildProjection(container()), this, [self](QFuture<void> done) {
        if (!self || !finishedElseSnackbar(self, done)) return;
        self->container().invalidate(healthReportProvider);
    });
}

void HealthPage::clearIgnored() {
    QPointer<HealthPage> self(this);
    whenFinished(container().read(healthIgnoreRepositoryProvider)->clear(), this, [self](QFuture<void> done) {
        if (!self) return;
        // The future is already finished here, so this wait does not block. It rethrows an
        // exception stored by the write, inside runWrite(), so a failed write stops before the
        // invalidations.
        if (!runWrite(self, [&] { done.waitForFinished(); })) return;
        // The ignored keys and the report are separate providers, and both have to be dropped for
        // the cleared issues to come back.
        self->container().invalidate(healthIgnoredKeysProvider);
        self->container().invalidate(healthReportProvider);
    });
}

// Stores the issue's key with its account, kind name and asset. The card is not removed here; it
// goes away when the report is computed again after a successful write.
void HealthPage::ignore(const HealthIssue& issue) {
    QPointer<HealthPage> self(this);
    auto done = container().read(healthIgnoreRepositoryProvider)
                    ->ignore(issue.accountId, issue.ignoreKey(), std::string(healthIssueKindName(issue.kind)),
                             issue.assetId);
    whenFinished(done, this, [self](QFuture<void> finished) {
        if (!self) return;
        if (!runWrite(self, [&] { finished.waitForFinished(); })) return;
        self->container().invalidate(healthIgnoredKeysProvider);
        self->container().invalidate(healthReportProvider);
    });
}

// Fixes come in two forms. Those that open a page return from the switch and are finished by
// showEvent(); the others leave a future in `work`, and the shared callback at the end reports on
// it. A new case has to do one or the other.
void HealthPage::fix(const HealthIssue& issue) {
    const HealthFixPlan plan = healthFixFor(issue.kind);
    ProviderContainer& c = container();
    const auto open = [&](const std::string& location) {
        // Set before the push, so the mark is already there whenever this page is shown again.
        returnRecheck_ = plan.recheck;
        if (push_) push_(location);
    };
    QFuture<void> work;
    switch (plan.fix) {
        case HealthFix::none:
            return;
        case HealthFix::openAccounts:
            return open("/settings/accounts");
        case HealthFix::openHoldings:
            return open("/settings/holdings");
        case HealthFix::openTransfers:
            return open("/settings/transfers");
        case HealthFix::openDuplicates:
            return open("/settings/duplicates");
        case HealthFix::openPortfolio:
            return open("/portfolio");
        case HealthFix::openTaxonomies:
            return open("/settings/taxonomy");
        case HealthFix::openCashAudit:
            return open(cashAuditLocation(issue.accountId));
        case HealthFix::quoteSync:
            // The empty continuation drops the sync result, which turns the future into the
            // QFuture<void> that the shared callback expects.
            work = continueOn(c.read(quoteSyncControllerProvider)->sync(), this, [](const auto&) {});
            break;
        case HealthFix::projectionRebuild:
            work = rebuildProjection(c);
            break;
        case HealthFix::assetProfileSync:
            // The capture is evaluated on the page's thread, so the container is not read from the
            // worker.
            work = onWorker([s = c.read(assetProfileSyncServiceProvider)] { s->sync(); });
            break;
        case HealthFix::profileSyncThenTaxonomyBackfill:
            work = onWorker([s = c.read(assetProfileSyncServiceProvider), t = c.read(taxonomyRepositoryProvider)] {
                s->sync();
                // The backfill runs after the profile sync because it works from the asset fields.
                // Waiting here blocks only the worker, and it keeps `work` unfinished until both
                // steps are through.
                t->backfillFromAssetFields().waitForFinished();
            });
            break;
        case HealthFix::repairOrphanAssignments:
            work = continueOn(c.read(taxonomyRepositoryProvider)->repairOrphanAssignments(), this, [](int) {});
            break;
        case HealthFix::createRateAsset: {
            const std::string code = fxMissingCurrency(issue.id);
            const auto stored = c.read(baseCurrencyProvider);
            // Falls back to USD while the stored base currency has no value.
            const std::string base = stored.valueOrNull() ? *stored.valueOrNull() : std::string("USD");
            QPointer<HealthPage> self(this);
            // Shared by both branches below. In the second it runs only after the asset is stored,
            // when the page may be gone, so it checks the pointer before using the container.
            auto sync = [self]() -> QFuture<void> {
                if (!self) return QFuture<void>();
                return continueOn(self->container().read(quoteSyncControllerProvider)->sync(), self.data(),
                                  [](const auto&) {});
            };
            // Without a currency code there is no pair to create, so only the quote sync runs.
            if (code.empty()) {
                work = sync();
            } else {
                AssetRequest request;
                request.instrumentType = InstrumentType::fx;
                // The missing currency comes first and the base second: the id "fx-missing:EUR"
                // with base USD gives the symbol "EUR/USD", quoted in USD.
                request.symbol = code + "/" + base;
                request.name = request.symbol;
                request.quoteCurrency = base;
                request.quoteMode = "market";
                // Finds an existing pair or creates it, then syncs the quotes. The continuation
                // returns the sync's future, so `work` ends with the sync and not with the stored
                // asset.
                work = continueOn(c.read(assetRepositoryProvider)->findOrCreate(request), this,
                                  [sync](const auto&) { return sync(); });
            }
            break;
        }
    }
    QPointer<HealthPage> self(this);
    const bool recheck = plan.recheck;
    whenFinished(work, this, [self, recheck](QFuture<void> done) {
        // A failure shows its own snack bar and skips both the recheck and the success message.
        if (!self || !finishedElseSnackbar(self, done)) return;
        if (recheck) self->container().invalidate(healthReportProvider);
        AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

}  // namespace qv
