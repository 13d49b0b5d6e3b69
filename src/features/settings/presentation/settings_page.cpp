/*
 * Lays out the settings page as sections of rows and carries out what each row does. The
 * constructor makes the widgets once, without texts, and stores the rows in entries_ under their
 * names; build then fills in texts, values and visibility from the watched providers and can run
 * again whenever these change. A choice goes through a picker or PIN dialog to a controller, and
 * the row shows the new value when build next runs. Answers arrive later, so their handlers hold a
 * QPointer to the page and check it first. The PIN flows share pinBusy_, which keeps a second one
 * from starting.
 */
#include "features/settings/presentation/settings_page.h"

#include "core/async/continue_on.h"
#include "core/config/app_env.h"
#include "core/config/app_info.h"
#include "core/exposure/feature_exposure.h"
#include "core/localization/l10n_ext.h"
#include "core/preferences/app_locale_mode.h"
#include "core/security/app_lock_state.h"
#include "core/security/app_lock_timeout.h"
#include "core/time/clock.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/pin_dialog.h"
#include "core/widgets/support_email_dialog.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/settings/data/app_preference_controllers.h"
#include "features/settings/presentation/developer_pin_dialog.h"
#include "features/settings/presentation/selection_dialog.h"
#include "features/settings/presentation/settings_row.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/app_lock_controller.h"
#include "platform/security/clock_provider.h"
#include "platform/security/screen_guard.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/presentation/base_currency_picker.h"
#include "portfolio/presentation/page_actions.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace qv {
namespace {

// The order here is the order of rows in the picker. A current value missing from this list would
// leave the picker without a tick.
constexpr std::array<AppLockTimeout, 4> kTimeouts{AppLockTimeout::immediately, AppLockTimeout::thirtySeconds,
                                                  AppLockTimeout::oneMinute, AppLockTimeout::fiveMinutes};
constexpr std::array<ThemeMode, 3> kThemes{ThemeMode::system, ThemeMode::light, ThemeMode::dark};
constexpr std::array<MarketColorConvention, 2> kConventions{MarketColorConvention::greenUpRedDown,
                                                            MarketColorConvention::redUpGreenDown};

// Immediate locking has its own wording; the other values, including those of whole minutes, are
// given in seconds.
QString timeoutLabel(const AppLocalizations& l10n, AppLockTimeout timeout) {
    return timeout == AppLockTimeout::immediately ? l10n.settingsLockTimeoutImmediate()
                                                  : l10n.settingsLockTimeoutSeconds(appLockTimeoutSeconds(timeout));
}

QString conventionLabel(const AppLocalizations& l10n, MarketColorConvention convention) {
    return convention == MarketColorConvention::greenUpRedDown ? l10n.settingsMarketColorGreenUpRedDown()
                                                               : l10n.settingsMarketColorRedUpGreenDown();
}

// "Other text · subtitle": the current value before the explanation.
QString valueAndSubtitle(const std::string& value, const QString& subtitle) {
    // With the value USD the row reads "USD · " followed by the translated explanation.
    return QString::fromStdString(value) + QStringLiteral(" · ") + subtitle;
}

// Gives the fallback while a value is still loading or could not be had. The result is a copy, so
// it does not depend on the AsyncValue passed in. T is deduced from both arguments, which must
// agree: a text fallback has to be a std::string, not a bare literal.
template <class T>
T valueOr(const AsyncValue<T>& value, T fallback) {
    const T* v = value.valueOrNull();
    return v ? *v : fallback;
}

}  // namespace

// The order matters: the rows have to be in entries_ before the actions are connected, because the
// connecting loop looks them up by name.
SettingsPage::SettingsPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), navigation_(std::move(navigation)) {
    setObjectName("SettingsPage");
    auto* list = new ScrollColumn(760, spacing::xxl);
    list->setObjectName("settingsList");
    QList<QWidget*> blocks;
    // Makes one section: its title is kept in headers_ so that build can set the text, and the
    // title and its group join the blocks in display order. The group is returned for addRow.
    auto section = [&](const char* header) {
        auto* title = new AppSectionHeader(QString());
        title->setObjectName(QString::fromLatin1(header));
        headers_[header] = title;
        auto* group = new AppGroupedSection;
        blocks << title << group;
        return group;
    };

    QWidget* finance = section("settingsFinanceHeader");
    addRow(finance, "settingsAccountsRow", "account_balance_wallet", true);
    addRow(finance, "settingsPortfoliosRow", "folder_special", true);
    addRow(finance, "settingsPlatformsRow", "account_balance", true);
    addRow(finance, "settingsAssetsRow", "category", true);
    addRow(finance, "settingsTaxonomiesRow", "account_tree", true);
    addRow(finance, "settingsBaseCurrencyRow", "currency_exchange", true);
    addRow(finance, "settingsTimezoneRow", "schedule", true);

    QWidget* data = section("settingsDataHeader");
    addRow(data, "settingsDataSyncRow", "sync", true);
    addRow(data, "settingsImportRow", "upload_file", true);
    addRow(data, "settingsWidgetTargetsRow", "track_changes", true);
    // Made without the standard chevron, since the trailing place is filled below with the unread
    // badge and a chevron of its own.
    ListRow* mail = addRow(data, "settingsMailRow", "mail_outline", false);
    {
        auto* trailing = new QWidget;
        auto* h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(spacing::sm);
        mailBadge_ = new QLabel;
        mailBadge_->setObjectName("settingsMailUnreadBadge");
        mailBadge_->setAlignment(Qt::AlignCenter);
        mailBadge_->setMinimumWidth(20);
        mailBadge_->setFixedHeight(20);
        setTextStyle(mailBadge_, TextStyle::labelMedium);
        // Stays hidden until build has an unread count above zero.
        mailBadge_->hide();
        h->addWidget(mailBadge_, 0, Qt::AlignVCenter);
        auto* arrow = new IconLabel(QStringLiteral("chevron_right"), 20);
        // The same object name as the standard chevron, by which build picks the colour.
        arrow->setObjectName("settingsRowChevron");
        h->addWidget(arrow);
        mail->setTrailing(trailing);
    }
    addRow(data, "settingsExportRow", "backup", true);

    QWidget* appearance = section("settingsAppearanceHeader");
    addRow(appearance, "settingsLanguageRow", "language", true);
    addRow(appearance, "settingsThemeRow", "palette", true);
    ListRow* colors = addRow(appearance, "settingsMarketColorRow", "show_chart", false);
    {
        auto* trailing = new QWidget;
        auto* h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(spacing::sm);
        auto* sample = new QWidget;
        auto* v = new QVBoxLayout(sample);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        // The two figures are fixed samples; build changes just their colours, to show the chosen
        // convention.
        upSample_ = new QLabel(QStringLiteral("+2.35%"));
        downSample_ = new QLabel(QStringLiteral("-1.20%"));
        for (QLabel* l : {upSample_, downSample_}) {
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setTextStyle(l, TextStyle::labelMedium);
            v->addWidget(l);
        }
        h->addWidget(sample);
        auto* arrow = new IconLabel(QStringLiteral("chevron_right"), 20);
        arrow->setObjectName("settingsRowChevron");
        h->addWidget(arrow);
        colors->setTrailing(trailing);
    }
    addRow(appearance, "settingsNavigationRow", "view_carousel", true);

    QWidget* security = section("settingsSecurityHeader");
    addRow(security, "settingsAccountLoginRow", "account_circle", true);
    // The switch passes on the wanted state, while a click on the row passes the opposite of the
    // state shown. Both end in switchAppLock, which asks for a PIN first.
    appLock_ = addSwitch(addRow(security, "settingsAppLockRow", "lock_outline", false),
                         [this](bool on) { switchAppLock(on); });
    addRow(security, "settingsLockTimeoutRow", "timer", true);
    addRow(security, "settingsChangePinRow", "password", true);
    addRow(security, "settingsLockNowRow", "lock_clock", true);
    // The write is a plain call, so runWrite deals with it on the spot and the lambda may capture
    // by reference.
    screenProtection_ = addSwitch(addRow(security, "settingsScreenshotRow", "screenshot_monitor", false), [this](bool on) {
        runWrite(this, [&] { container().read(screenProtectionControllerProvider.notifier())->setEnabled(on); });
    });
    // This write finishes later, so its outcome is checked when the future is done. A click on the
    // row is sent through the switch and takes this same path.
    privacy_ = addSwitch(addRow(security, "settingsPrivacyRow", "visibility_off", false), [this](bool on) {
        QPointer<SettingsPage> self(this);
        whenFinished(container().read(privacyModeControllerProvider)->setEnabled(on), this,
                     [self](const QFuture<void>& done) {
                         if (self) actionSucceeded(self->container(), done, self);
                     });
    });

    QWidget* about = section("settingsAboutHeader");
    // No chevron although the row is clickable: its clicks are counted by tapVersion and open no
    // page by themselves.
    addRow(about, "settingsVersionRow", "info_outline", false);
    addRow(about, "settingsSupportRow", "support_agent", true);

    list->setRows(blocks);

    // What each row opens.
    const std::map<std::string, std::function<void()>> actions{
        {"settingsAccountsRow", [this] { push("/settings/accounts"); }},
        {"settingsPortfoliosRow", [this] { push("/settings/portfolios"); }},
        {"settingsPlatformsRow", [this] { push("/settings/platforms"); }},
        {"settingsAssetsRow", [this] { push("/settings/assets"); }},
        {"settingsTaxonomiesRow", [this] { push("/settings/taxonomy"); }},
        {"settingsBaseCurrencyRow",
         [this] {
             QPointer<SettingsPage> self(this);
             // The picker's future covers the saving too, so what is left here is to report the
             // outcome.
             whenFinished(showBaseCurrencyPicker(this, container()), this, [self](const QFuture<void>& done) {
                 if (self) actionSucceeded(self->container(), done, self);
             });
         }},
        {"settingsTimezoneRow", [this] { pickTimeZone(); }},
        {"settingsDataSyncRow", [this] { push("/settings/data-sync"); }},
        {"settingsImportRow", [this] { push("/transactions/import"); }},
        {"settingsWidgetTargetsRow", [this] { push("/settings/widget-target-groups"); }},
        {"settingsMailRow", [this] { push("/settings/mail"); }},
        {"settingsExportRow", [this] { push("/settings/export"); }},
        {"settingsLanguageRow", [this] { pickLanguage(); }},
        {"settingsThemeRow", [this] { pickTheme(); }},
        {"settingsMarketColorRow", [this] { pickMarketColors(); }},
        {"settingsNavigationRow", [this] { push("/settings/navigation"); }},
        {"settingsAccountLoginRow", [this] { push("/settings/sync"); }},
        {"settingsAppLockRow", [this] { switchAppLock(!appLock_->value()); }},
        {"settingsLockTimeoutRow", [this] { pickTimeout(); }},
        {"settingsChangePinRow", [this] { changePin(); }},
        {"settingsLockNowRow", [this] { container().read(appLockControllerProvider.notifier())->lockNow(); }},
        {"settingsScreenshotRow",
         [this] {
             runWrite(this, [&] {
                 container().read(screenProtectionControllerProvider.notifier())->setEnabled(!screenProtection_->value());
             });
         }},
        {"settingsPrivacyRow", [this] { privacy_->click(); }},
        {"settingsVersionRow", [this] { tapVersion(); }},
        {"settingsSupportRow", [this] { showSupportEmailDialog(this); }},
    };
    // Each name in the table must belong to a row made above: at() throws for an unknown one, so a
    // mistyped name shows up as soon as the page is constructed. connect copies the action, so the
    // table may go out of scope afterwards.
    for (const auto& [name, action] : actions) {
        ListRow* r = entries_.at(name).row;
        r->setClickable(true);
        connect(r, &ListRow::clicked, this, action);
    }

    appPage_ = AppPage::fill(this, QString(), list, {}, nullptr);
}

// Adds a row under its name, with a divider before it unless it is the first of its section:
// Accounts gets none, Portfolios gets one. The divider is stored with the row so that setShown can
// hide both. The section must be a group made by the section helper in the constructor, since it
// is cast without a check.
ListRow* SettingsPage::addRow(QWidget* section, const char* name, const QString& icon, bool chevron) {
    auto* group = static_cast<AppGroupedSection*>(section);
    Entry entry;
    // A row counts as the first of its section when no entry of that section exists yet.
    bool first = true;
    // entries_ holds the rows of all sections together, so the owner has to be compared for each
    // one.
    for (const auto& [key, e] : entries_)
        if (e.row->property("section").value<QObject*>() == section) first = false;
    if (!first) {
        entry.divider = new AppGroupDivider;
        group->addRow(entry.divider);
    }
    ListRow* row = createSettingsRow(name, icon, chevron);
    // Must be set before the next addRow for this section; otherwise that row would take itself
    // for the first and get no divider.
    row->setProperty("section", QVariant::fromValue<QObject*>(section));
    group->addRow(row);
    entry.row = row;
    entries_[name] = entry;
    return row;
}

// Fills the trailing place of the row, which is why such rows are made without a chevron. The
// switch starts off and gets its real value in build. Its object name is that of the row plus
// "Switch".
CompactSwitch* SettingsPage::addSwitch(ListRow* row, std::function<void(bool)> onChanged) {
    auto* toggle = new CompactSwitch(false, std::move(onChanged), row->title());
    toggle->setObjectName(row->objectName() + QStringLiteral("Switch"));
    row->setTrailing(toggle);
    return toggle;
}

// Hides the divider above the row along with it, so no double line is left. The first row of a
// section has no divider of its own; hiding that one would leave the next row's divider at the top
// of the group. The rows build hides all come later in their sections.
void SettingsPage::setShown(const char* name, bool shown) {
    const Entry& e = entries_.at(name);
    e.row->setVisible(shown);
    if (e.divider) e.divider->setVisible(shown);
}

// Gives null for an unknown name, unlike the at() lookups inside the page, which throw.
ListRow* SettingsPage::row(const QString& name) const {
    const auto it = entries_.find(name.toStdString());
    return it == entries_.end() ? nullptr : it->second.row;
}

// Does nothing when the page was made without a push callback; calling an empty std::function
// would throw.
void SettingsPage::push(const std::string& location) {
    if (navigation_.push) navigation_.push(location);
}

// Runs again after a change in a watched provider, so it sets properties of existing widgets and
// creates none. Each watch is reached on each run, whatever the values are.
void SettingsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.navMine());
    headers_["settingsFinanceHeader"]->setText(l10n.settingsFinance());
    headers_["settingsDataHeader"]->setText(l10n.settingsData());
    headers_["settingsAppearanceHeader"]->setText(l10n.settingsAppearance());
    headers_["settingsSecurityHeader"]->setText(l10n.settingsSecurity());
    headers_["settingsAboutHeader"]->setText(l10n.settingsAbout());

    // Row icons and chevrons in the muted colour of the theme in use.
    const ColorScheme& scheme = Theme::of(this).colors;
    // The search goes through nested widgets as well, so it also reaches the chevrons inside the
    // hand-made trailing parts of the mail and market colour rows.
    for (IconLabel* icon : findChildren<IconLabel*>())
        icon->setColor(icon->objectName() == "settingsRowChevron" ? scheme.outline : scheme.onSurfaceVariant);

    const AppEnv env = watch(appEnvProvider);
    const AppLocaleMode locale = watch(localeControllerProvider);
    const ThemeMode theme = watch(themeModeControllerProvider);
    // Until the stored setting is available, the same default is used here as in pickMarketColors,
    // so the row and the picker agree.
    const MarketColorConvention convention =
        valueOr(watch(marketColorConventionProvider), MarketColorConvention::greenUpRedDown);
    const AppLockState lock = watch(appLockControllerProvider);
    const bool screenProtection = watch(screenProtectionControllerProvider);
    const AsyncValue<AppInfo> info = watch(appInfoProvider);
    const std::string currency = valueOr(watch(baseCurrencyProvider), std::string("USD"));
    const std::string zone = valueOr(watch(timezoneProvider), std::string("UTC"));
    const bool privacy = valueOr(watch(privacyModeProvider), false);
    const AccessPolicy policy = watch(accessPolicyProvider);

    // Leaving out the subtitle clears it, so a row never keeps an old one from an earlier run.
    auto set = [this](const char* name, const QString& title, const QString& subtitle = {}) {
        ListRow* r = entries_.at(name).row;
        r->setTitle(title);
        r->setSubtitle(subtitle);
    };
    set("settingsAccountsRow", l10n.settingsAccounts(), l10n.settingsAccountsSubtitle());
    set("settingsPortfoliosRow", l10n.portfoliosTitle());
    set("settingsPlatformsRow", l10n.platformsTitle(), l10n.settingsPlatformsSubtitle());
    set("settingsAssetsRow", l10n.assetsProfileTitle(), l10n.assetsProfileSubtitle());
    set("settingsTaxonomiesRow", l10n.settingsTaxonomies(), l10n.settingsTaxonomiesSubtitle());
    set("settingsBaseCurrencyRow", l10n.settingsBaseCurrency(),
        valueAndSubtitle(currency, l10n.settingsBaseCurrencySubtitle()));
    set("settingsTimezoneRow", l10n.settingsTimezone(), valueAndSubtitle(zone, l10n.settingsTimezoneSubtitle()));
    // These rows exist in any case and are just hidden, so a change of the access policy can bring
    // them back without making them anew.
    setShown("settingsPlatformsRow", policy.canSeeFeature("experimental.platformManagement"));
    setShown("settingsAssetsRow", policy.canSeeFeature("experimental.assetClassification"));
    setShown("settingsTaxonomiesRow", policy.canSeeFeature("experimental.taxonomyManagement"));

    set("settingsDataSyncRow", l10n.dataSyncTitle(), l10n.dataSyncSubtitle());
    set("settingsImportRow", l10n.importEntryTitle(), l10n.activityImportSubtitle());
    set("settingsWidgetTargetsRow", l10n.widgetTargetGroup(), l10n.widgetTargetGroupSubtitle());
    set("settingsMailRow", l10n.mailTitle(), l10n.mailSubtitle());
    // No mailbox status yet, or nothing unread: no badge.
    const std::int64_t unread = watch(mailUnreadProvider).unreadCount();
    mailBadge_->setVisible(unread > 0);
    if (unread > 0) {
        // 99 is shown as it is, 100 and above as "99+", which keeps the badge narrow.
        mailBadge_->setText(unread > 99 ? QStringLiteral("99+") : QString::number(unread));
        // The radius is half the fixed height of 20, and the minimum width is 20 too: one digit
        // gives a circle, and longer text stretches it into a pill.
        mailBadge_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; "
                                                 "padding: 0 6px; }")
                                      .arg(scheme.error.name(), scheme.onError.name()));
    }
    set("settingsExportRow", l10n.settingsExportBackup(), l10n.settingsExportBackupSubtitle());
    setShown("settingsExportRow", policy.canSeeFeature("experimental.dataExport"));

    set("settingsLanguageRow", l10n.settingsLanguage(), localeModeLabel(l10n, locale));
    set("settingsThemeRow", l10n.settingsTheme(), themeModeLabel(l10n, theme));
    set("settingsMarketColorRow", l10n.settingsMarketColor(), conventionLabel(l10n, convention));
    // Depends on the brightness as well as on the convention, so the samples change with the theme
    // too.
    const MarketColors sample = MarketColors::forConvention(convention, Theme::of(this).brightness);
    upSample_->setStyleSheet(QStringLiteral("color: %1;").arg(sample.up.name()));
    downSample_->setStyleSheet(QStringLiteral("color: %1;").arg(sample.down.name()));
    set("settingsNavigationRow", l10n.navigationSettingsTitle(), l10n.navigationSettingsSubtitle());

    set("settingsAccountLoginRow", l10n.settingsAccountLogin(), l10n.settingsAccountLoginSubtitle());
    set("settingsAppLockRow", l10n.settingsAppLock(), l10n.settingsAppLockSubtitle());
    // The switch takes its state from the lock controller, so it shows what is in force and not
    // what was last asked for.
    appLock_->setValue(lock.enabled);
    appLock_->setToolTip(l10n.settingsAppLock());
    set("settingsLockTimeoutRow", l10n.settingsLockTimeout(), timeoutLabel(l10n, lock.timeout));
    set("settingsChangePinRow", l10n.settingsChangePin());
    set("settingsLockNowRow", l10n.settingsLockNow());
    // These rows need a PIN that is already set, so they are shown just while the lock is on.
    for (const char* name : {"settingsLockTimeoutRow", "settingsChangePinRow", "settingsLockNowRow"})
        setShown(name, lock.enabled);
    set("settingsScreenshotRow", l10n.settingsScreenshotProtection(), l10n.settingsScreenshotProtectionSubtitle());
    screenProtection_->setValue(screenProtection);
    screenProtection_->setToolTip(l10n.settingsScreenshotProtection());
    set("settingsPrivacyRow", l10n.settingsPrivacyMode(), l10n.settingsPrivacyModeSubtitle());
    privacy_->setValue(privacy);
    privacy_->setToolTip(l10n.settingsPrivacyMode());

    // Empty while the app information is loading or missing; the row then shows "-" in place of
    // the version.
    const std::string version = info.valueOrNull() ? info.valueOrNull()->displayVersion() : std::string();
    set("settingsVersionRow", l10n.settingsVersion(QString::fromStdString(version.empty() ? "-" : version)),
        l10n.settingsEnvironment(QString::fromLatin1(value(env.environment).data(),
                                                     qsizetype(value(env.environment).size()))));
    set("settingsSupportRow", l10n.supportFeedbackTitle(), l10n.supportFeedbackSubtitle());
}

// Until taps_ reports a completed run of taps, a tap has no visible effect. After that a PIN is
// asked for, and a right answer unlocks the developer features and leads to their page. The time
// comes from the clock provider, so the run can be timed by another clock.
void SettingsPage::tapVersion() {
    if (!taps_.tap(container().read(clockProvider)->now())) return;
    QPointer<SettingsPage> self(this);
    whenFinished(showDeveloperPinDialog(this), this, [self](const QFuture<bool>& answer) {
        if (!self || !answer.result()) return;
        // Unlocking comes before the navigation: if the write fails, the user stays on this page.
        if (!runWrite(self, [&] { self->container().read(featureExposureProvider.notifier())->unlockDeveloper(); })) return;
        if (self->navigation_.replace) self->navigation_.replace("/developer");
    });
}

// Turning the lock on asks for a new PIN and enables the lock with it; turning it off asks for the
// current PIN and lets the controller check it. Cancelling the dialog changes nothing. pinBusy_ is
// taken at the start and has to be given back on each way out, or no PIN flow could start again;
// changePin uses the same flag.
void SettingsPage::switchAppLock(bool on) {
    if (pinBusy_) return;
    pinBusy_ = true;
    QPointer<SettingsPage> self(this);
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Can be called even when the page is gone, so the handlers below may call it before they
    // check self.
    auto done = [self] {
        if (self) self->pinBusy_ = false;
    };
    if (on) {
        // The extra true goes with the dialogs that set a new PIN; those that ask for the existing
        // one leave it out.
        whenFinished(
            showPinDialog(this, l10n.pinSetupTitle(), true), this,
            [self, done](const QFuture<std::optional<QString>>& pin) {
                if (!self || !pin.result()) return done();
                auto enabled = self->container().read(appLockControllerProvider.notifier())->enable(*pin.result());
                whenFinished(enabled, self, [self, done](const QFuture<void>& finished) {
                    // The flag is released before the outcome is looked at, so a failed enable
                    // also lets the user try again.
                    done();
                    if (self && actionSucceeded(self->container(), finished, self))
                        AppSnackbar::show(self, l10nOrEnglish(self).pinSetSuccess());
                });
            },
            done);
        return;
    }
    whenFinished(
        showPinDialog(this, l10n.pinEnterTitle()), this,
        [self, done](const QFuture<std::optional<QString>>& pin) {
            if (!self || !pin.result()) return done();
            auto disabled = self->container().read(appLockControllerProvider.notifier())->disableWithPin(*pin.result());
            // The future gives false when the controller did not accept the PIN; that leads to the
            // error message and not to a success note.
            whenFinished(disabled, self, [self, done](const QFuture<bool>& ok) {
                done();
                if (!self) return;
                if (ok.result()) AppSnackbar::show(self, l10nOrEnglish(self).pinRemovedSuccess());
                else self->showPinError();
            });
        },
        done);
}

// Asks for the current PIN and then for the new one, holding pinBusy_ across both dialogs and the
// change itself. The current PIN is not checked between the dialogs: the controller gets both at
// the end, so a wrong one is reported after the new PIN has been entered. Cancelling either dialog
// leaves the PIN as it was.
void SettingsPage::changePin() {
    if (pinBusy_) return;
    pinBusy_ = true;
    QPointer<SettingsPage> self(this);
    auto done = [self] {
        if (self) self->pinBusy_ = false;
    };
    whenFinished(
        showPinDialog(this, l10nOrEnglish(this).pinEnterTitle()), this,
        [self, done](const QFuture<std::optional<QString>>& current) {
            if (!self || !current.result()) return done();
            // Copied out because the next handler runs later and needs the text beyond the life of
            // this future reference.
            const QString old = *current.result();
            whenFinished(
                showPinDialog(self, l10nOrEnglish(self).pinSetupTitle(), true), self,
                [self, done, old](const QFuture<std::optional<QString>>& next) {
                    if (!self || !next.result()) return done();
                    auto changed =
                        self->container().read(appLockControllerProvider.notifier())->changePin(old, *next.result());
                    whenFinished(changed, self, [self, done](const QFuture<bool>& ok) {
                        done();
                        if (!self) return;
                        if (ok.result()) AppSnackbar::show(self, l10nOrEnglish(self).pinChangedSuccess());
                        else self->showPinError();
                    });
                },
                done);
        },
        done);
}

// Meant to be called after a refused attempt, when the controller already knows whether that
// attempt led to a lockout. During a lockout the message gives the seconds left.
void SettingsPage::showPinError() {
    auto lock = container().read(appLockControllerProvider.notifier());
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AppSnackbar::show(this,
                      lock->isLockedOut() ? l10n.pinLockedOut(lock->lockoutRemainingSeconds()) : l10n.pinIncorrect(),
                      true);
}

// The label function may refer to the local l10n because pickOneOf builds the labels before it
// returns. The handler for the choice runs later and therefore captures nothing; it gets the page
// as an argument, already checked by pickOneOf.
void SettingsPage::pickLanguage() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    pickOneOf(
        this, l10n.settingsLanguage(), allAppLocaleModes(), container().read(localeControllerProvider),
        [&](AppLocaleMode mode) { return localeModeLabel(l10n, mode); }, "LanguagePicker",
        [](const QPointer<SettingsPage>& self, AppLocaleMode mode) {
            // Read before the write, because afterwards the provider holds the new mode and the
            // two could no longer be compared.
            const AppLocaleMode before = self->container().read(localeControllerProvider);
            if (!runWrite(self, [&] { self->container().read(localeControllerProvider.notifier())->setMode(mode); }))
                return;
            // The message may come after this page is gone, so it relies on the messenger and
            // takes its text from the messenger's parent.
            QPointer<SnackbarMessenger> messenger = SnackbarMessenger::of(self);
            if (!messenger) return;
            // Shared by the two triggers below, the signal and the timer. Whichever comes first
            // shows the message; the other finds the flag set and returns.
            auto said = std::make_shared<bool>(false);
            auto say = [messenger, said] {
                if (*said || !messenger) return;
                *said = true;
                messenger->show(l10nOrEnglish(qobject_cast<QWidget*>(messenger->parent())).languageUpdated());
            };
            l10n::LocalizationsScope* scope = l10n::LocalizationsScope::findOrApplication(self);
            // Choosing the same mode, or having no scope to listen to, means there is no change to
            // wait for.
            if (mode == before || !scope) return say();
            // Said in the new language: the root view takes it a turn or two later (and builds this page
            // again). A choice that keeps the language (English on an English desktop) changes nothing there.
            QObject::connect(scope, &l10n::LocalizationsScope::resourcesChanged, messenger, say,
                             Qt::SingleShotConnection);
            // The fallback for a choice that changes no resources: without the signal the message
            // still appears after one second. The connection stays in place, but a later signal
            // finds the flag set and says nothing more.
            QTimer::singleShot(1000, messenger, say);
        });
}

// The write is done when runWrite returns, so the confirmation can follow directly; a failed write
// ends without it.
void SettingsPage::pickTheme() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    pickOneOf(
        this, l10n.settingsTheme(), kThemes, container().read(themeModeControllerProvider),
        [&](ThemeMode mode) { return themeModeLabel(l10n, mode); }, "ThemePicker",
        [](const QPointer<SettingsPage>& self, ThemeMode mode) {
            if (!runWrite(self, [&] { self->container().read(themeModeControllerProvider.notifier())->setMode(mode); }))
                return;
            AppSnackbar::show(self, l10nOrEnglish(self).themeUpdated());
        });
}

void SettingsPage::pickMarketColors() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // An unloaded setting counts as green up, the same default as in build, so the ticked row
    // matches the one shown on the page.
    const MarketColorConvention current =
        valueOr(container().read(marketColorConventionProvider), MarketColorConvention::greenUpRedDown);
    pickOneOf(
        this, l10n.settingsMarketColor(), kConventions, current,
        [&](MarketColorConvention c) { return conventionLabel(l10n, c); }, "MarketColorPicker",
        [](const QPointer<SettingsPage>& self, MarketColorConvention convention) {
            auto saved = self->container().read(appPreferenceActionsProvider)->setMarketColorConvention(convention);
            // Saving finishes later, and the page may be closed in between, so self is checked a
            // second time before the confirmation.
            whenFinished(saved, self, [self](const QFuture<void>& finished) {
                if (self && actionSucceeded(self->container(), finished, self))
                    AppSnackbar::show(self, l10nOrEnglish(self).marketColorUpdated());
            });
        });
}

// Success is not announced by a message; the row's subtitle shows the new timeout when build runs
// again.
void SettingsPage::pickTimeout() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    pickOneOf(
        this, l10n.settingsLockTimeout(), kTimeouts, container().read(appLockControllerProvider).timeout,
        [&](AppLockTimeout t) { return timeoutLabel(l10n, t); }, "LockTimeoutPicker",
        [](const QPointer<SettingsPage>& self, AppLockTimeout timeout) {
            runWrite(self,
                     [&] { self->container().read(appLockControllerProvider.notifier())->setLockTimeout(timeout); });
        });
}

void SettingsPage::pickTimeZone() {
    // Uses the same UTC fallback as build, so the picker ticks the zone that the row names.
    const std::string current = valueOr(container().read(timezoneProvider), std::string("UTC"));
    QPointer<SettingsPage> self(this);
    // Two waits follow each other, one for the choice and one for saving it. The page can go away
    // during either, hence the check of self in both handlers; a dismissed picker saves nothing.
    whenFinished(showTimeZonePicker(this, current), this, [self](const QFuture<std::optional<std::string>>& zone) {
        if (!self || !zone.result()) return;
        auto saved = self->container().read(financeSettingsControllerProvider)->setTimezone(*zone.result());
        whenFinished(saved, self, [self](const QFuture<void>& finished) {
            if (self && actionSucceeded(self->container(), finished, self))
                AppSnackbar::show(self, l10nOrEnglish(self).settingsTimezoneUpdated());
        });
    });
}

}  // namespace qv
