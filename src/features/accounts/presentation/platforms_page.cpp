#include "features/accounts/presentation/platforms_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/accounts/presentation/platforms_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/platform_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

class PlatformFormDialog : public QWidget {
public:
    PlatformFormDialog(ProviderContainer& container, std::optional<PlatformRecord> platform,
                       const AppLocalizations& l10n)
        : container_(&container), platform_(std::move(platform)) {
        setObjectName("PlatformFormDialog");
        setMinimumWidth(460);
        kind_ = platform_ ? platform_->kind : std::string("broker");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(platform_ ? l10n.platformsEditTitle() : l10n.platformsAdd(), this));

        name_ = field(l10n.platformsName(), platform_ ? platform_->name : std::string(), "platformName");
        name_->setValidator([this](const QString& t) {
            return t.trimmed().isEmpty() ? l10nOrEnglish(this).platformsNameRequired() : QString();
        });
        kindBox_ = new LabelledDropdown(l10n.platformsKind(), this);
        kindBox_->setObjectName("platformKind");
        std::vector<LabelledDropdown::Entry> kinds;
        for (const std::string& k : platformKinds())
            kinds.emplace_back(platformKindLabel(l10n, k), QString::fromStdString(k));
        // A stored kind that is none of the three stays as it is until one is chosen.
        kindBox_->setEntries(kinds, QString::fromStdString(kind_));
        connect(kindBox_, &LabelledDropdown::chosen, this, [this](const QString& v) { kind_ = v.toStdString(); });
        provider_ = field(l10n.platformsProvider(), platform_ ? platform_->provider.value_or("") : std::string(),
                          "platformProvider");
        provider_->setHint(l10n.commonOptional());
        website_ = field(l10n.platformsWebsite(), platform_ ? platform_->website.value_or("") : std::string(),
                         "platformWebsite");
        website_->setHint(l10n.commonOptional());
        sortOrder_ = field(l10n.platformsSortOrder(),
                           platform_ ? intText(platform_->sortOrder) : std::string("0"), "platformSortOrder");
        sortOrder_->input()->setInputMethodHints(Qt::ImhDigitsOnly);
        active_ = new SwitchRow(l10n.platformsActive(), {}, platform_ ? platform_->isActive : true, this);
        active_->setObjectName("platformActive");
        auto pair = [this](QWidget* a, QWidget* b) {
            auto* row = new QHBoxLayout;
            row->setSpacing(spacing::md);
            row->addWidget(a, 1, Qt::AlignTop);
            row->addWidget(b, 1, Qt::AlignTop);
            return row;
        };
        column->addWidget(name_);
        column->addLayout(pair(kindBox_, provider_));
        column->addLayout(pair(website_, sortOrder_));
        column->addWidget(active_);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        actions->addStretch(1);
        cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel_->setObjectName("platformCancel");
        save_ = new BusyButton(l10n.commonSave(), ButtonVariant::filled, this);
        save_->setObjectName("platformSave");
        actions->addWidget(cancel_);
        actions->addWidget(save_);
        column->addSpacing(spacing::xs);
        column->addLayout(actions);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        for (FormTextField* f : {name_, provider_, website_, sortOrder_})
            connect(f, &FormTextField::submitted, this, [this] { save(); });
    }

    void focusName() { name_->input()->setFocus(Qt::OtherFocusReason); }

private:
    FormTextField* field(const QString& label, const std::string& text, const char* name) {
        auto* f = new FormTextField(label, this);
        f->setObjectName(name);
        f->setText(QString::fromStdString(text));
        return f;
    }

    void setSaving(bool saving) {
        saving_ = saving;
        cancel_->setEnabled(!saving);
        save_->setBusy(saving);
    }

    void save() {
        if (saving_ || !validateFields({name_})) return;
        PlatformInput input;
        if (platform_) input.id = platform_->id;
        input.isActive = active_->value();
        input.kind = kind_;
        input.name = name_->text().toStdString();
        input.provider = provider_->text().toStdString();
        input.sortOrder = parseSortOrder(sortOrder_->text());
        input.website = website_->text().toStdString();
        setSaving(true);
        QPointer<PlatformFormDialog> self(this);
        QFuture<void> done;
        try {
            done = continueOn(container_->read(platformRepositoryProvider)->save(input), this,
                              [](const PlatformRecord&) {});
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        closeDialogWhenDone(done, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        setSaving(false);
    }

    QPointer<ProviderContainer> container_;
    std::optional<PlatformRecord> platform_;
    std::string kind_;
    bool saving_ = false;
    FormTextField* name_;
    LabelledDropdown* kindBox_;
    FormTextField* provider_;
    FormTextField* website_;
    FormTextField* sortOrder_;
    SwitchRow* active_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showPlatformFormDialog(QWidget* context, const std::optional<PlatformRecord>& platform) {
    ProviderContainer* container = ProviderScope::of(context);
    if (!container) return readyFuture(false);
    auto* content = new PlatformFormDialog(*container, platform, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    content->focusName();
    QFutureInterface<bool> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() && result.toBool());
        answer.reportFinished();
    });
    return future;
}

PlatformsPage::PlatformsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("PlatformsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<PlatformRecord>>(
        [this](const std::vector<PlatformRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("platformsView");
    view_->setIsEmpty([](const std::vector<PlatformRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(platformsProvider); });
    QPushButton* fab = createExtendedFab(l10n.platformsAdd(), QStringLiteral("add"));
    fab->setObjectName("platformsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { openForm(); });
    appPage_ = new AppPage(l10n.platformsTitle(), view_, {}, fab, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

void PlatformsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.platformsTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.platformsAdd());
    view_->setEmpty(l10n.platformsEmpty(), l10n.platformsEmptyMessage(), QStringLiteral("account_balance"));
    // Accounts that are loading or failed count as none on every platform.
    counts_.clear();
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull()) counts_ = platformAccountCounts(*rows);
    } catch (...) {
    }
    try {
        view_->setValue(watch(platformsProvider));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<PlatformRecord>>::error(std::current_exception()));
    }
}

QWidget* PlatformsPage::buildList(const std::vector<PlatformRecord>& platforms, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("platformsList");
    }
    QList<QWidget*> rows;
    for (const PlatformRecord& p : sortPlatforms(platforms)) {
        const auto count = counts_.find(p.id);
        rows << platformTile(p, count == counts_.end() ? 0 : count->second);
    }
    list->setRows(rows);
    return list;
}

QWidget* PlatformsPage::platformTile(const PlatformRecord& platform, int accountCount) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& scheme = Theme::of(this).colors;
    auto* card = new AppCard;
    card->setObjectName("platformTile");
    card->setProperty("platformId", QString::fromStdString(platform.id));
    auto* row = new ListRow;
    row->setObjectName("platformRow");
    auto* avatar = new InitialsAvatar(40);
    avatar->setIcon(platformKindIcon(platform.kind));
    if (!platform.isActive) avatar->setColors(scheme.surfaceContainerHighest, scheme.onSurfaceVariant);
    row->setLeading(avatar);
    row->setTitle(QString::fromStdString(platform.name));
    row->setSubtitle(platformSubtitle(l10n, platform, accountCount));
    auto* menu = new PopupMenuButton(
        {{int(PlatformAction::edit), l10n.commonEdit(), QStringLiteral("edit")},
         {int(PlatformAction::toggleActive), platform.isActive ? l10n.platformsDeactivate() : l10n.platformsActivate(),
          platform.isActive ? QStringLiteral("pause_circle_outline") : QStringLiteral("play_circle_outline")},
         {int(PlatformAction::remove), l10n.commonDelete(), QStringLiteral("delete_outline"), true}},
        [this, platform](int id) {
            switch (PlatformAction(id)) {
            case PlatformAction::edit:
                openForm(platform);
                break;
            case PlatformAction::toggleActive:
                toggleActive(platform);
                break;
            case PlatformAction::remove:
                remove(platform);
                break;
            }
        },
        l10n.commonEdit());
    menu->setObjectName("platformMenu");
    row->setTrailing(menu);
    card->addWidget(row);
    return card;
}

void PlatformsPage::openForm(const std::optional<PlatformRecord>& platform) {
    QPointer<PlatformsPage> self(this);
    whenFinished(showPlatformFormDialog(this, platform), this, [self](const QFuture<bool>& done) {
        if (self && done.result()) AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

void PlatformsPage::toggleActive(const PlatformRecord& platform) {
    QPointer<PlatformsPage> self(this);
    auto done = container().read(platformRepositoryProvider)->setActive(platform.id, !platform.isActive);
    whenFinished(done, this, [self](const QFuture<void>& finished) {
        if (self && actionSucceeded(self->container(), finished, self))
            AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

void PlatformsPage::remove(const PlatformRecord& platform) {
    QPointer<PlatformsPage> self(this);
    const AppLocalizations& l10n = l10nOrEnglish(this);
    whenFinished(
        showConfirmDialog(this, l10n.platformsDeleteTitle(), l10n.platformsDeleteMessage(), {.confirmLabel = {}, .destructive = true}),
        this, [self, id = platform.id](const QFuture<bool>& confirmed) {
            if (!self || !confirmed.result()) return;
            auto done = self->container().read(platformRepositoryProvider)->remove(id);
            whenFinished(done, self, [self](const QFuture<void>& finished) {
                if (self && actionSucceeded(self->container(), finished, self))
                    AppSnackbar::show(self, l10nOrEnglish(self).commonDeleteSuccess());
            });
        });
}

}  // namespace qv
