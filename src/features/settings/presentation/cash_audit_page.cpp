/*
 * Shows the periods in which an account's cash was below zero: as a list over all accounts, or,
 * when the page is given an account, as a detail view with suspects and a cash ledger. build()
 * watches the providers, filters the audit and hands it to the AsyncValueView, which calls back
 * into buildContent(). The detail path stores its interval in detail_, creates the ledger widgets
 * and then starts a keyed job, whose completion returns through applyLedger(). Ignoring an
 * interval or adding a deposit writes through a repository, then invalidates the providers that
 * depend on it, which brings the page up to date.
 */
#include "features/settings/presentation/cash_audit_page.h"

#include "core/async/continue_on.h"
#include "core/domain/activity_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/settings/data/health_ignore_repository.h"
#include "features/settings/data/health_providers.h"
#include "kernel/account_state.h"
#include "kernel/cash_audit.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/router/route_location.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/activity_save_row.h"
#include "portfolio/presentation/activity_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QStackedWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace qv {
namespace {

QString caQ(const std::string& s) {
    return QString::fromStdString(s);
}

// Falls back to the id when no account matches, which is also the case while the accounts are
// still loading and the list is empty.
std::string cashAuditAccountName(const std::vector<AccountRecord>& accounts, const std::string& id) {
    for (const auto& a : accounts)
        if (a.id == id) return a.name;
    return id;
}

}  // namespace

// Builds the address both for the whole list and for one account: without an account the query is
// left out, and an id "a" gives "/settings/cash-audit?account=a". The list rows push this location
// to open their detail view.
std::string cashAuditLocation(const std::optional<std::string>& account) {
    return account ? "/settings/cash-audit?account=" + encodeQueryComponent(*account) : "/settings/cash-audit";
}

CashAuditPage::CashAuditPage(std::optional<std::string> account, std::function<void(const std::string&)> push,
                             QWidget* parent)
    : ConsumerWidget(parent),
      account_(std::move(account)),
      push_(std::move(push)),
      ledgerJob_(this, [this] { applyLedger(); }) {
    setObjectName("CashAuditPage");
    // Texts are fetched without a widget here; build() sets the title again with the page's own
    // localizations.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<NegativeCashInterval>>(
        [this](const std::vector<NegativeCashInterval>& v, QWidget* previous) { return buildContent(v, previous); });
    view_->setObjectName("cashAuditView");
    view_->setOnRetry([this] { container().invalidate(cashAuditProvider); });
    // Tested on the list that build() has already filtered, so an account without intervals gets
    // the empty message even if other accounts have some. buildContent() relies on this: in detail
    // mode it takes the first interval without checking.
    view_->setIsEmpty([](const std::vector<NegativeCashInterval>& v) { return v.empty(); });
    QToolButton* refreshButton = createIconButton(QStringLiteral("refresh"), l10n.healthRefresh(), "cashAuditRefresh",
                                                  this, [this] { refresh(); });
    appPage_ = AppPage::fill(this, l10n.cashAuditTitle(), view_, {refreshButton}, nullptr);
}

// The health report is recomputed along with the audit, so that the two do not show different
// states after a manual refresh.
void CashAuditPage::refresh() {
    container().invalidate(cashAuditProvider);
    container().invalidate(healthReportProvider);
}

// Runs again whenever a watched provider changes. The three watches whose results are dropped are
// there for that effect alone: buildContent() and startLedger() fetch the values with read(),
// which would not by itself bring the page back here.
void CashAuditPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.cashAuditTitle());
    view_->setEmpty(l10n.cashAuditClean(), l10n.cashAuditCleanMessage(), QStringLiteral("check_circle"));
    // Watched so the names, balances and ledger follow; loading counts as none.
    watch(accountsProvider);
    watch(activitiesProvider);
    watch(kernelResultProvider);
    const AsyncValue<std::vector<NegativeCashInterval>> audit = watch(cashAuditProvider);
    // A value at hand is filtered and passed on as plain data. Only a state without one, loading
    // or failed, goes through unchanged to the view, which then shows it in its own way.
    if (const auto* all = audit.valueOrNull()) {
        std::vector<NegativeCashInterval> shown;
        for (const auto& i : *all)
            if (!account_ || i.accountId == *account_) shown.push_back(i);
        view_->setValue(AsyncValue<std::vector<NegativeCashInterval>>::data(std::move(shown)));
        return;
    }
    view_->setValue(audit);
}

// Chooses the view by account_. The detail view is built anew on every call, while the list reuses
// the previous widget and only replaces its rows.
QWidget* CashAuditPage::buildContent(const std::vector<NegativeCashInterval>& intervals, QWidget* previous) {
    std::vector<AccountRecord> accounts;
    if (const auto* rows = read(accountsProvider).valueOrNull()) accounts = *rows;
    if (account_) {
        // The latest interval of the account: the provider lists the latest start first.
        const NegativeCashInterval& interval = intervals.front();
        // A copy, because the Ignore, Deposit and Retry buttons act later, when the reference to
        // the provider's list is no longer valid.
        detail_ = std::make_shared<const NegativeCashInterval>(interval);
        const auto kernel = read(kernelResultProvider);
        // Stays null until the kernel has a result; ledgerView() then works with the balance
        // stored in the interval.
        const std::shared_ptr<const KernelResult> result =
            kernel.valueOrNull() ? *kernel.valueOrNull() : std::shared_ptr<const KernelResult>();
        return ledgerView(interval, caQ(cashAuditAccountName(accounts, interval.accountId)), result);
    }
    // The cast gives null both on the first call and when the previous content was some other kind
    // of widget; a new column is made in either case.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn(900, spacing::lg);
        list->setObjectName("cashAuditList");
    }
    QList<QWidget*> rows;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& colors = Theme::of(this).colors;
    // Without a detail interval the ignore, deposit and retry handlers do nothing, so none can act
    // on an interval from an earlier view.
    detail_.reset();
    for (const NegativeCashInterval& i : intervals) {
        auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
        card->setObjectName("cashAuditIntervalCard");
        auto* row = new ListRow;
        row->setObjectName("cashAuditIntervalRow");
        auto* icon = new IconLabel(QStringLiteral("trending_down"), 22);
        icon->setColor(colors.error);
        icon->setFixedWidth(32);
        row->setLeading(icon);
        row->setTitle(caQ(cashAuditAccountName(accounts, i.accountId)));
        row->setSubtitle(l10n.cashAuditFirstNegative() + QStringLiteral(" ") + caQ(i.start.dayKey()) +
                         QStringLiteral(" · ") + formatMoney(this, i.worstBalance, caQ(i.currency)));
        auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20);
        chevron->setColor(colors.outline);
        row->setTrailing(chevron);
        row->setClickable(true);
        // Captured by value: the click comes long after this loop and its interval are gone.
        const std::string accountId = i.accountId;
        connect(row, &ListRow::clicked, this, [this, accountId] {
            if (push_) push_(cashAuditLocation(accountId));
        });
        card->addWidget(row);
        rows << card;
    }
    list->setRows(rows);
    return list;
}

void CashAuditPage::openActivity(const std::string& id) {
    // The activity editor's location; the id as one path segment.
    std::string segment = encodeQueryComponent(id);
    // Query encoding writes a space as '+', but in a path '+' stands for itself, so it becomes
    // "%20". For "a+b" the search stops at 1, the text turns into "a%20b", and the next search
    // from 1 finds nothing more. Searching on from the same position is enough, as the replacement
    // contains no '+'.
    for (std::size_t i = 0; (i = segment.find('+', i)) != std::string::npos;) segment.replace(i, 1, "%20");
    if (push_) push_("/transactions/" + segment + "/edit");
}

// Lays out summary, suspects and ledger from top to bottom. The order at the end matters:
// ledgerSection() must have created the state widgets before startLedger() runs, since that call
// ends by choosing which of them to show.
QWidget* CashAuditPage::ledgerView(const NegativeCashInterval& interval, const QString& accountName,
                                   const std::shared_ptr<const KernelResult>& result) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& colors = Theme::of(this).colors;
    const QString currency = caQ(interval.currency);
    // The page scrolls as a whole when the window is short; otherwise the ledger takes the height left and
    // scrolls its own rows.
    auto* scroll = new QScrollArea;
    scroll->setObjectName("cashAuditDetailScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget;
    setKitRole(outer, "page");
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, spacing::lg);
    auto* box = new QWidget(outer);
    box->setObjectName("cashLedgerView");
    box->setMaximumWidth(900);
    centre->addWidget(box, 1);
    scroll->setWidget(outer);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    // The closing balance: the account's cash in the interval's currency now, as the kernel books it.
    Decimal closing = interval.lastBalance;
    if (result)
        if (const AccountState* state = result->accountStates().find(interval.accountId))
            if (const CashBucket* cash = state->findCash(interval.currency)) closing = cash->amount;

    auto* summary = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    summary->setObjectName("cashAuditSummary");
    summary->addWidget(plainTextLabel(accountName, TextStyle::titleMedium));
    QString first = l10n.cashAuditFirstNegative() + QStringLiteral(" ") + caQ(interval.start.dayKey());
    // Added only when the interval has such a day; an account that was never positive before it
    // shows just the first negative day.
    if (interval.previousPositiveDay)
        first += QStringLiteral(" · ") + l10n.cashAuditPreviousPositive() + QStringLiteral(" ") +
                 caQ(interval.previousPositiveDay->dayKey());
    QLabel* firstLine = plainTextLabel(first, TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    firstLine->setWordWrap(true);
    summary->addWidget(firstLine);
    QLabel* worstLine = plainTextLabel(l10n.cashAuditWorst() + QStringLiteral(" ") +
                                           formatMoney(this, interval.worstBalance, currency) + QStringLiteral(" · ") +
                                           caQ(interval.worstDay.dayKey()),
                                       TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    worstLine->setWordWrap(true);
    summary->addWidget(worstLine);
    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, spacing::sm, 0, 0);
    bl->setSpacing(spacing::sm);
    QPushButton* deposit = createButton(l10n.cashAuditDeposit(), ButtonVariant::tonal, QStringLiteral("add"));
    deposit->setObjectName("cashAuditDeposit");
    // The handlers take no interval of their own: they read detail_ at the moment of the click.
    connect(deposit, &QPushButton::clicked, this, [this] { depositForInterval(); });
    QPushButton* ignore = createButton(l10n.cashAuditIgnore(), ButtonVariant::outlined, QStringLiteral("visibility_off"));
    ignore->setObjectName("cashAuditIgnore");
    connect(ignore, &QPushButton::clicked, this, [this] { ignoreInterval(); });
    bl->addWidget(deposit);
    bl->addWidget(ignore);
    bl->addStretch(1);
    summary->addWidget(buttons);
    column->addWidget(summary);

    // At most five suspects: rows of their own are cheap.
    if (!interval.suspects.empty()) {
        column->addWidget(plainTextLabel(l10n.cashAuditSuspects(), TextStyle::titleSmall));
        auto* suspects = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
        suspects->setObjectName("cashAuditSuspectList");
        for (const KernelActivity& a : interval.suspects) {
            auto* row = new ListRow;
            row->setObjectName("cashAuditSuspectRow");
            auto* icon = new IconLabel(QString::fromLatin1(cashAuditTypeIcon(activityTypeFromStorage(a.type))), 20);
            icon->setColor(colors.onSurfaceVariant);
            icon->setFixedWidth(28);
            row->setLeading(icon);
            // The kernel activity holds its type as stored text, so it is converted before the
            // label and icon are looked up. An activity without an amount is shown as zero.
            row->setTitle(activityTypeLabel(l10n, activityTypeFromStorage(a.type)) + QStringLiteral(" · ") +
                          formatMoney(this, a.amount.value_or(Decimal(0)), caQ(a.currency)));
            // Converted to local time first, because near midnight the same instant can fall on a
            // different calendar day.
            row->setSubtitle(caQ(a.date.toLocal().dayKey()));
            auto* edit = new IconLabel(QStringLiteral("edit"), 18);
            edit->setColor(colors.outline);
            row->setTrailing(edit);
            row->setClickable(true);
            const std::string id = a.id;
            connect(row, &ListRow::clicked, this, [this, id] { openActivity(id); });
            suspects->addWidget(row);
        }
        column->addWidget(suspects);
    }

    column->addWidget(plainTextLabel(l10n.cashAuditLedger(), TextStyle::titleSmall));
    column->addWidget(ledgerSection(), 1);
    startLedger(interval, closing);
    return scroll;
}

// Puts the four states of the ledger, loading, list, empty and error, into one stack, of which
// applyLedger() shows one at a time. Their object names serve as keys there and in ledgerState(),
// so a renamed widget has to be renamed in those methods as well.
QWidget* CashAuditPage::ledgerSection() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("cashAuditLedgerList");
    // Room for six rows plus the card's upper and lower margin. In a shorter window this minimum
    // makes the whole page scroll instead of squeezing the ledger away.
    card->setMinimumHeight(CashLedgerDelegate::kRowHeight * 6 + 2 * spacing::xs);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* stack = new QStackedWidget;
    stack->setObjectName("cashLedgerStates");

    auto* loading = new QWidget;
    loading->setObjectName("cashLedgerLoading");
    auto* ll = new QVBoxLayout(loading);
    ll->addStretch(1);
    ll->addWidget(new ProgressSpinner(32), 0, Qt::AlignHCenter);
    ll->addStretch(1);
    stack->addWidget(loading);

    auto* model = new CashLedgerModel(this);
    auto* list = new QListView;
    list->setObjectName("cashLedgerList");
    // The model passes from the page to the list, so each rebuilt view takes its model with it
    // when it is deleted instead of leaving it with the page.
    model->setParent(list);
    list->setModel(model);
    list->setItemDelegate(new CashLedgerDelegate(list));
    // Lets the view measure one row and apply its height to the rest, which keeps a long ledger
    // quick to lay out. It holds only as long as the delegate gives all rows the same height.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMouseTracking(true);
    list->setFocusPolicy(Qt::StrongFocus);
    list->setAccessibleName(l10n.cashAuditLedger());
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: 0; }"));
    // A click, or Enter on the current row, opens the activity.
    const auto open = [this](const QModelIndex& index) {
        if (index.isValid()) openActivity(index.data(CashLedgerModel::activityIdRole).toString().toStdString());
    };
    connect(list, &QListView::clicked, this, open);
    connect(list, &QListView::activated, this, open);
    stack->addWidget(list);

    auto* empty = new StateMessage(QStringLiteral("receipt_long"), l10n.cashAuditLedgerEmpty());
    empty->setObjectName("cashLedgerEmpty");
    stack->addWidget(empty);

    QPushButton* retry = createButton(l10n.commonRetry(), ButtonVariant::tonal, QStringLiteral("refresh"));
    retry->setObjectName("cashLedgerRetry");
    auto* error = new StateMessage(QStringLiteral("error_outline"), l10n.commonErrorTitle(), {}, retry);
    error->setObjectName("cashLedgerError");
    // Two failures share this button. If the activities could not be loaded, their provider is
    // invalidated and the page rebuilds through its watch. Otherwise the calculation itself
    // failed: the raised attempt number makes a new job key, and the closing balance is taken from
    // the last key so that the same calculation is repeated.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (!activitiesError_.isEmpty()) {
            container().invalidate(activitiesProvider);
            return;
        }
        ++ledgerAttempt_;
        if (detail_) {
            const CashLedgerJobKey* key = ledgerJob_.key();
            startLedger(*detail_, key ? key->closing : detail_->lastBalance);
        }
    });
    stack->addWidget(error);

    card->addWidget(stack);
    // From here on applyLedger() and the accessors work on the new widgets, even if a job started
    // for an earlier view finishes afterwards.
    ledgerStack_ = stack;
    ledgerList_ = list;
    ledgerModel_ = model;
    return card;
}

// Asks for the ledger lines of one account and currency, then shows the state reached so far.
// While the activities are still loading no job is requested; the watch in build() leads back here
// once they arrive.
void CashAuditPage::startLedger(const NegativeCashInterval& interval, const Decimal& closing) {
    ledgerCurrency_ = caQ(interval.currency);
    const AsyncValue<ActivityRows> activities = read(activitiesProvider);
    // Cleared on every start, since applyLedger() gives this text precedence and an old error
    // would hide a ledger that has loaded since.
    activitiesError_.clear();
    if (activities.isError()) {
        activitiesError_ = activities.errorText().isEmpty() ? l10nOrEnglish(this).commonUnexpectedError()
                                                            : activities.errorText();
    } else if (const ActivityRows* rows = activities.valueOrNull()) {
        // The key names all that the lines depend on: rows, account, currency and closing balance.
        // The attempt number adds nothing to the result and only sets a retry apart from the run
        // that failed.
        CashLedgerJobKey key{rows->shared(), interval.accountId, interval.currency, closing, ledgerAttempt_};
        // The job captures shared rows and copies of the other values, not the page or the
        // interval reference, so its input stays valid for as long as it runs.
        ledgerJob_.ensure(std::move(key), [rows = rows->shared(), account = interval.accountId,
                                           currency = interval.currency, closing]() {
            return buildCashLedgerLines(*rows, account, currency, closing);
        });
    }
    applyLedger();
}

// Called both straight from startLedger() and when the job reports back, so it must cope with
// widgets that do not exist yet. The states are tested in a fixed order: an activities error
// first, then a job that is not ready, then a failed job, and only after that the value, which may
// be read only once the others are ruled out.
void CashAuditPage::applyLedger() {
    if (!ledgerStack_ || !ledgerModel_) return;
    const auto show = [this](const char* name) {
        if (auto* w = ledgerStack_->findChild<QWidget*>(QString::fromLatin1(name))) ledgerStack_->setCurrentWidget(w);
    };
    auto* error = ledgerStack_->findChild<StateMessage*>("cashLedgerError");
    if (!activitiesError_.isEmpty()) {
        error->setMessage(activitiesError_);
        show("cashLedgerError");
        return;
    }
    if (!ledgerJob_.ready()) {
        show("cashLedgerLoading");
        return;
    }
    if (const std::exception_ptr failure = ledgerJob_.error()) {
        QString text = l10nOrEnglish(this).commonUnexpectedError();
        // Rethrown to get at the message. An exception with an empty text, or one not derived from
        // std::exception, leaves the general error text in place.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            if (*e.what()) text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        error->setMessage(text);
        show("cashLedgerError");
        return;
    }
    const CashLedgerLines& lines = ledgerJob_.value();
    // Set before the test for an empty ledger, so that the model does not keep the rows of an
    // earlier one behind the empty message.
    ledgerModel_->setLines(lines, ledgerCurrency_);
    if (!lines || lines->empty()) {
        show("cashLedgerEmpty");
        return;
    }
    show("cashLedgerList");
    // Gives the keyboard a row to start from, but only if there is none, so that a row already
    // chosen is kept.
    if (!ledgerList_->currentIndex().isValid()) ledgerList_->setCurrentIndex(ledgerModel_->index(0, 0));
}

QListView* CashAuditPage::ledgerList() const {
    return ledgerList_;
}

CashLedgerModel* CashAuditPage::ledgerModel() const {
    return ledgerModel_;
}

// Translates the visible widget's object name into a short state word. It is empty before a ledger
// has been built, and any name not listed counts as "error".
QString CashAuditPage::ledgerState() const {
    if (!ledgerStack_ || !ledgerStack_->currentWidget()) return {};
    const QString name = ledgerStack_->currentWidget()->objectName();
    if (name == "cashLedgerLoading") return QStringLiteral("loading");
    if (name == "cashLedgerList") return QStringLiteral("list");
    if (name == "cashLedgerEmpty") return QStringLiteral("empty");
    return QStringLiteral("error");
}

// Asks for confirmation, stores the interval's key as ignored, then refreshes the health data.
// Each step runs in the callback of the one before.
void CashAuditPage::ignoreInterval() {
    if (!detail_) return;
    // The shared pointer keeps this interval alive through the dialog and the write, even if a
    // rebuild puts another one into detail_ or clears it.
    const auto interval = detail_;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<CashAuditPage> self(this);
    whenFinished(showConfirmDialog(this, l10n.cashAuditIgnore(), l10n.cashAuditIgnoreMessage()), this,
                 [self, interval](QFuture<bool> answer) {
                     // The page may have been closed while the dialog was open, so the guarded
                     // pointer is tested before anything is read from it.
                     if (!self || !answer.result()) return;
                     auto done = self->container().read(healthIgnoreRepositoryProvider)
                                     ->ignore(interval->accountId, interval->ignoreKey(), "negativeCash");
                     whenFinished(done, self.data(), [self](QFuture<void> finished) {
                         // The future has finished by now, so waiting does not block; it rethrows
                         // the error of a failed write inside runWrite(). A false result ends
                         // here, without a refresh or a success message.
                         if (!runWrite(self, [&] { finished.waitForFinished(); })) return;
                         self->container().invalidate(healthIgnoredKeysProvider);
                         self->container().invalidate(healthReportProvider);
                         AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
                     });
                 });
}

void CashAuditPage::depositForInterval() {
    if (!detail_) return;
    const auto interval = detail_;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Suggests the amount that would lift the lowest point to zero: a worst balance of −250.50
    // gives 250.50. If the worst balance is not negative the last one is used instead, and a
    // result of zero or less leaves the field empty.
    Decimal suggested = -(interval->worstBalance.isNegative() ? interval->worstBalance : interval->lastBalance);
    auto* content = new QWidget;
    content->setObjectName("cashAuditDepositDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.cashAuditDeposit(), content));
    auto* field = new FormTextField(l10n.commonAmount());
    field->setObjectName("cashAuditDepositAmount");
    if (suggested > Decimal(0)) field->setText(caQ(plainDecimal(suggested)));
    column->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text);
    cancel->setObjectName("cashAuditDepositCancel");
    QPushButton* confirm = createButton(l10n.commonConfirm(), ButtonVariant::filled);
    confirm->setObjectName("cashAuditDepositConfirm");
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    AppDialog* dialog = AppDialog::show(this, content);
    dialog->setAcceptButton(confirm);
    field->setFocus();
    // Closing without a value leaves an invalid QVariant, which the code below reads as cancelled.
    // Confirming always passes a valid one, even for an empty field, and that text is then stopped
    // by the parser.
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    connect(confirm, &QPushButton::clicked, dialog,
            [dialog, field] { dialog->done(QVariant(field->text().trimmed())); });
    QPointer<CashAuditPage> self(this);
    whenFinished(dialog->result(), this, [self, interval](QFuture<QVariant> answer) {
        if (!self) return;
        const QVariant value = answer.result();
        if (!value.isValid()) return;
        const auto amount = tryParseDecimal(value.toString().toStdString());
        // Empty or unreadable text, zero and negative amounts end here with nothing written.
        if (!amount || !(*amount > Decimal(0))) return;
        ActivitySaveRequest request;
        request.accountId = interval->accountId;
        // Taken from the provider's clock, so a container that overrides the clock also decides
        // the date of the deposit.
        request.activityDate = self->container().read(clockProvider)->now().toLocal();
        request.type = ActivityType::deposit;
        request.amount = *amount;
        request.currency = interval->currency;
        request.notes = l10nOrEnglish(self).accountDetailCashAdjustNote().toStdString();
        request.isUserModified = true;
        auto saved = self->container().read(activityRepositoryProvider)->save(request);
        whenFinished(saved, self.data(), [self](auto finished) {
            if (!runWrite(self, [&] { finished.waitForFinished(); })) return;
            // A deposit changes balances, so the results derived from the ledger are all
            // recomputed: kernel result, portfolio summary, cash audit and health report. This
            // happens only after a successful write.
            self->container().invalidate(kernelResultProvider);
            self->container().invalidate(portfolioSummaryProvider);
            self->container().invalidate(cashAuditProvider);
            self->container().invalidate(healthReportProvider);
            AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
        });
    });
}

}  // namespace qv
