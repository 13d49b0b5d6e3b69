/*
 * Builds a themed, localized window whose inner area holds the page, the overlay and the snack
 * bars, and supplies the event pumping that widget tests need without a running event loop.
 * Setting content or resizing the host refits the page to the area, and save() drains pending
 * events before it renders.
 */
#include "support/themed_host.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include "core/widgets/app_palette.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"
#include "support/screens.h"

namespace qv::test {

void drainEvents() {
    // Handling one event may post others, hence several rounds. Deferred deletes are sent
    // explicitly because processEvents does not deliver them.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0. The short sleep leaves the processor to worker threads.
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    drainEvents();
    return true;
}

ThemedHost::ThemedHost(Brightness brightness, const QString& localeTag, QSize size) : brightness_(brightness) {
    setObjectName("ThemedHost");
    setKitRole(this, "root");
    const AppPalette& palette = AppPaletteRegistry::byId(AppPaletteId::iosSystem);
    theme_ = new ThemeScope(this, buildTheme(brightness, brightness == Brightness::dark ? palette.dark : palette.light,
                                             MarketColorConvention::greenUpRedDown));
    const l10n::Locale locale = l10n::Locale::fromTag(localeTag);
    l10n_ = new l10n::LocalizationsScope(this, locale, AppLocalizations::localizationsDelegates());
    QFont f = font();
    // Only "ja" selects the Japanese font; every other language, "en" included, gets the SC one,
    // with DejaVu Sans as fallback.
    f.setFamilies(
        {locale.languageCode() == u"ja" ? QStringLiteral("Noto Sans CJK JP") : QStringLiteral("Noto Sans CJK SC"),
         QStringLiteral("DejaVu Sans")});
    f.setPixelSize(14);
    // Set on the application too, so widgets outside this host use the same font; it stays in
    // force after the host is gone.
    QApplication::setFont(f);
    setFont(f);
    area_ = new QWidget(this);
    area_->setObjectName("themedHostArea");
    overlay_ = new OverlayHost(area_);
    messenger_ = new SnackbarMessenger(area_);
    resize(size);
}

ThemedHost::~ThemedHost() = default;

QWidget* ThemedHost::setBannerAbovePage(QWidget* banner) {
    auto* page = new QWidget;
    setKitRole(page, "page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->addWidget(banner);
    auto* label = new QLabel(QStringLiteral("Page content"));
    // The label takes all the stretch, so the banner keeps its own height.
    column->addWidget(label, 1, Qt::AlignTop);
    setContent(page);
    return label;
}

void ThemedHost::setContent(QWidget* content) {
    // The old page is deleted at once, so pointers into it become invalid, and content must be
    // neither null nor the page already shown.
    delete content_;
    content_ = content;
    content_->setParent(area_);
    content_->setGeometry(area_->rect());
    // Kept at the bottom of the area's children so that overlay and snack bars stay above a page
    // added after them.
    content_->lower();
    content_->show();
}

void ThemedHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    area_->setGeometry(rect());
    // There is no page until the first setContent, yet the host may be resized before that.
    if (content_) content_->setGeometry(area_->rect());
}

QString ThemedHost::snackbarText() const {
    QWidget* bar = messenger_->current();
    if (!bar) return {};
    QStringList texts;
    // Empty labels are skipped: labels "Saved", "" and "Undo" give "Saved|Undo".
    for (auto* l : bar->findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    return texts.join('|');
}

QString ThemedHost::save(const QString& name) {
    drainEvents();
    return saveScreen(this,
                      name + (brightness_ == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
}

}  // namespace qv::test
