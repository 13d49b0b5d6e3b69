/*
 * Builds the form that creates or edits a platform and shows it in a dialog whose future tells the
 * caller whether a save took place. A given record fills the fields; without one the form starts
 * with defaults. The Save button and submitting a text field both lead to save(), which checks the
 * name, gathers the input and passes it to the repository. Success closes the dialog, while a
 * failure shows a message and leaves the form open with what was typed.
 */
#include "features/accounts/presentation/platform_form_dialog.h"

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
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/platform_repository.h"
#include "portfolio/presentation/page_actions.h"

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
        // Must be set before the dropdown is filled, since setEntries takes it as the selection. A
        // new platform starts as "broker".
        kind_ = platform_ ? platform_->kind : std::string("broker");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(platform_ ? l10n.platformsEditTitle() : l10n.platformsAdd(), this));

        name_ = field(l10n.platformsName(), platform_ ? platform_->name : std::string(), "platformName");
        // A name of spaces alone counts as empty. The text is looked up when the check runs, so
        // the lambda holds no reference to the constructor's l10n.
        name_->setValidator([this](const QString& t) {
            return t.trimmed().isEmpty() ? l10nOrEnglish(this).platformsNameRequired() : QString();
        });
        kindBox_ = new LabelledDropdown(l10n.platformsKind(), this);
        kindBox_->setObjectName("platformKind");
        // Each entry pairs a translated label with the stored kind, so chosen delivers a value
        // that can be saved as it is.
        std::vector<LabelledDropdown::Entry> kinds;
        for (const std::string& k : platformKinds())
            kinds.emplace_back(platformKindLabel(l10n, k), QString::fromStdString(k));
        // A stored kind that is none of the three stays as it is until one is chosen.
        kindBox_->setEntries(kinds, QString::fromStdString(kind_));
        // Nothing else changes kind_ after construction, so an unlisted kind is saved back
        // unchanged if the user leaves the dropdown alone.
        connect(kindBox_, &LabelledDropdown::chosen, this, [this](const QString& v) { kind_ = v.toStdString(); });
        provider_ = field(l10n.platformsProvider(), platform_ ? platform_->provider.value_or("") : std::string(),
                          "platformProvider");
        provider_->setHint(l10n.commonOptional());
        website_ = field(l10n.platformsWebsite(), platform_ ? platform_->website.value_or("") : std::string(),
                         "platformWebsite");
        website_->setHint(l10n.commonOptional());
        sortOrder_ = field(l10n.platformsSortOrder(),
                           platform_ ? intText(platform_->sortOrder) : std::string("0"), "platformSortOrder");
        // The hint only steers on-screen keyboards and doesn't reject other characters;
        // parseSortOrder deals with those.
        sortOrder_->input()->setInputMethodHints(Qt::ImhDigitsOnly);
        active_ = new SwitchRow(l10n.platformsActive(), {}, platform_ ? platform_->isActive : true, this);
        active_->setObjectName("platformActive");
        // Equal stretch gives both fields half the width, and top alignment keeps them level when
        // one grows taller. The row has no parent until addLayout takes it.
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
        // The dialog is looked up at the click because it doesn't exist yet while this constructor
        // runs.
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

    // The flag is needed besides the buttons' state, because submitting a text field calls save()
    // without going through the button.
    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    // Only the name can block a save: provider and website may be empty, and the sort order falls
    // back to 0.
    void save() {
        if (saving_ || !validateFields({name_})) return;
        PlatformInput input;
        // The id stays unset for a new platform, which is what tells a creation from an edit in
        // the input.
        if (platform_) input.id = platform_->id;
        input.isActive = active_->value();
        input.kind = kind_;
        input.name = name_->text().toStdString();
        input.provider = provider_->text().toStdString();
        input.sortOrder = parseSortOrder(sortOrder_->text());
        input.website = website_->text().toStdString();
        // Set before the save starts, so a second submit while it is pending returns at the check
        // above.
        setSaving(true);
        // The first lambda captures the local input by reference and so has to run before save()
        // returns. The error handler can run later and captures only this.
        closeDialogWhenSaved(
            this,
            [&] {
                // The saved record is dropped because the dialog needs to know only that the save
                // finished or failed.
                return continueOn(container_->read(platformRepositoryProvider)->save(input), this,
                                  [](const PlatformRecord&) {});
            },
            [this](const std::exception_ptr& error) { failed(error); });
    }

    // Clearing the saving state is what makes another try possible; otherwise save() would keep
    // returning at once.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        setSaving(false);
    }

    QPointer<ProviderContainer> container_;
    // A copy of the edited record, independent of the caller's; empty when a new platform is being
    // created.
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

// Without a provider container there is nothing to save to, so the caller gets a finished false,
// the same answer as a cancel.
QFuture<bool> showPlatformFormDialog(QWidget* context, const std::optional<PlatformRecord>& platform) {
    ProviderContainer* container = ProviderScope::of(context);
    if (!container) return readyFuture(false);
    auto* content = new PlatformFormDialog(*container, platform, l10nOrEnglish(context));
    // The maximum width equals the form's minimum of 460, which pins the form to that width.
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    content->focusName();
    return dialogSavedResult(dialog);
}

}  // namespace qv
