/*
 * Shows one activity form inside an app page, or a spinner, error or empty state until the form
 * can be made. build() copies the watched policy, assets and accounts into members and present()
 * picks the body from them. For a page with an id, the end of the record's read also calls
 * present(), so either event may arrive last. Once the form exists it is kept, and later calls
 * pass only flags and assets to it.
 */
#include "features/activities/presentation/activity_form_page.h"

#include "core/async/continue_on.h"
#include "core/exposure/feature_exposure.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/activities/presentation/activity_form.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

ActivityFormPage::ActivityFormPage(std::optional<std::string> id, std::function<void(ActivityFormResult)> onClose,
                                   std::function<void()> onOpenAccounts, QWidget* parent)
    : ConsumerWidget(parent), id_(std::move(id)), onClose_(std::move(onClose)), onOpenAccounts_(std::move(onOpenAccounts)) {
    setObjectName("ActivityFormPage");
    const AppLocalizations& l10n = l10nOrEnglish(this);
    body_ = new QWidget;
    stack_ = new QStackedLayout(body_);
    page_ = AppPage::fill(this, id_ ? l10n.activityEdit() : l10n.activityAdd(), body_);
    // With an id the page starts as loading, so present() cannot mistake the still empty activity_
    // for a failed read.
    loading_ = id_.has_value();
}

ActivityFormPage::~ActivityFormPage() = default;

void ActivityFormPage::setAssetSearchBackend(std::shared_ptr<AssetSearchBackend> backend) {
    searchBackend_ = std::move(backend);
}

void ActivityFormPage::loadActivity() {
    QPointer<ActivityFormPage> self(this);
    QFuture<std::optional<ActivityRecord>> read;
    try {
        read = container().read(activityRepositoryProvider)->getById(*id_);
    } catch (...) {
        // This path does not call present(), because loadActivity() runs inside build(), which
        // presents after it returns.
        loading_ = false;
        loadFailed_ = true;
        return;
    }
    whenFinished(read, this, [self](QFuture<std::optional<ActivityRecord>> f) {
        if (!self) return;
        try {
            // An id without a record leaves activity_ null and loadFailed_ false; present() tests
            // both, so it still ends in the error state.
            if (auto found = f.result()) self->activity_ = std::make_unique<ActivityRecord>(*found);
        } catch (...) {
            // A failed read shows the error state, never an endless spinner.
            self->loadFailed_ = true;
        }
        // Cleared on success and failure alike, and before present(), which would otherwise choose
        // the spinner again.
        self->loading_ = false;
        self->present();
    });
}

void ActivityFormPage::show(QWidget* body) {
    if (shown_ == body) return;
    stack_->addWidget(body);
    stack_->setCurrentWidget(body);
    // deleteLater() leaves the old body alive until control is back in the event loop; the new one
    // is already current by then.
    if (shown_ && shown_ != form_) shown_->deleteLater();
    shown_ = body;
}

void ActivityFormPage::build() {
    // The read starts once the page sits in its window, where the container is.
    if (id_ && !loadStarted_) {
        // Set before the read so that later builds do not start a second one.
        loadStarted_ = true;
        loadActivity();
    }
    ActivityFormFlags flags;
    try {
        const AccessPolicy policy = watch(accessPolicyProvider);
        flags.advanced = policy.canSeeFeature(feature_keys::kActivityAdvancedFields);
        flags.extraTypes = policy.canSeeFeature(feature_keys::kActivityExtraTypes);
    } catch (...) {
    }
    std::vector<AssetRecord> assets;
    // Assets that are still loading or failed count as an empty list and do not hold back the
    // form; a later build hands over the rows.
    try {
        if (const auto* rows = watch(assetsProvider).valueOrNull()) assets = *rows;
    } catch (...) {
    }
    advancedFields_ = flags.advanced;
    extraTypes_ = flags.extraTypes;
    assets_ = std::move(assets);
    // Kept as an AsyncValue, since present() must tell loading, failed and empty accounts apart.
    accounts_ = watch(allAccountsProvider);
    present();
}

void ActivityFormPage::present() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ActivityFormFlags flags{.advanced = advancedFields_, .extraTypes = extraTypes_};
    const std::vector<AssetRecord>& assets = assets_;
    const AsyncValue<std::vector<AccountRecord>>& accounts = accounts_;
    // Making a new form here would drop what the user has typed. A changed account list does not
    // reach an existing form.
    if (form_) {
        form_->setFlags(flags);
        form_->setAssets(assets);
        return;
    }
    // The error is looked at only when there is no value, so accounts that are present win over an
    // error.
    if (!accounts.hasValue()) {
        if (accounts.hasError()) return show(new ErrorState(l10n.commonUnexpectedError()));
        return show(new ProgressSpinner(36));
    }
    const auto& list = *accounts.valueOrNull();
    if (list.empty()) {
        auto* add = createButton(l10n.accountsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
        add->setObjectName("activityAddAccount");
        connect(add, &QPushButton::clicked, this, [this] {
            if (onOpenAccounts_) onOpenAccounts_();
        });
        return show(new EmptyState(l10n.activityNoAccountsTitle(), l10n.activityNoAccountsMessage(),
                                   QStringLiteral("account_balance_wallet"), add));
    }
    // Must come before the check below, as activity_ is null while the read runs.
    if (loading_) return show(new ProgressSpinner(36));
    if (id_ && (loadFailed_ || !activity_)) return show(new ErrorState(l10n.commonUnexpectedError()));

    std::optional<ActivityRecord> edited;
    if (activity_) edited = *activity_;
    QPointer<ActivityFormPage> self(this);
    // onClose_ is looked up when the form closes, so a callback set after the form was made is
    // still used.
    const auto closed = [self](ActivityFormResult result) {
        if (self && self->onClose_) self->onClose_(result);
    };
    // The search backend is handed over only here, so setAssetSearchBackend() has no effect on a
    // form that already exists.
    form_ = new ActivityForm(container(), list, edited, flags, closed, searchBackend_, this);
    form_->setAssets(assets);
    auto* scroll = new ScrollColumn(720, spacing::xl);
    scroll->setRows({form_});
    // App-bar actions: the mail parser for a new activity, delete for an edited one.
    QList<QWidget*> actions;
    if (edited) {
        auto* remove = createIconButton(QStringLiteral("delete_outline"), l10n.commonDelete());
        remove->setObjectName("activityDelete");
        connect(remove, &QToolButton::clicked, form_, [this] { form_->remove(); });
        // Delete stays disabled during a save, so the two cannot overlap from this button.
        form_->savingChanged = [remove](bool saving) { remove->setEnabled(!saving); };
        page_->appBar()->layout()->addWidget(remove);
    } else if (onParse_) {
        auto* parse = createButton(l10n.mailParseContent(), ButtonVariant::text, QStringLiteral("auto_awesome"));
        parse->setObjectName("activityParse");
        parse->setToolTip(l10n.mailManualParseTitle());
        connect(parse, &QPushButton::clicked, this, [this] {
            if (onParse_) onParse_();
        });
        form_->savingChanged = [parse](bool saving) { parse->setEnabled(!saving); };
        page_->appBar()->layout()->addWidget(parse);
    }
    show(scroll);
}

}  // namespace qv
