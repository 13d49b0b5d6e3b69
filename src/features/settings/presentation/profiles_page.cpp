/*
 * Shows the preference profiles as cards and lets the user switch, delete and add them. The
 * constructor makes the lasting widgets once, without texts; rebuild fills in the translated texts
 * and makes the cards anew from the preferences service. Switching, deleting and adding write to
 * that service first and then call rebuild, so the list shows the state after the write. Adding
 * goes through the name dialog, a free function whose future gives the entered name to openCreate.
 */
#include "features/settings/presentation/profiles_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/profile_name.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "platform/services/app_service_providers.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

// The answer travels through the dialog: done(text) closes it with a valid QVariant, done() with
// an invalid one, and the closed handler turns these into the name or nullopt. The function
// returns at once, while the dialog is still open.
QFuture<std::optional<std::string>> showProfileNameDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("ProfileNameDialog");
    content->setMinimumWidth(400);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.profilesAdd(), content));
    auto* name = new FormTextField(l10n.accountsName(), content);
    name->setObjectName("profileName");
    // Fetched here and captured by value, so the validator does not need the localizations object
    // after this function has returned.
    const QString invalid = l10n.profilesNameInvalid();
    // An empty string means the text is accepted. The check runs on the trimmed text because that
    // is what submit hands over: " Work " is judged as "Work".
    name->setValidator([invalid](const QString& text) {
        const std::string trimmed = text.trimmed().toStdString();
        return profileNameProblem(trimmed) ? invalid : QString();
    });
    column->addWidget(name);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("profileCancel");
    QPushButton* save = createButton(l10n.commonSave(), ButtonVariant::filled, {}, content);
    save->setObjectName("profileSave");
    actions->addWidget(cancel);
    actions->addWidget(save);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 440});
    dialog->setObjectName("ProfileNameDialogHost");
    QPointer<AppDialog> guard(dialog);
    // Shared by the Save button and the field's submitted signal. The guard comes first because
    // the field sits inside the dialog and must not be read once the dialog is gone.
    auto submit = [guard, name] {
        // Blank text: Save does nothing and the dialog stays open.
        if (!guard || name->text().trimmed().isEmpty() || !validateFields({name})) return;
        guard->done(name->text().trimmed());
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    QObject::connect(name, &FormTextField::submitted, dialog, submit);
    // Closing without a value is what makes the answer nullopt.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    name->input()->setFocus(Qt::OtherFocusReason);
    QFutureInterface<std::optional<std::string>> answer;
    answer.reportStarted();
    auto future = answer.future();
    // The lambda's copy of the interface shares its state with the returned future, so the answer
    // still arrives after this function's locals are gone. It is mutable because reporting a
    // result changes the copy.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() ? std::optional(result.toString().toStdString()) : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

ProfilesPage::ProfilesPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("ProfilesPage");
    list_ = new ScrollColumn(760);
    list_->setObjectName("profilesList");
    QPushButton* fab = createExtendedFab(QString(), QStringLiteral("add"));
    fab->setObjectName("profilesAddButton");
    connect(fab, &QPushButton::clicked, this, &ProfilesPage::openCreate);
    appPage_ = AppPage::fill(this, QString(), list_, {}, fab);
}

// The watch is kept apart from the drawing so that switchTo, remove and openCreate can call
// rebuild directly; rebuild itself uses read and adds no subscription.
void ProfilesPage::build() {
    watch(preferencesServiceProvider);
    rebuild();
}

void ProfilesPage::rebuild() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.profilesTitle());
    // The button is measured again just when its text differs, which covers the first build and a
    // change of language.
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton()); fab && fab->text() != l10n.profilesAdd()) {
        // Keep the button's end edge where the page placed it.
        const int right = fab->geometry().right();
        fab->setText(l10n.profilesAdd());
        fab->adjustSize();
        // QRect::right() is x + width - 1, hence the + 1. A button at x 300 with width 100 has its
        // right edge at 399; grown to 120 it moves to 399 - 120 + 1 = 280 and still ends at 399.
        if (fab->isVisible()) fab->move(right - fab->width() + 1, fab->y());
    }
    auto prefs = read(preferencesServiceProvider);
    const ColorScheme& scheme = Theme::of(this).colors;

    QList<QWidget*> rows;
    auto* hint = plainTextLabel(l10n.profilesRestart(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    hint->setObjectName("profilesHint");
    hint->setWordWrap(true);
    hint->setContentsMargins(spacing::lg, 0, spacing::lg, spacing::xs);
    rows << hint;
    for (const std::string& profile : prefs->profiles()) {
        const bool active = profile == prefs->activeProfile();
        const bool isDefault = profile == PreferencesService::kDefaultProfile;
        auto* card = new AppCard;
        card->setObjectName("profileTile");
        auto* row = new ListRow;
        row->setObjectName("profileRow");
        // Carries the stored name, since the title of the default profile is a translated word and
        // cannot identify it.
        row->setProperty("profile", QString::fromStdString(profile));
        auto* avatar = new InitialsAvatar(40);
        avatar->setIcon(active ? QStringLiteral("check_circle") : QStringLiteral("person_outline"));
        if (active) avatar->setColors(scheme.primaryContainer, scheme.onPrimaryContainer);
        else avatar->setColors(scheme.surfaceContainerHighest, scheme.onSurfaceVariant);
        row->setLeading(avatar);
        row->setTitle(isDefault ? l10n.profilesDefault() : QString::fromStdString(profile));
        row->setSubtitle(active ? l10n.profilesActive() : QString());
        // The default profile gets no delete button, so this page offers no way to remove it.
        if (!isDefault) {
            QPushButton* del = createButton(QString(), ButtonVariant::icon, QStringLiteral("delete_outline"));
            del->setObjectName("profileDelete");
            del->setToolTip(l10n.commonDelete());
            del->setAccessibleName(l10n.commonDelete());
            // The name is captured by value because the loop variable is gone by the time of the
            // click.
            connect(del, &QPushButton::clicked, this, [this, profile] { remove(profile); });
            row->setTrailing(del);
        }
        // The active card stays unclickable, so a click cannot switch to the profile already in
        // use.
        if (!active) {
            row->setClickable(true);
            connect(row, &ListRow::clicked, this, [this, profile] { switchTo(profile); });
        }
        card->addWidget(row);
        rows << card;
    }
    list_->setRows(rows);
}

// Stores the choice before redrawing, so that the check mark moves to the new card. The message
// repeats the restart hint from the top of the list.
void ProfilesPage::switchTo(const std::string& name) {
    read(preferencesServiceProvider)->setActiveProfile(name);
    rebuild();
    AppSnackbar::show(this, l10nOrEnglish(this).profilesRestart());
}

// Takes the stored name, not the title shown. Which profile is active afterwards is up to the
// service; the rebuild shows what it reports.
void ProfilesPage::remove(const std::string& name) {
    read(preferencesServiceProvider)->deleteProfile(name);
    rebuild();
}

// A cancelled dialog gives an empty optional and ends here. The service can still refuse a name
// the dialog let through; that shows a message and leaves the list as it was.
void ProfilesPage::openCreate() {
    QPointer<ProfilesPage> self(this);
    whenFinished(showProfileNameDialog(this), this, [self](const QFuture<std::optional<std::string>>& name) {
        if (!self || !name.result()) return;
        try {
            self->read(preferencesServiceProvider)->createProfile(*name.result());
        } catch (const ProfileNameError&) {
            AppSnackbar::show(self, l10nOrEnglish(self).profilesNameInvalid(), true);
            return;
        }
        // Adds the card for the new name; this method does not switch to it.
        self->rebuild();
    });
}

}  // namespace qv
