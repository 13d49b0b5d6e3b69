/*
 * Builds the root widget's scopes and layers, then keeps theme, language, fonts, privacy mode and
 * window title in step with one appearance value. The constructor creates scopes and layers before
 * it calls ensureBuilt, because build stores the watched appearance and apply dereferences both. A
 * later provider change comes in through build, while a desktop brightness change calls apply
 * directly on the stored value. A change of language resources sets pagesStale_, which stays set
 * while an open dialog holds back the rebuild of the router's pages.
 */
#include "app/app.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>
#include <QTranslator>

#include "app/app_appearance.h"
#include "app/theme/app_theme.h"
#include "app/theme/first_frame.h"
#include "app/theme/system_brightness.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/locale_resolution.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_palette.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router_view.h"

namespace qv {

namespace {

// Milliseconds for the old picture to fade out. Screenshots taken sooner after a theme switch
// still show part of it.
constexpr int kThemeFadeMs = 200;

}  // namespace

QuenvalApp::QuenvalApp(ProviderContainer* container, QWidget* parent) : QuenvalApp(container, Options{}, parent) {}

QuenvalApp::QuenvalApp(ProviderContainer* container, Options options, QWidget* parent)
    : ConsumerWidget(container, parent), options_(std::move(options)) {
    setObjectName("QuenvalApp");
    setKitRole(this, "root");
    ProviderScope::attach(this, container);

    // A source handed in stays the caller's and is read on each apply, so it must outlive this
    // view's use of it.
    brightnessSource_ = options_.systemBrightness ? options_.systemBrightness : new SystemBrightness(this);
    // A signal before the first build is dropped: appearance_ is still null and apply dereferences
    // it. Nothing is lost, since the first apply reads the brightness itself.
    connect(brightnessSource_, &SystemBrightness::changed, this, [this] {
        if (themed_) apply();
    });

    const l10n::Locale initial =
        resolveAppLocale(options_.systemLocales ? options_.systemLocales() : desktopLocales(), appSupportedLocales());
    l10nScope_ = new l10n::LocalizationsScope(this, initial, AppLocalizations::localizationsDelegates());
    const AppPalette& palette = AppPaletteRegistry::byId(AppPaletteId::iosSystem);
    // A provisional theme in the default palette and convention. The first apply replaces it
    // without a fade, because themed_ is still false.
    brightness_ = options_.initialBrightness;
    themeScope_ = new ThemeScope(this, brightness_ == Brightness::dark
                                           ? AppTheme::dark(MarketColorConvention::greenUpRedDown, palette)
                                           : AppTheme::light(MarketColorConvention::greenUpRedDown, palette));

    content_ = new QWidget(this);
    content_->setObjectName("appContent");
    overlay_ = new OverlayHost(content_);
    messenger_ = new SnackbarMessenger(content_);
    layoutLayers();

    l10n::LocalizationsScope::setApplication(l10nScope_);
    connect(l10nScope_, &l10n::LocalizationsScope::resourcesChanged, this, [this] {
        pagesStale_ = true;
        rebuildPagesForLanguage();
    });
    connect(overlay_, &OverlayHost::entriesChanged, this, [this] {
        // Queued: the dialog that just closed finishes handing its answer to its page first.
        if (pagesStale_) QTimer::singleShot(0, this, [this] { rebuildPagesForLanguage(); });
    });
    // The stored language before any page exists: nothing is built in the desktop's language first.
    ensureBuilt();
}

QuenvalApp::~QuenvalApp() {
    // The translator is a child of this view and is deleted only after this body, so the
    // application lets go of it first.
    if (toolkitTranslator_) QCoreApplication::removeTranslator(toolkitTranslator_);
}

void QuenvalApp::setRouterContent(QWidget* content) {
    // Without this return, setting the same widget again would schedule the deletion of the
    // content that stays in use.
    if (routerContent_ == content) return;
    if (routerContent_) routerContent_->deleteLater();
    routerContent_ = content;
    if (content) {
        // setParent hides the widget, hence the show below; lower keeps it under the overlay and
        // messenger widgets that already live in the content layer.
        content->setParent(content_);
        content->setGeometry(content_->rect());
        content->lower();
        content->show();
    }
}

void QuenvalApp::rebuildPagesForLanguage() {
    auto* view = qobject_cast<RouterView*>(routerContent_.data());
    // Content of another kind, or none, has no pages to rebuild, so the request is dropped instead
    // of being retried at each overlay change.
    if (!view) {
        pagesStale_ = false;
        return;
    }
    for (const ModalBarrier* barrier : content_->findChildren<ModalBarrier*>(Qt::FindDirectChildrenOnly)) {
        const auto* dialog = qobject_cast<const AppDialog*>(barrier);
        // isHidden looks at the barrier's own state. isVisible would also be false while the
        // window is hidden, and an open dialog would then be missed.
        if (!barrier->isHidden() && !(dialog && dialog->isClosed())) return;  // again when it closes
    }
    // Cleared before the rebuild, so an overlay change during it does not queue another one.
    pagesStale_ = false;
    view->rebuildPages();
}

void QuenvalApp::setMaintenanceOverlay(QWidget* overlay) {
    // Passing nullptr removes the current overlay; passing the same one again keeps it alive.
    if (maintenance_ && maintenance_ != overlay) maintenance_->deleteLater();
    maintenance_ = overlay;
    if (overlay) overlay->setParent(this);
    layoutLayers();
}

void QuenvalApp::setLockGate(QWidget* gate) {
    if (lockGate_ && lockGate_ != gate) lockGate_->deleteLater();
    lockGate_ = gate;
    if (gate) gate->setParent(this);
    layoutLayers();
}

void QuenvalApp::layoutLayers() {
    const QRect area = rect();
    content_->setGeometry(area);
    if (routerContent_) routerContent_->setGeometry(content_->rect());
    // Order is the contract: content, then the maintenance overlay, then the lock gate on top.
    for (QWidget* layer : {content_, maintenance_.data(), lockGate_.data()}) {
        if (!layer) continue;
        // Raising the layers in list order leaves the last one on top, whatever order they were
        // installed in.
        layer->setGeometry(area);
        layer->raise();
        // A child added to a visible parent stays hidden until shown. Before the view is visible
        // this is skipped, as showing the view shows such children too.
        if (!layer->isVisible() && isVisible()) layer->show();
    }
}

void QuenvalApp::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    layoutLayers();
}

QList<l10n::Locale> QuenvalApp::desktopLocales() {
    QList<l10n::Locale> out;
    for (const QString& tag : QLocale::system().uiLanguages()) out.append(l10n::Locale::fromTag(tag));
    return out;
}

std::optional<l10n::Locale> QuenvalApp::fixedLocale(AppLocaleMode mode) {
    // Qualified because the plain name would find QWidget::locale here.
    auto fixed = qv::locale(mode);
    if (!fixed) return std::nullopt;
    return l10n::Locale(QString::fromStdString(fixed->languageCode), QString::fromStdString(fixed->countryCode));
}

void QuenvalApp::applyFonts(const l10n::Locale& locale) {
    const QFont f = kitFont(locale);
    // Also the application font: widgets built before they join the window start from it. Set only
    // when it changes: every change re-polishes every widget.
    if (QApplication::font() != f) QApplication::setFont(f);
    // The view's font propagates to its children, so it too is set only on a change.
    if (font() != f) setFont(f);
}

void QuenvalApp::applyToolkitTranslations(const l10n::Locale& locale) {
    // Qt's own texts (standard context menus, built-in dialogs) follow the application's language.
    const QString name = locale.toString();
    // apply also runs for theme and privacy changes, which end here. The name is stored before
    // loading, so a language without a catalogue is not tried again each time.
    if (name == toolkitLocale_) return;
    toolkitLocale_ = name;
    if (toolkitTranslator_) {
        QCoreApplication::removeTranslator(toolkitTranslator_);
        delete toolkitTranslator_;
        toolkitTranslator_ = nullptr;
    }
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(name), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        toolkitTranslator_ = translator;
    } else {
        // With no translator installed, Qt shows its English source texts.
        delete translator;
    }
}

void QuenvalApp::fadeFromSnapshot() {
    if (!isVisible() || size().isEmpty()) return;
    // The old look fades out over the new one, so a theme switch does not flash. It stays inside the
    // content layer: the maintenance overlay and the lock gate must never be covered by a picture of
    // the pages.
    auto* snapshot = new QLabel(content_);
    snapshot->setObjectName("themeTransition");
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label is still hidden, so the picture holds the content without the label itself.
    snapshot->setPixmap(content_->grab());
    snapshot->setGeometry(content_->rect());
    snapshot->show();
    snapshot->raise();
    auto* effect = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", snapshot);
    fade->setDuration(kThemeFadeMs);
    fade->setEasingCurve(QEasingCurve::Linear);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The effect and the animation belong to the snapshot and go with it.
    connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

void QuenvalApp::build() {
    appearance_ = std::make_unique<AppAppearance>(watch(appAppearanceProvider));
    apply();
}

void QuenvalApp::apply() {
    const AppAppearance& appearance = *appearance_;

    // Privacy mode and theme are set before setLocale, which can lead to a page rebuild, so new
    // pages start with both.
    setPrivacyModeEnabled(appearance.privacyMode);

    const AppPalette& palette = AppPaletteRegistry::byId(appearance.palette);
    brightness_ = qv::effectiveBrightness(appearance.themeMode, brightnessSource_->brightness());
    Theme theme = brightness_ == Brightness::dark ? AppTheme::dark(appearance.convention, palette)
                                                  : AppTheme::light(appearance.convention, palette);
    // A change of language or privacy mode alone leaves both compared values equal and causes no
    // fade.
    const bool changed =
        theme.styleSheet != themeScope_->theme().styleSheet || theme.marketColors != themeScope_->theme().marketColors;
    // Must come before setTheme, or the picture would already show the new look.
    if (themed_ && changed) fadeFromSnapshot();
    themeScope_->setTheme(std::move(theme));
    themed_ = true;

    const l10n::Locale locale = effectiveLocale(
        appearance.localeMode, options_.systemLocales ? options_.systemLocales() : desktopLocales());
    l10nScope_->setLocale(locale);
    applyFonts(locale);
    applyToolkitTranslations(locale);
    // Read after setLocale, so the name is in the new language.
    setWindowTitle(AppLocalizations::of(this).appName());
    if (QWidget* w = window(); w && w != this) w->setWindowTitle(windowTitle());
}

}  // namespace qv
